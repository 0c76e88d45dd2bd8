// The login answer as it goes to the log. Whatever the service sends:
// - a JSON answer without a "token" member comes back unchanged;
// - a JSON answer with "token" members (at any depth) shows none of their
//   values, in any of the forms the logged text can carry them;
// - the same answer cut off anywhere (no longer JSON) shows none of the
//   token values it still holds whole, in the form the text writes them
//   (a decoded value with escapes is not in the text as a token: where it
//   occurs, it is part of another member).
// Token values containing the mask's own character are left out of the
// checks: they may reappear inside the mask itself.
//
// Input: byte 0 chooses where the answer is cut, the rest is the answer as
// it arrives (read up to its first zero byte, as the login reads it).
#include "client/answerlog.h"
#include "net/publicdef.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

QString compact(const QJsonValue& value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

struct Tokens {
    QStringList anyForm; // the text (strings only) and the written form
    QStringList written; // as compact JSON writes it, a string's quotes taken off
    bool found = false;
};

// Every value of a "token" member, at any depth.
void collectTokens(const QJsonValue& value, Tokens& tokens)
{
    if (value.isArray()) {
        for (const QJsonValue& item : value.toArray())
            collectTokens(item, tokens);
        return;
    }
    if (!value.isObject())
        return;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != QLatin1String("token")) {
            collectTokens(it.value(), tokens);
            continue;
        }
        tokens.found = true;
        const QJsonValue token = it.value();
        if (token.isString()) {
            const QString written = compact(token).mid(1).chopped(1);
            tokens.anyForm << token.toString() << written;
            tokens.written << written;
        } else if (!token.isNull() && !token.isUndefined()) {
            tokens.anyForm << compact(token);
            tokens.written << compact(token);
        }
    }
}

bool checkable(const QString& token)
{
    return !token.isEmpty() && !token.contains(QString::fromLatin1(AnswerLog::kTokenMask).at(0));
}

void requireHidden(const QString& logged, const QStringList& tokens)
{
    for (const QString& token : tokens) {
        if (checkable(token))
            require(!logged.contains(token));
    }
}

// The answer cut short: its compact text up to the cut is no JSON any more;
// a token value, as written, that occurs once in the whole text (so that
// one occurrence is the token member's) and lies before the cut must still
// be masked.
void checkCutAnswer(const QJsonDocument& document, const QStringList& written, uint8_t cutChoice)
{
    const QString whole = QString::fromUtf8(document.toJson(QJsonDocument::Compact));
    const int cut = static_cast<int>(static_cast<qint64>(whole.size()) * cutChoice / 255);
    const QString cutText = whole.left(cut);
    const QString logged = AnswerLog::MaskTokens(cutText);
    for (const QString& token : written) {
        if (checkable(token) && whole.count(token) == 1 && cutText.contains(token))
            require(!logged.contains(token));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t cutChoice = data[0];
    const QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    const QString answer = DecodeUtf8UpToZero(body);
    const QString logged = AnswerLog::MaskTokens(answer);

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(answer.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return 0; // no JSON: only crashes, hangs and memory errors count

    Tokens tokens;
    collectTokens(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()), tokens);
    if (!tokens.found) {
        require(logged == answer);
        return 0;
    }
    requireHidden(logged, tokens.anyForm);
    checkCutAnswer(document, tokens.written, cutChoice);
    return 0;
}
