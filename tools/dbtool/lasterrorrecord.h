#pragma once

#include <QString>

// A copy of the library's last-error record, read through DBGetLastError.
struct LastErrorRecord
{
    bool present = false; // false: nothing recorded yet
    int code = 0;
    QString text;

    static LastErrorRecord read();

    bool operator==(const LastErrorRecord& other) const
    {
        return present == other.present && code == other.code && text == other.text;
    }
    bool operator!=(const LastErrorRecord& other) const { return !(*this == other); }
};
