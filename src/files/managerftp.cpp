#include "files/managerftp.h"

#include "files/curltransfer.h"
#include "net/qtcompat.h"
#include "net/textsafety.h"

#include <QBuffer>
#include <QEventLoop>
#include <QNetworkReply>
#include <QSocketNotifier>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The store as Qt 5's manager reads its URL: the decoded path ("/" for none)
// and the login of the user information, anonymous as QFtp logs in without.
struct StoreTarget
{
    explicit StoreTarget(const QString& text)
        : url(QtCompat::TolerantUrl(text))
        , written(text)
    {
        if (url.path().isEmpty())
            url.setPath(QStringLiteral("/"));
    }

    QString path() const { return url.path(); }
    QByteArray user() const { return url.userName().isNull() ? QByteArrayLiteral("anonymous") : url.userName().toUtf8(); }
    QByteArray password() const
    {
        return url.password().isNull() ? QByteArrayLiteral("anonymous@") : url.password().toUtf8();
    }

    // libcurl's URL of the server with the path as one piece: percent-encoded
    // whole (slashes too), it reaches the STOR command decoded and unsplit.
    QByteArray curlUrl(const QString& path) const
    {
        QUrl server = url;
        server.setUserInfo(QString());
        server.setPath(QString());
        server.setQuery(QString());
        server.setFragment(QString());
        QByteArray encoded = server.toEncoded();
        encoded.append('/').append(QUrl::toPercentEncoding(path));
        return encoded;
    }

    // The URL as an error text quotes it.
    QString shown() const { return TextSafety::ShownUrl(url, written); }

    QUrl url;
    QString written;
};

size_t readDevice(char* destination, size_t size, size_t count, void* userData)
{
    // Nothing may leave a libcurl callback.
    try {
        const qint64 read = static_cast<QIODevice*>(userData)->read(destination, static_cast<qint64>(size * count));
        return read < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(read);
    } catch (...) {
        return CURL_READFUNC_ABORT;
    }
}

// One store's session, with everything it ends with. The session's thread
// writes the results; the caller reads them after it has joined that thread.
struct StoreRun
{
    const StoreTarget* target = nullptr;
    QIODevice* device = nullptr;
    std::atomic<bool> abandoned{false};
    std::atomic<bool> finished{false};
    bool setUp = false;
    std::exception_ptr exception;
    CurlTransfer::Replies replies;
    QUrl resolved;
    CurlTransfer::Outcome outcome;
};

// The manager's reply finished with the store; its QUIT came after, out of
// the caller's wait. Here the QUIT ends the session, and the store's outcome
// is settled once it has gone out: its answer is given a moment, not the
// response timeout of libcurl (120 s) that a server which never answers
// would hold the caller for.
constexpr std::chrono::seconds kQuitAnswerWait{5};

// Asked about once a second while libcurl works, waiting included: a
// non-zero answer ends the transfer (after a QUIT, with the store's own
// outcome).
int stopWhenAbandoned(void* session, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const StoreRun* run = static_cast<const StoreRun*>(session);
    if (run->abandoned)
        return 1;
    const bool quitWaited = run->replies.quitSent
        && std::chrono::steady_clock::now() - run->replies.quitSentAt >= kQuitAnswerWait;
    return quitWaited ? 1 : 0;
}

// The settings both steps of a store share. The manager takes no proxy from
// the environment and asks for passive mode with PASV.
bool prepare(CURL* handle, StoreRun& run)
{
    if (!CurlTransfer::RestrictProtocols(handle, "ftp"))
        return false;
    const QByteArray user = run.target->user();
    const QByteArray password = run.target->password();
    curl_easy_setopt(handle, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_FTP_USE_EPSV, 0L);
    curl_easy_setopt(handle, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    CurlTransfer::WatchReplies(handle, &run.replies);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, stopWhenAbandoned);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &run);
    return true;
}

