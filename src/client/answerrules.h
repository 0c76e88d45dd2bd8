#pragma once

#include <QByteArray>
#include <QString>

#include "frame/failurereason.h"

class AnswerEnvelope;
class QJsonObject;

// The rules that judge a service answer and deliver its result: the answer
// envelope, the login's token and the copy rule. Nothing here records or
// logs; the operations of CHttpInterface do that with what these return.
namespace AnswerRules {

// A failure found in an answer, not yet recorded.
struct Failure
{
    int code = 0;
    QString detail;
    const char* summary = nullptr; // null: a local failure
    FailureReason reason = FailureReason::OfTheCode;
};

// Answer envelope, first half: the answer text must parse as a JSON object
// (-101 with parseError, -103 with notObject); the object lands in object.
Failure CheckAnswerObject(const QString& answer, const char* parseError, const char* notObject,
                          QJsonObject& object);

// Answer envelope, second half: -102 with noCode without "code"; a non-zero
// "code" is the service's failure with its "message". A code that is not a
// whole number reads as 0.
Failure CheckServiceCode(const QJsonObject& object, const char* noCode, const char* summary);

// The same four failures in the same order, from the envelope reader.
Failure CheckEnvelope(const AnswerEnvelope& envelope, const char* parseError, const char* notObject,
                      const char* noCode, const char* summary);

// The copy rule (net/copyrule.h) as a failure: none when a result of length
// bytes fits; otherwise -3 with tooSmall, whose "%1" and "%2" (when present)
// get the buffer size and the length.
Failure CheckFits(qint64 length, int size, const char* tooSmall);

// The copy rule's failure for an answer the engine cancelled after limit
// bytes: its length is unknown, only that it passed the limit, which a
// "%2" of tooSmall says ("超过<limit>"); a lone "%1" gets the limit.
Failure TooLong(qint64 limit, int size, const char* tooSmall);

// The login answer's token (an object holding "token"): its Latin-1 bytes
// and one zero byte to the start of the buffer, when the bytes are strictly
// shorter than size; otherwise the copy rule's failure and nothing written.
Failure CopyToken(const QJsonObject& answer, char* buffer, int size, const char* tooSmall);

} // namespace AnswerRules
