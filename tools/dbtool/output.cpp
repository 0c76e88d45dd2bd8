#include "output.h"

#include "answercopy.h"
#include "lasterrorrecord.h"
#include "logtail.h"

#include "dovEdIdeZerOrurovazo.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cstdio>

namespace {

void write(std::FILE* stream, const QByteArray& bytes)
{
    // The length is passed explicitly, so zero bytes inside the data are written too.
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

QString prefix(const QString& subcommand)
{
    return subcommand.isEmpty() ? QStringLiteral("dbtool: ") : QStringLiteral("dbtool: ") + subcommand + QStringLiteral(": ");
}

// "error <code>: <text>[; the service's message: <message>] (<reading>)".
QString failureLine(int code, const QString& text, const QString& serviceMessage, const QString& reading)
{
    QString line = QStringLiteral("error %1: %2").arg(code).arg(text.isEmpty() ? QStringLiteral("(the library recorded no text)") : text);
    // The library keeps a service's message in place of its own text only
    // for some codes (1008): for the others it is said here.
    if (!serviceMessage.isEmpty() && serviceMessage != text)
        line += QStringLiteral("; the service's message: ") + serviceMessage;
    return line + QStringLiteral(" (") + reading + QLatin1Char(')');
}

// The service's own message of a failure recorded under its code: from the
// data operations' copy of the answer, else from the record's log line.
QString serviceMessage(int code, const QString& reading, const LogTail* log)
{
    if (!reading.startsWith(QLatin1String("service code")))
        return QString();
    const QString copied = AnswerCopy::serviceMessage(code);
    return copied.isEmpty() && log ? log->recordedDetail(code) : copied;
}

void recordedFailureLine(const QString& subcommand, const LastErrorRecord& record, const LogTail* log = nullptr)
{
    const QString reading = QString::fromUtf8(DBGetLastErrorReason());
    Output::error(subcommand, failureLine(record.code, record.text, serviceMessage(record.code, reading, log), reading));
}

bool recordedByTheCall(const LastErrorRecord& after, const LastErrorRecord& before, int code)
{
    return after.present && after.code == code && after != before;
}

} // namespace

void Output::text(const QString& text) { write(stdout, text.toUtf8()); }

void Output::errorText(const QString& text) { write(stderr, text.toUtf8()); }

void Output::bytes(const QByteArray& bytes) { write(stdout, bytes); }

void Output::answer(const QByteArray& answer, bool pretty)
{
    if (pretty) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(answer, &parseError);
        // An answer that is not JSON falls through and is printed raw.
        if (parseError.error == QJsonParseError::NoError) {
            write(stdout, document.toJson(QJsonDocument::Indented));
            return;
        }
    }
    // "{}" gains a line break, and an empty answer prints as a single one.
    write(stdout, answer.endsWith('\n') ? answer : answer + '\n');
}

void Output::error(const QString& subcommand, const QString& message)
{
    errorText(prefix(subcommand) + message + QLatin1Char('\n'));
}

void Output::failure(const QString& subcommand, int code, const LastErrorRecord& before, const Unrecorded& unrecorded,
                     const LogTail* log)
{
    const LastErrorRecord after = LastErrorRecord::read();
    if (recordedByTheCall(after, before, code)) {
        recordedFailureLine(subcommand, after, log);
        return;
    }
    const QString reading = unrecorded.reading.isEmpty() ? QString::fromUtf8(DoGetResultText(code)) : unrecorded.reading;
    error(subcommand, failureLine(code, unrecorded.text, QString(), reading));
}

void Output::recordedFailure(const QString& subcommand)
{
    const LastErrorRecord record = LastErrorRecord::read();
    if (record.present)
        recordedFailureLine(subcommand, record);
    else
        error(subcommand, QStringLiteral("failed; the library recorded no reason"));
}

void Output::transferFailure(const QString& subcommand, int result, const LastErrorRecord& before,
                             const QStringList& logLines)
{
    const LastErrorRecord after = LastErrorRecord::read();
    if (after.present && after != before) {
        recordedFailureLine(subcommand, after);
        return;
    }
    QString why = logLines.join(QStringLiteral("; "));
    if (why.isEmpty())
        why = QStringLiteral("the library logged no reason (is ZarAvo.so beside dbtool?)");
    error(subcommand, QStringLiteral("error %1: the transfer failed: %2").arg(result).arg(why));
}
