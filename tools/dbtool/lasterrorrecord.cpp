#include "lasterrorrecord.h"

#include "dovEdIdeZerOrurovazo.h"

#include <vector>

LastErrorRecord LastErrorRecord::read()
{
    // The text comes without a terminating zero: the buffer is zero-filled
    // and one byte longer than the size the library is told.
    std::vector<char> buffer(64 * 1024 + 1, '\0');
    LastErrorRecord record;
    record.present = DBGetLastError(buffer.data(), static_cast<int>(buffer.size() - 1), &record.code) == 0;
    if (record.present)
        record.text = QString::fromUtf8(buffer.data());
    return record;
}