// A failed store in the manager's codes and words: the connection and the
// login fail as QFtp reports them, everything after as a refused upload of
// the resolved path, quoting the server's reply.
ManagerFtp::Outcome failure(const CurlTransfer::Outcome& outcome, const QUrl& resolved, const QString& shownUrl,
                            const CurlTransfer::Replies& replies)
{
    const QString host = resolved.host();
    if (replies.overLimit)
        return {false, QNetworkReply::ProtocolFailure,
                QStringLiteral("The reply of %1 is longer than %2 bytes").arg(host).arg(CurlTransfer::Replies::kReplyLimit)};
    switch (outcome.result) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return {false, QNetworkReply::HostNotFoundError,
                QStringLiteral("Connecting to host failed:\nHost %1 not found").arg(host)};
    case CURLE_COULDNT_CONNECT:
        return {false, QNetworkReply::ConnectionRefusedError,
                QStringLiteral("Connecting to host failed:\nConnection refused to host %1").arg(host)};
    case CURLE_OPERATION_TIMEDOUT: // no time limit is set but libcurl's connect limit
        return {false, QNetworkReply::ConnectionRefusedError,
                QStringLiteral("Connecting to host failed:\nConnection timed out to host %1").arg(host)};
    case CURLE_LOGIN_DENIED:
        return {false, QNetworkReply::AuthenticationRequiredError,
                QStringLiteral("Logging in to %1 failed: authentication required").arg(host)};
    default:
        break;
    }
    const QString reason = replies.lastText.isEmpty() ? outcome.errorText : replies.lastText;
    return {false, QNetworkReply::ContentAccessDenied,
            TextSafety::RemoveUrlPassword(
                QStringLiteral("Error while uploading %1: Uploading file failed:\n%2").arg(shownUrl, reason))};
}

// The path STOR names, as the manager resolves it: a path that starts with
// "//" (from "/%2F") is absolute; any other is put below the working
// directory the login landed in, unless it starts with it already ("/~/"
// stands for that directory).
QString resolvePath(QString path, const char* workingDirectory)
{
    if (path.startsWith(QLatin1String("/~/")))
        path = path.mid(2);
    QString directory = workingDirectory ? QString::fromUtf8(workingDirectory) : QString();
    if (directory.isEmpty() || path.startsWith(directory))
        return path;
    if (directory.endsWith(QLatin1Char('/')))
        directory.chop(1);
    return directory + path;
}

} // namespace

