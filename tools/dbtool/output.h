#pragma once

#include <QByteArray>
#include <QString>

// Everything dbtool writes. Answers go to standard output; failures to
// standard error as "dbtool: <subcommand>: error <code>: <text> (<name>)",
// the recorded text with the code's English name (DoGetResultText).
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
    // A failure returned as code: the text is the last-error record's when the
    // record holds that code, else fallback.
    static void failure(const QString& subcommand, int code, const QString& fallback = QString());
    // A failure whose code is only in the last-error record (DBInit's 1).
    static void recordedFailure(const QString& subcommand);
};
