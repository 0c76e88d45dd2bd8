#include "client/answerrules.h"

#include "client/answerenvelope.h"
#include "net/copyrule.h"
#include "net/publicdef.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace AnswerRules {

namespace {

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

Failure CheckAnswerObject(const QString& answer, const char* parseError, const char* notObject, QJsonObject& object)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(answer.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return {DOVED_ANSWER_NOT_JSON, text(parseError)};
    if (!document.isObject())
        return {DOVED_ANSWER_NOT_OBJECT, text(notObject)};
    object = document.object();
    return {};
}

Failure CheckServiceCode(const QJsonObject& object, const char* noCode, const char* summary)
{
    // The object is known to be one: only the code's two failures remain.
    return CheckEnvelope(AnswerEnvelope::FromObject(object), nullptr, nullptr, noCode, summary);
}

Failure CheckEnvelope(const AnswerEnvelope& envelope, const char* parseError, const char* notObject,
                      const char* noCode, const char* summary)
{
    switch (envelope.shape()) {
    case AnswerEnvelope::Shape::NotJson:
        return {DOVED_ANSWER_NOT_JSON, text(parseError)};
    case AnswerEnvelope::Shape::NotObject:
        return {DOVED_ANSWER_NOT_OBJECT, text(notObject)};
    case AnswerEnvelope::Shape::NoCode:
        return {DOVED_ANSWER_WITHOUT_CODE, text(noCode)};
    case AnswerEnvelope::Shape::HasCode:
        break;
    }
    if (envelope.code() == 0)
        return {};
    return {envelope.code(), envelope.message(), summary, FailureReason::ServiceAnswer};
}

Failure CheckFits(qint64 length, int size, const char* tooSmall)
{
    if (CopyRule::Fits(length, size))
        return {};
    const QString message = text(tooSmall);
    if (!message.contains(QLatin1String("%1")))
        return {DOVED_BUFFER_TOO_SMALL, message, nullptr, FailureReason::ResultDoesNotFit};
    return {DOVED_BUFFER_TOO_SMALL, message.arg(size).arg(length), nullptr, FailureReason::ResultDoesNotFit};
}

Failure TooLong(qint64 limit, int size, const char* tooSmall)
{
    const QString message = text(tooSmall);
    constexpr FailureReason reason = FailureReason::AnswerPastLimit;
    if (message.contains(QLatin1String("%2")))
        return {DOVED_BUFFER_TOO_SMALL, message.arg(size).arg(QStringLiteral("超过%1").arg(limit)), nullptr, reason};
    if (message.contains(QLatin1String("%1")))
        return {DOVED_BUFFER_TOO_SMALL, message.arg(limit), nullptr, reason};
    return {DOVED_BUFFER_TOO_SMALL, message, nullptr, reason};
}

Failure CopyToken(const QJsonObject& answer, char* buffer, int size, const char* tooSmall)
{
    const QByteArray token = answer.value(QLatin1String("token")).toString().toLatin1();
    if (!CopyRule::CopyIfFits(token, buffer, size))
        return CheckFits(token.size(), size, tooSmall);
    buffer[token.size()] = '\0';
    return {};
}

} // namespace AnswerRules
