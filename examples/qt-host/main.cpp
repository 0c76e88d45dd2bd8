// A Qt C++ host of dovEdIdeZerOrurovazo.so.1: creates the application object
// the library waits in, then logs in to the demo service of the reference
// service, runs a select, reads back a failure, and converts a name to its
// pinyin initials.
//
//   qt-host <service address>      e.g. http://127.0.0.1:8089/
//
// Prints one line per call; exits with 0 when every call did what it should.
#include <dovEdIdeZerOrurovazo.h>

#include <QCoreApplication>
#include <QString>

#include <array>
#include <cstdio>
#include <cstring>

namespace {

const char* const kServiceId = "demo";
const char* const kClientType = "app";
constexpr int kSelect = 1;
constexpr int kStatementFailed = 1008; // the demo service's code for a refused statement

int failures = 0;

void expect(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "qt-host: unexpected result: %s\n", what);
        ++failures;
    }
}

// Zero-filled, and the library is told one byte less, so that a result that
// fits always ends in a zero byte.
template <std::size_t N>
struct TextBuffer {
    std::array<char, N> bytes{};
    char* data() { return bytes.data(); }
    int size() const { return static_cast<int>(N) - 1; }
};

int printLastError()
{
    TextBuffer<1024> text;
    int code = 0;
    const int result = DBGetLastError(text.data(), text.size(), &code);
    std::printf("DBGetLastError: %d, code %d: %s\n", result, code, text.data());
    return result == 0 ? code : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QByteArray address = argc > 1 ? QByteArray(argv[1]) : QByteArrayLiteral("http://127.0.0.1:8089/");

    int result = DBInit(address.constData());
    std::printf("DBInit: %d\n", result);
    if (result != 0) {
        printLastError();
        return 1;
    }

    TextBuffer<256> token;
    result = DBLogin("127.0.0.1", kServiceId, kClientType, token.data(), token.size());
    std::printf("DBLogin: %d, token of %zu characters\n", result, std::strlen(token.data()));
    if (result != 0) {
        printLastError();
        return 1;
    }

    TextBuffer<65536> answer;
    result = DBDoInterface(kServiceId, kClientType, token.data(), kSelect,
                           "{\"sql\": \"SELECT id, name, city FROM customers WHERE id <= ? ORDER BY id\", "
                           "\"params\": [2]}",
                           answer.data(), answer.size());
    std::printf("DBDoInterface: %d %s\n", result, answer.data());
    expect(result == 0, "the select succeeds");

    TextBuffer<4096> refused;
    result = DBDoInterface(kServiceId, kClientType, token.data(), kSelect,
                           "{\"sql\": \"SELECT * FROM no_such_table\"}", refused.data(), refused.size());
    std::printf("DBDoInterface on a missing table: %d\n", result);
    expect(result == kStatementFailed, "the service refuses the statement");
    expect(printLastError() == kStatementFailed, "the last error holds the service's code");

    TextBuffer<64> initials;
    const QByteArray name = QStringLiteral("张伟").toUtf8();
    result = DoWord2Pyjc(name.constData(), initials.data(), initials.size());
    std::printf("DoWord2Pyjc: %d %s\n", result, initials.data());
    expect(result == 0 && std::strcmp(initials.data(), "ZW") == 0, "DoWord2Pyjc gives ZW");

    return failures == 0 ? 0 : 1;
}
