#include "client/answerlog.h"

#include "frame/processhooks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringList>

#include "frame/zaravoapi.h"
#include "net/publicdef.h"
#include "net/utf8.h"

#include <algorithm>

namespace AnswerLog {

namespace {

const QString& mask()
{
    static const QString value = QString::fromLatin1(kTokenMask);
    return value;
}

QString compactJson(const QJsonValue& value)
{
    // A lone value is written as the only item of an array, then unwrapped.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

QJsonValue maskValue(const QJsonValue& value, QStringList& secrets);

QJsonObject maskObject(const QJsonObject& object, QStringList& secrets)
{
    QJsonObject masked;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == QLatin1String("token")) {
            const QJsonValue secret = it.value();
            if (secret.isString())
                secrets << secret.toString() << compactJson(secret).mid(1).chopped(1);
            else if (!secret.isNull() && !secret.isUndefined())
                secrets << compactJson(secret);
            else
                secrets << QString(); // nothing to hide, but a token member all the same
            masked.insert(it.key(), mask());
        } else {
            masked.insert(it.key(), maskValue(it.value(), secrets));
        }
    }
    return masked;
}

QJsonValue maskValue(const QJsonValue& value, QStringList& secrets)
{
    if (value.isObject())
        return maskObject(value.toObject(), secrets);
    if (value.isArray()) {
        QJsonArray masked;
        for (const QJsonValue& item : value.toArray())
            masked.append(maskValue(item, secrets));
        return masked;
    }
    return value;
}

QString maskUnparsed(const QString& answer)
{
    // "token" : "..." (escapes included) or "token" : <anything up to , } ]>
    static const QRegularExpression tokenMember(QStringLiteral(
        "(\"token\"\\s*:\\s*)(\"(?:[^\"\\\\]|\\\\.)*\"?|[^,}\\]]*)"));
    QString masked = answer;
    masked.replace(tokenMember, QStringLiteral("\\1\"") + mask() + QStringLiteral("\""));
    return masked;
}

} // namespace

QString MaskTokens(const QString& answer)
{
    // Qt's parser takes any escaped character as itself ("to\ken" reads as
    // "token"), so only an answer without the word and without a backslash
    // cannot hold a token member.
    if (!answer.contains(QLatin1String("token")) && !answer.contains(QLatin1Char('\\')))
        return answer;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(answer.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return maskUnparsed(answer);

    QStringList secrets;
    const QJsonDocument masked = document.isObject() ? QJsonDocument(maskObject(document.object(), secrets))
                                                     : QJsonDocument(maskValue(document.array(), secrets).toArray());
    // Without a token member the answer goes to the log as it came: the
    // document written again could differ (numbers beyond 2^53, duplicate
    // names) and would not be what the service sent.
    if (secrets.isEmpty())
        return answer;
    QString text = QString::fromUtf8(masked.toJson(QJsonDocument::Compact));
    // Longest first, so that a secret holding another is masked whole.
    std::sort(secrets.begin(), secrets.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& secret : secrets) {
        if (!secret.isEmpty())
            text.replace(secret, mask());
    }
    return text;
}

namespace {

// Where the piece that starts at start ends: kDebugPiece bytes on, moved
// back to the start of the character it would cut (a UTF-8 character has
// at most three continuation bytes).
int pieceEnd(const char* text, int start, int length)
{
    if (length - start <= kDebugPiece)
        return length;
    int end = start + kDebugPiece;
    for (int back = 0; back < 3 && Utf8::IsContinuation(static_cast<unsigned char>(text[end])); ++back)
        --end;
    return end;
}

} // namespace

void WriteLoginAnswer(const QString& answer) noexcept
{
    const QString line = QStringLiteral("登录返回token: %1");
    try {
        if (answer.size() <= kLoggedLoginAnswer)
            CZarAvoApi::DoWriteLog(1, line.arg(MaskTokens(answer)));
        else
            CZarAvoApi::DoWriteLog(1, line.arg(QStringLiteral("(%1个字符的应答，过长未记录)").arg(answer.size())));
    } catch (...) {
        // The line is lost; the login goes on.
    }
}

void WriteDataAnswer(const QLoggingCategory& (*category)(), const QByteArray& answer) noexcept
{
    // A host that silences the category pays nothing for the answer: not
    // even a look at its bytes for the end of its text.
    if (!category().isDebugEnabled())
        return;
    try {
        const char* text = answer.constData();
        // Qt's message output (its codecs, its handler) ends with the
        // process: an answer that comes while it exits is not shown.
        if (ProcessHooks::Exiting())
            return;
        const int length = LengthUpToZero(answer);
        int start = 0;
        do {
            const int end = pieceEnd(text, start, length);
            if (ProcessHooks::Exiting())
                return;
            qCDebug(category).noquote() << QString::fromUtf8(text + start, end - start);
            start = end;
        } while (start < length);
    } catch (...) {
        // What was not written is lost; the call goes on.
    }
}

} // namespace AnswerLog
