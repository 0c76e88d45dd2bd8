#pragma once

#include <QByteArray>
#include <QString>

class QJsonObject;

// The envelope of a service answer: the answer's text up to its first zero
// byte, read as UTF-8 (malformed sequences as U+FFFD), encoded back to UTF-8
// and parsed as a JSON document, must be an object with a "code" member;
// "message" explains a non-zero code.
class AnswerEnvelope
{
public:
    enum class Shape {
        NotJson,   // the text does not parse
        NotObject, // it parses to an array
        NoCode,    // an object without "code"
        HasCode,   // an object with "code"
    };

    // The envelope of an answer, with the result of Parse, found without
    // building the answer's document or copying its text where the answer's
    // bytes allow it: valid UTF-8 up to the first zero byte that forms a
    // plain JSON document. Any other answer goes to Parse.
    static AnswerEnvelope Read(const QByteArray& answer);

    // The straightforward reading: decode, re-encode and parse the whole
    // text with QJsonDocument. Read gives the same result on every input.
    static AnswerEnvelope Parse(const QByteArray& answer);

    // The envelope of an answer already parsed to an object: NoCode or
    // HasCode with its "code" and "message".
    static AnswerEnvelope FromObject(const QJsonObject& object);

    Shape shape() const { return m_shape; }
    // "code" as QJsonValue::toInt(0) reads it: 0 unless a whole number in
    // the range of int.
    int code() const { return m_code; }
    // "message" as QJsonValue::toString() reads it: empty unless a string.
    const QString& message() const { return m_message; }

    bool operator==(const AnswerEnvelope& other) const;
    bool operator!=(const AnswerEnvelope& other) const { return !(*this == other); }

private:
    static AnswerEnvelope fromDocumentBytes(const QByteArray& utf8);

    Shape m_shape = Shape::NotJson;
    int m_code = 0;
    QString m_message;
};
