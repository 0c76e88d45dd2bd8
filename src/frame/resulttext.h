#pragma once

#include "frame/failurereason.h"

// The English name of a result code, for hosts and tools that show a code
// to a person who does not read the recorded (Chinese) texts.
class CResultText
{
public:
    // "<name>: <sentence>" for every code a function of the library returns
    // or records, naming every reason the code is recorded for; a fixed
    // text for any other. Static storage, never null.
    static const char* GetText(int code);

    // The same for a code recorded for reason: the one name and sentence
    // that fit it.
    static const char* GetReasonText(int code, FailureReason reason);

    // The reading of a record that holds no failure.
    static const char* NothingRecorded();
};