namespace {

// First the login alone, for the working directory (libcurl asks for it
// with PWD); the store then goes over the same connection.
void runStore(CURL* handle, StoreRun& run)
{
    run.resolved = run.target->url;
    if (!run.target->path().startsWith(QLatin1String("//"))) {
        const QByteArray serverUrl = run.target->curlUrl(QString());
        curl_easy_setopt(handle, CURLOPT_URL, serverUrl.constData());
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        run.outcome = CurlTransfer::Perform(handle, run.replies);
        if (run.outcome.result != CURLE_OK)
            return;
        char* workingDirectory = nullptr;
        curl_easy_getinfo(handle, CURLINFO_FTP_ENTRY_PATH, &workingDirectory);
        run.resolved.setPath(resolvePath(run.target->path(), workingDirectory));
        curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
    }

    const qint64 size = run.device->size() - run.device->pos();
    const QByteArray storeUrl = run.target->curlUrl(run.resolved.path());
    curl_easy_setopt(handle, CURLOPT_URL, storeUrl.constData());
    // The manager announces the size; a server that does not know ALLO
    // (the "*") does not fail the store.
    const QByteArray allocate = QByteArrayLiteral("*ALLO ").append(QByteArray::number(size));
    const CurlTransfer::List beforeStore(curl_slist_append(nullptr, allocate.constData()));
    curl_easy_setopt(handle, CURLOPT_PREQUOTE, beforeStore.get());
    // No size for libcurl: like the manager, the store reads the device to
    // its end, however long it has become since it was opened.
    CurlTransfer::SetUploadSource(handle, readDevice, run.device, -1);
    // The session ends with the store: its QUIT goes out, and its answer is
    // waited for, inside the transfer, where an abandoned store is noticed,
    // not in the handle's cleanup, which nothing can stop.
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    run.replies.lastText.clear();
    run.outcome = CurlTransfer::Perform(handle, run.replies);
    // The list goes before the handle does: libcurl must not keep it.
    curl_easy_setopt(handle, CURLOPT_PREQUOTE, static_cast<curl_slist*>(nullptr));
}

// The whole libcurl session, from the handle's making to its cleanup, on
// the session's thread: the caller's thread only runs its event loop.
void runSession(StoreRun& run)
{
    try {
        const CurlTransfer::Easy handle = CurlTransfer::MakeHandle();
        run.setUp = handle && prepare(handle.get(), run);
        if (run.setUp)
            runStore(handle.get(), run);
    } catch (...) {
        run.exception = std::current_exception();
    }
}

// The session's end, told to the caller's event loop through an eventfd
// that a notifier on the caller's thread watches: writing it needs no
// memory on the session's thread, where a queued call would (and a
// session whose end could not be told would leave the caller waiting for
// ever, or end the process with the exception).
class EndSignal
{
public:
    explicit EndSignal(QEventLoop& loop)
    {
        if (m_descriptor.fd < 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(m_descriptor.fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    }
    EndSignal(const EndSignal&) = delete;
    EndSignal& operator=(const EndSignal&) = delete;

    // False: no descriptor for it could be had.
    bool Ready() const { return m_notifier != nullptr; }
    // From any thread.
    void Raise() const { eventfd_write(m_descriptor.fd, 1); }

private:
    // Closed after the notifier has gone, on every way out of the
    // constructor too.
    struct Descriptor
    {
        const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ~Descriptor()
        {
            if (fd >= 0)
                close(fd);
        }
    } m_descriptor;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// The session's thread, joined on every way out of the caller's wait: the
// session's end, a host that ends its event loops (QCoreApplication::exit),
// an exception from one of the host's event handlers that Qt passes on. A
// session still under way is told to stop first; libcurl asks about once a
// second.
class SessionThread
{
public:
    SessionThread(StoreRun& run, const EndSignal& end)
        : m_run(run)
        , m_thread([&run, &end] {
            runSession(run);
            run.finished = true;
            end.Raise();
        })
    {
    }
    ~SessionThread()
    {
        m_run.abandoned = !m_run.finished;
        m_thread.join();
    }
    SessionThread(const SessionThread&) = delete;
    SessionThread& operator=(const SessionThread&) = delete;

private:
    StoreRun& m_run;
    std::thread m_thread;
};

} // namespace

namespace ManagerFtp {

Outcome Store(const QString& url, const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return Store(url, &buffer);
}

// libcurl blocks its thread, the manager did not: the session runs on a
// thread of its own while the caller's thread runs an event loop, with all
// events, as it did in the manager's wait. A host that ends its event loops
// ends the wait, and the store is stopped.
Outcome Store(const QString& url, QIODevice* device)
{
    const StoreTarget target(url);
    // Refused before a connection, as the manager refuses it.
    if (target.path().endsWith(QLatin1Char('/')))
        return {false, QNetworkReply::ContentOperationNotPermittedError,
                QStringLiteral("Cannot open %1: is a directory").arg(target.shown())};

    StoreRun run;
    run.target = &target;
    run.device = device;
    QEventLoop loop;
    const EndSignal end(loop);
    if (!end.Ready())
        return {false, QNetworkReply::UnknownNetworkError, qt_error_string(errno)};
    {
        const SessionThread session(run, end);
        if (!run.finished)
            loop.exec(QEventLoop::AllEvents);
    }
    if (run.exception)
        std::rethrow_exception(run.exception);
    if (run.abandoned)
        return {false, QNetworkReply::NoError, QStringLiteral("Unknown error")};
    if (!run.setUp)
        return {false, QNetworkReply::ProtocolFailure, QStringLiteral("libcurl could not be set up for ftp")};
    if (run.outcome.result != CURLE_OK)
        return failure(run.outcome, run.resolved, TextSafety::ShownUrl(run.resolved, target.written), run.replies);
    return {true, QNetworkReply::NoError, QString()};
}

} // namespace ManagerFtp
