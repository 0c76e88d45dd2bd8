// A Qt Widgets host of dovEdIdeZerOrurovazo.so.1: logs in to the demo service
// of the reference service, runs a select through DBDoProgressInterface with
// a callback that opens a busy progress dialog on the host's window, and
// uploads a text through the library's network-manager FTP function.
//
//   widgets-host <service address> <ftp URL>
//   e.g. widgets-host http://127.0.0.1:8089/ ftp://anonymous:x@127.0.0.1:2121/note.txt
//
// Prints one line per call; exits with 0 when every call did what it should.
// Runs without a display under QT_QPA_PLATFORM=offscreen.
#include <dovEdIdeZerOrurovazo.h>

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QProgressDialog>

#include <array>
#include <cstdio>
#include <cstring>

namespace {

const char* const kServiceId = "demo";
const char* const kClientType = "app";
constexpr int kSelect = 1;

// The callback only gets the widget: what it opens is kept here, so that the
// host can close it on every way out of the call.
QPointer<QProgressDialog> busyDialog;
int callbackCalls = 0;

void openBusyDialog(QWidget* window)
{
    ++callbackCalls;
    busyDialog = new QProgressDialog(QStringLiteral("Waiting for the service..."), QString(), 0, 0, window);
    busyDialog->setWindowModality(Qt::WindowModal);
    busyDialog->show();
}

void closeBusyDialog()
{
    delete busyDialog.data();
}

template <std::size_t N>
struct TextBuffer {
    std::array<char, N> bytes{};
    char* data() { return bytes.data(); }
    int size() const { return static_cast<int>(N) - 1; }
};

void printLastError()
{
    TextBuffer<1024> text;
    int code = 0;
    const int result = DBGetLastError(text.data(), text.size(), &code);
    std::printf("DBGetLastError: %d, code %d: %s\n", result, code, text.data());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: widgets-host <service address> <ftp URL>\n");
        return 2;
    }
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("widgets-host"));
    window.show();

    int result = DBInit(argv[1]);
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
    result = DBDoProgressInterface(kServiceId, kClientType, token.data(), kSelect,
                                   "{\"sql\": \"SELECT name FROM customers WHERE id = ?\", \"params\": [1]}",
                                   answer.data(), answer.size(), &window, openBusyDialog);
    closeBusyDialog();
    std::printf("DBDoProgressInterface: %d %s\n", result, answer.data());
    std::printf("progress callback calls: %d\n", callbackCalls);
    if (result != 0) {
        printLastError();
        return 1;
    }

    const char note[] = "uploaded by widgets-host";
    result = DoUploadFtpFileContent(note, static_cast<int>(std::strlen(note)), argv[2]);
    std::printf("DoUploadFtpFileContent: %d\n", result);
    return result == 0 ? 0 : 1;
}
