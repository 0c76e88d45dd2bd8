#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct LastErrorRecord;
class LogTail;

// Everything dbtool writes. Answers go to standard output; failures to
// standard error as "dbtool: <subcommand>: error <code>: <text> (<reading>)",
// the recorded text with the English reading of the code for the reason it
// was recorded (DBGetLastErrorReason).
class Output
{
public:
    static void text(const QString& text);
    static void errorText(const QString& text);
    // Exactly these bytes, nothing added.
    static void bytes(const QByteArray& bytes);
    // A service answer: raw with a final line break, or re-indented when
    // pretty is set and the answer is JSON.
    static void answer(const QByteArray& answer, bool pretty);

    static void error(const QString& subcommand, const QString& message);

    // What a failure that the library did not record reads as.
    struct Unrecorded
    {
        QString text;
        QString reading;
    };
    // A failure returned as code. When the call recorded it (the record is
    // not what it was before the call, and holds code): the recorded text,
    // the service's own message where that says more (a service code), and
    // the record's reading. Otherwise unrecorded.
    // log, when given, holds the lines the call wrote: a service's message
    // that the answer's copy did not show (the login's) is read there.
    static void failure(const QString& subcommand, int code, const LastErrorRecord& before,
                        const Unrecorded& unrecorded = {}, const LogTail* log = nullptr);
    // A failure whose code is only in the last-error record (DBInit's 1).
    static void recordedFailure(const QString& subcommand);
    // A transfer's failure result: recorded (-8, -9) as above, else the
    // failure lines the call wrote to the log.
    static void transferFailure(const QString& subcommand, int result, const LastErrorRecord& before,
                                const QStringList& logLines);
};
