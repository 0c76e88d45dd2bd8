// The rules that judge a service answer, on any bytes the service may send:
// - the envelope reader of the data operations (AnswerEnvelope::Read) gives
//   what the straightforward parse gives, and both judge the answer as the
//   login's own path does (-101, -103, -102, the service's code, message);
// - the copy rule writes the answer into a buffer of exactly size bytes
//   only when it is strictly shorter, and nothing past its length;
// - the login's token copy writes the token's Latin-1 bytes and one zero
//   byte only when they fit, and nothing else.
// Buffers are allocated with their exact size, so AddressSanitizer stops any
// write past them.
//
// Input: bytes 0-1 are the buffer size (little endian, 0..65535), the rest is
// the answer's body as it arrives.
#include "client/answerenvelope.h"
#include "client/answerrules.h"
#include "net/copyrule.h"
#include "net/publicdef.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using AnswerRules::Failure;

constexpr unsigned char kUntouched = 0xA5;
const char* const kTooSmall = "too small (%1<=%2)";

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool sameFailure(const Failure& a, const Failure& b)
{
    return a.code == b.code && a.detail == b.detail && (a.summary == nullptr) == (b.summary == nullptr);
}

// A buffer of exactly size bytes (one when size is 0, so that the pointer
// is real) filled with a pattern that shows what a call wrote.
std::vector<unsigned char> patternBuffer(int size)
{
    return std::vector<unsigned char>(size > 0 ? static_cast<size_t>(size) : 1, kUntouched);
}

bool untouchedFrom(const std::vector<unsigned char>& buffer, size_t from)
{
    for (size_t i = from; i < buffer.size(); ++i) {
        if (buffer[i] != kUntouched)
            return false;
    }
    return true;
}

void checkEnvelope(const QByteArray& body)
{
    const AnswerEnvelope read = AnswerEnvelope::Read(body);
    require(read == AnswerEnvelope::Parse(body));

    // The login reads the same answer through the text and a whole document.
    QJsonObject object;
    Failure byText = AnswerRules::CheckAnswerObject(DecodeUtf8UpToZero(body), "not json", "not object", object);
    if (!byText.code)
        byText = AnswerRules::CheckServiceCode(object, "no code", "summary");
    const Failure byReader = AnswerRules::CheckEnvelope(read, "not json", "not object", "no code", "summary");
    require(sameFailure(byText, byReader));
}

void checkCopyRule(const QByteArray& body, int size)
{
    std::vector<unsigned char> buffer = patternBuffer(size);
    const Failure fits = AnswerRules::CheckFits(body.size(), size, kTooSmall);
    const bool copied = CopyRule::CopyIfFits(body, reinterpret_cast<char*>(buffer.data()), size);
    if (body.size() < size) {
        require(fits.code == 0 && copied);
        require(std::memcmp(buffer.data(), body.constData(), static_cast<size_t>(body.size())) == 0);
        require(untouchedFrom(buffer, static_cast<size_t>(body.size())));
    } else {
        require(fits.code == -3 && !copied);
        require(fits.detail == QStringLiteral("too small (%1<=%2)").arg(size).arg(body.size()));
        require(untouchedFrom(buffer, 0));
    }
}

void checkTokenCopy(const QByteArray& body, int size)
{
    QJsonObject object;
    if (AnswerRules::CheckAnswerObject(DecodeUtf8UpToZero(body), "", "", object).code
        || !object.contains(QLatin1String("token")))
        return;
    const QByteArray token = object.value(QLatin1String("token")).toString().toLatin1();
    std::vector<unsigned char> buffer = patternBuffer(size);
    const Failure copied = AnswerRules::CopyToken(object, reinterpret_cast<char*>(buffer.data()), size, kTooSmall);
    if (token.size() < size) {
        require(copied.code == 0);
        require(std::memcmp(buffer.data(), token.constData(), static_cast<size_t>(token.size())) == 0);
        require(buffer[static_cast<size_t>(token.size())] == '\0');
        require(untouchedFrom(buffer, static_cast<size_t>(token.size()) + 1));
    } else {
        require(copied.code == -3);
        require(untouchedFrom(buffer, 0));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int bufferSize = data[0] | (data[1] << 8);
    const QByteArray body(reinterpret_cast<const char*>(data + 2), static_cast<int>(size - 2));
    checkEnvelope(body);
    checkCopyRule(body, bufferSize);
    checkTokenCopy(body, bufferSize);
    return 0;
}
