#pragma once

#include "frame/failurereason.h"

#include <QString>

// The process-wide record of the last failure. SetErrorInfo is its only
// writer; reading never changes it. The host calls the library from one
// thread at a time; one that does not still gets a whole record (code and
// text of the same failure), of whichever call wrote last. The record is
// never destroyed (a call running while the process exits still finds it),
// and a child of fork() finds its lock free.
class LastError
{
public:
    // Records a failure and returns code. detail is logged; the stored text
    // is chosen by GetErrorMsg (detail itself when summary is empty). The
    // reason, kept beside the code, chooses the record's English reading.
    // status is the HTTP status the log line names (0: no answer came).
    static int SetErrorInfo(const QString& detail, int code, const QString& summary, int status,
                            FailureReason reason = FailureReason::OfTheCode);

    // Records -9 with a text that needs no memory: where memory ran out,
    // nothing else can be recorded. Never throws; logs nothing.
    static int RecordOutOfMemory() noexcept;

    static QString GetErrorMsg(const QString& detail, int code, const QString& summary);

    // Copies the stored text (UTF-8, no terminating zero) and the code.
    // 0 when copied, 1 when refused; buffer and code untouched on refusal.
    static int GetLastError(char* buffer, int size, int* code);

    // The English reading of the recorded failure, for its code and reason
    // (CResultText); static storage. Never throws; logs nothing.
    static const char* GetLastReason() noexcept;
};
