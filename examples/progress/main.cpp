// A Qt Widgets host of DBDoProgressInterface. It runs one database operation
// from its main window; when the call has waited two seconds the library
// calls showBusyDialog, which opens a busy progress dialog on the window, and
// the host closes that dialog once the call has returned.
//
//   progress_example --address http://127.0.0.1:8080/ --service svc
//       --client-type app --token tok [--kind 1] [--body '{"sql":"..."}']
//       [--timeout 10000] [--grab dialog.png]
//
// The answer goes to standard output; a failure's code and text to standard
// error. Exit status: 0 success, 1 the library refused or failed, 2 bad
// command line, 3 --grab given but no dialog was grabbed.
#include "dovEdIdeZerOrurovazo.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <vector>

namespace {

struct Options
{
    QByteArray address;
    QByteArray serviceId;
    QByteArray clientType;
    QByteArray token;
    QByteArray body;
    int kind = 1;
    int timeout = 10000;
    QString grabPath;
};

enum ExitStatus { kSucceeded = 0, kFailed = 1, kBadCommandLine = 2, kNotGrabbed = 3 };

// The callback receives nothing but the widget, so what it opens is kept here
// for the host to close after the call.
QPointer<QProgressDialog> g_busyDialog;
QString g_grabPath;
bool g_grabbed = false;

void grabBusyDialog()
{
    if (g_busyDialog)
        g_grabbed = g_busyDialog->grab().save(g_grabPath);
}

// Called by the library, on this thread, inside its wait. Keyboard and mouse
// input stay held back until the call returns, so a cancel button could never
// be pressed: the dialog has none. Painting and timers go on.
void showBusyDialog(QWidget* window)
{
    auto* dialog = new QProgressDialog(window);
    dialog->setWindowTitle(QStringLiteral("Database"));
    dialog->setLabelText(QStringLiteral("Waiting for the database service..."));
    dialog->setCancelButton(nullptr);
    dialog->setRange(0, 0); // no known end: a busy indicator
    dialog->setMinimumDuration(0);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    g_busyDialog = dialog;
    if (!g_grabPath.isEmpty())
        QTimer::singleShot(200, dialog, grabBusyDialog);
}

// The library never closes what the callback opened; the host does, on every
// way out of the call.
struct BusyDialogCloser
{
    ~BusyDialogCloser() { delete g_busyDialog.data(); }
};

void printLastError(const char* what, int result)
{
    std::vector<char> text(4096, '\0'); // the text comes without a terminating zero
    int code = 0;
    DBGetLastError(text.data(), static_cast<int>(text.size()) - 1, &code);
    std::fprintf(stderr, "%s returned %d (last error %d): %s\n", what, result, code, text.data());
}

bool parseOptions(const QApplication& app, Options& options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs one database operation and shows a busy dialog while it takes long."));
    parser.addHelpOption();
    const QCommandLineOption address(QStringLiteral("address"), QStringLiteral("Service address."),
                                     QStringLiteral("url"));
    const QCommandLineOption service(QStringLiteral("service"), QStringLiteral("Service id."), QStringLiteral("id"));
    const QCommandLineOption clientType(QStringLiteral("client-type"), QStringLiteral("Client type."),
                                        QStringLiteral("type"));
    const QCommandLineOption token(QStringLiteral("token"), QStringLiteral("Token from DBLogin."),
                                   QStringLiteral("token"));
    const QCommandLineOption kind(QStringLiteral("kind"),
                                  QStringLiteral("1 Select, 2 Update, 3 Delete, 4 Insert, 5 Procedure, 6 Batch, "
                                                 "7 BatchTransaction."),
                                  QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption body(QStringLiteral("body"), QStringLiteral("Operation parameters as JSON."),
                                  QStringLiteral("json"), QStringLiteral("{}"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Request timeout in ms; 0 waits without limit."),
                                     QStringLiteral("ms"), QStringLiteral("10000"));
    const QCommandLineOption grab(QStringLiteral("grab"), QStringLiteral("Save the busy dialog to this PNG."),
                                  QStringLiteral("file"));
    parser.addOptions({address, service, clientType, token, kind, body, timeout, grab});
    parser.process(app);

    for (const QCommandLineOption& required : {address, service, clientType, token}) {
        if (!parser.isSet(required)) {
            std::fprintf(stderr, "--%s is required\n\n%s", qPrintable(required.names().constFirst()),
                         qPrintable(parser.helpText()));
            return false;
        }
    }
    bool kindOk = false;
    bool timeoutOk = false;
    options.kind = parser.value(kind).toInt(&kindOk);
    options.timeout = parser.value(timeout).toInt(&timeoutOk);
    if (!kindOk || !timeoutOk) {
        std::fprintf(stderr, "--kind and --timeout take whole numbers\n");
        return false;
    }
    options.address = parser.value(address).toUtf8();
    options.serviceId = parser.value(service).toUtf8();
    options.clientType = parser.value(clientType).toUtf8();
    options.token = parser.value(token).toUtf8();
    options.body = parser.value(body).toUtf8();
    options.grabPath = parser.value(grab);
    return true;
}

// What a host does in the slot that starts an operation.
int runOperation(const Options& options, QWidget* window)
{
    if (const int result = DBInit(options.address.constData()); result != 0) {
        printLastError("DBInit", result);
        return kFailed;
    }
    SetHttpTimeOut(options.timeout);

    // Zero-filled and one byte larger than offered: the answer arrives without
    // a terminating zero.
    std::vector<char> answer(1024 * 1024 + 1, '\0');
    int result = 0;
    {
        BusyDialogCloser closer;
        result = DBDoProgressInterface(options.serviceId.constData(), options.clientType.constData(),
                                       options.token.constData(), options.kind, options.body.constData(),
                                       answer.data(), static_cast<int>(answer.size()) - 1, window, showBusyDialog);
    }
    if (result != 0) {
        printLastError("DBDoProgressInterface", result);
        return kFailed;
    }
    std::printf("%s\n", answer.data());
    if (!g_grabPath.isEmpty() && !g_grabbed) {
        std::fprintf(stderr, "no busy dialog was grabbed to %s\n", qPrintable(g_grabPath));
        return kNotGrabbed;
    }
    return kSucceeded;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("progress_example"));
    Options options;
    if (!parseOptions(app, options))
        return kBadCommandLine;
    g_grabPath = options.grabPath;

    QWidget window;
    window.setWindowTitle(QStringLiteral("DBDoProgressInterface example"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Operation %1 on %2")
                                     .arg(options.kind)
                                     .arg(QString::fromUtf8(options.address)),
                                 &window));
    window.resize(480, 240);
    window.show();

    // Started from the running event loop, as a button's slot would be.
    QTimer::singleShot(0, &window, [&] { QCoreApplication::exit(runOperation(options, &window)); });
    return app.exec();
}
