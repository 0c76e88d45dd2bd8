/*
 * Writes dbtool's results to standard output and its messages to standard error, all through one
 * helper. Failure texts come from the library's last-error record, which is read while reporting,
 * so report a failure before making another library call.
 */
#include "output.h"

#include "lasterrorrecord.h"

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

// Both texts go into one arg() call, so a "%3" inside the recorded text is not taken for a
// placeholder.
void Output::failure(const QString& subcommand, int code, const QString& fallback)
{
    const LastErrorRecord record = LastErrorRecord::read();
    // A record with another code describes some other failure, so its text is not used.
    QString text = record.present && record.code == code ? record.text : fallback;
    if (text.isEmpty())
        text = QStringLiteral("(the library recorded no text)");
    // The recorded text as the library chose it, then the code's English name.
    error(subcommand, QStringLiteral("error %1: %2 (%3)").arg(code).arg(text, QString::fromUtf8(DoGetResultText(code))));
}

void Output::recordedFailure(const QString& subcommand)
{
    const LastErrorRecord record = LastErrorRecord::read();
    // Passing the record's own code lets failure() pick the recorded text.
    if (record.present)
        failure(subcommand, record.code);
    else
        error(subcommand, QStringLiteral("failed; the library recorded no reason"));
}
