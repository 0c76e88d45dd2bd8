#pragma once

// The English name of a result code, for hosts and tools that show a code
// to a person who does not read the recorded (Chinese) texts.
class CResultText
{
public:
    // "<name>: <sentence>" for every code a function of the library returns
    // or records; a fixed text for any other. Static storage, never null.
    static const char* GetText(int code);
};
