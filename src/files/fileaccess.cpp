#include "files/fileaccess.h"

#include "files/curltransfer.h"
#include "files/managerftp.h"
#include "frame/applicationthread.h"
#include "frame/lasterror.h"
#include "frame/zaravoapi.h"
#include "net/answerbuffer.h"
#include "net/netaccess.h"
#include "net/textsafety.h"
#include "net/tlstrust.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTextCodec>
#include <QUrl>

#include <curl/curl.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// ---------------------------------------------------------------------------
// Shared text rules

QTextCodec* gbkCodec()
{
    return QTextCodec::codecForName("gbk");
}

QString logUrl(const QString& url)
{
    return TextSafety::RemoveUrlPassword(url);
}

// A URL reaches the FTP server both as written and percent-decoded (libcurl
// and Qt decode the path before they put it into a command), so a control
// character in either form could end the command and start another one.
bool urlCarriesControlCharacter(const QString& url)
{
    return TextSafety::HasControlCharacter(url)
        || TextSafety::HasControlCharacter(QUrl::fromPercentEncoding(url.toUtf8()));
}

// The scheme a URL text begins with, in lower case: a letter, then letters,
// digits, "+", "-" or ".", up to the first ":" (RFC 3986). Empty when the
// text does not begin with one ("127.0.0.1:21/x", "//host/x", " ftp://x").
QString urlScheme(const QString& url)
{
    const int colon = url.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return QString();
    for (int i = 0; i < colon; ++i) {
        const ushort c = url.at(i).unicode();
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && (i == 0 || !other))
            return QString();
    }
    return url.left(colon).toLower();
}

// ---------------------------------------------------------------------------
// HTTP file size and content

// The shared failure form of the HTTP file operations: detail text, empty
// summary, status 200.
void recordHttpFileFailure(int code, const QString& message)
{
    LastError::SetErrorInfo(message, code, QString(), 200);
}

bool isHttpUrl(const QString& url)
{
    return url.startsWith(QLatin1String("http"), Qt::CaseInsensitive);
}

// One request through the engine with everything the file operations leave
// out: no body, no token, user input held back. The answer may hold limit
// bytes at most.
bool requestFile(stNAMReply& reply, NetAccessMode mode, const QString& url, int timeout, qint64 limit)
{
    return NetAccess::Access(reply, mode, url, QJsonObject(), QString(), timeout, true, limit);
}

bool answeredOk(const stNAMReply& reply)
{
    return reply.nError == 0 && reply.nHttpStatus == 200;
}

// The level-2 line of a failed exchange. A refused certificate adds its
// reasons, which the engine puts into the error text; other failures keep
// the line to its codes.
void logHttpFileFailure(const QString& operation, const stNAMReply& reply)
{
    QString line = QStringLiteral("%1，错误码：%2，StatusCode: %3").arg(operation).arg(reply.nError).arg(reply.nHttpStatus);
    if (reply.nError == QNetworkReply::SslHandshakeFailedError)
        line += QStringLiteral("，") + reply.strError;
    CZarAvoApi::DoWriteLog(2, line);
}

void logHttpFileStart(const QString& url)
{
    CZarAvoApi::DoWriteLog(6, QStringLiteral("获取网络文件大小: 地址为") + logUrl(url));
}

// Refuses a URL that is not http(s); true when refused.
bool refuseNonHttpUrl(const QString& url)
{
    if (isHttpUrl(url))
        return false;
    recordHttpFileFailure(DOVED_MISSING_ARGUMENT, QStringLiteral("获取网络文件大小，http地址非法!"));
    return true;
}

// ---------------------------------------------------------------------------
// FTP through libcurl

using CurlTransfer::Easy;
using CurlTransfer::List;

struct FileClose
{
    void operator()(FILE* file) const { std::fclose(file); }
};
using OpenFile = std::unique_ptr<FILE, FileClose>;

// The texts one libcurl operation writes to the log.
struct CurlOperation
{
    QString name;           // what a refusal line calls the operation
    QString failedWithUrl;  // level 6, followed by the URL
    QString failedCodes;    // level 2, %1 FTP reply code, %2 libcurl code
    QString succeededWithUrl;
};

const CurlOperation& memoryUpload()
{
    static const CurlOperation operation{
        QStringLiteral("上传内存失败"),
        QStringLiteral("上传内存失败: "),
        QStringLiteral("上传内存失败 ftp返回码%1 curl返回码%2"),
        QStringLiteral("上传内存成功: "),
    };
    return operation;
}

const CurlOperation& fileUpload()
{
    static const CurlOperation operation{
        QStringLiteral("上传失败"),
        QStringLiteral("上传失败: "),
        QStringLiteral("上传失败 ftp返回码%1 curl返回码%2"),
        QStringLiteral("上传成功: "),
    };
    return operation;
}

const CurlOperation& remoteDelete()
{
    static const CurlOperation operation{
        QStringLiteral("删除失败"),
        QStringLiteral("删除失败: "),
        QStringLiteral("删除失败 ftp返回码%1 curl返回码%2"),
        QStringLiteral("删除成功: "),
    };
    return operation;
}

// The caller's texts of one libcurl transfer, decoded from UTF-8.
struct CurlArguments
{
    QString user;
    QString password;
    QString url;

    // Credentials go out only as a pair; otherwise libcurl logs in anonymously.
    bool hasCredentials() const { return !user.isEmpty() && !password.isEmpty(); }
    QByteArray credentials() const { return (user + QLatin1Char(':') + password).toLatin1(); }
};

CurlArguments decodeArguments(const char* user, const char* password, const char* url)
{
    return {QString::fromUtf8(user), QString::fromUtf8(password), QString::fromUtf8(url)};
}

// libcurl puts the user name, the password, the URL's path and the delete's
// file name into FTP command lines as they are; a CR or LF in any of them
// would let the caller's text add commands of its own. True when refused.
bool refuseUnsafeArguments(const CurlOperation& operation, const CurlArguments& arguments)
{
    QString unsafe;
    if (urlCarriesControlCharacter(arguments.url))
        unsafe = QStringLiteral("地址");
    else if (TextSafety::HasControlCharacter(arguments.user))
        unsafe = QStringLiteral("用户名");
    else if (TextSafety::HasControlCharacter(arguments.password))
        unsafe = QStringLiteral("密码");
    else
        return false;
    CZarAvoApi::DoWriteLog(2, QStringLiteral("%1，%2含有控制字符，已拒绝!").arg(operation.name, unsafe));
    return true;
}

// libcurl speaks every protocol it was built with (file:// writes local
// files, http:// turns an upload into a PUT, telnet:// sends raw bytes to
// any port), and guesses one for a URL without a scheme. The FTP functions
// take only ftp and ftps, whatever the case; true when refused.
bool refuseNonFtpUrl(const CurlOperation& operation, const QString& url)
{
    const QString scheme = urlScheme(url);
    if (scheme == QLatin1String("ftp") || scheme == QLatin1String("ftps"))
        return false;
    CZarAvoApi::DoWriteLog(2, QStringLiteral("%1，地址不是ftp或ftps地址，已拒绝!").arg(operation.name));
    return true;
}

// The same rule inside libcurl, for the transfer and for any redirect: a
// second fence should the URL be read otherwise than urlScheme reads it.
// False (and logged) when libcurl does not take the restriction.
bool restrictToFtp(CURL* handle, const CurlOperation& operation)
{
    const bool restricted = CurlTransfer::RestrictProtocols(handle, "ftp,ftps");
    if (!restricted)
        CZarAvoApi::DoWriteLog(2, QStringLiteral("%1，无法将curl限制为ftp协议，已拒绝!").arg(operation.name));
    return restricted;
}

QByteArray gbkBytes(const QString& text)
{
    return FileAccess::ToSpecialEncoding(text).toLatin1();
}

// A libcurl that has a default CA folder (Debian's: /etc/ssl/certs, the
// system store, hashed) keeps it beside a CA blob, which takes the place of
// only its default bundle file. Without one, the blob carries the bundle's
// text too, so that the system store stays trusted either way.
QByteArray caBlob(CURL* handle, const QByteArray& extra)
{
#if LIBCURL_VERSION_NUM >= 0x075400 // 7.84.0: the default CA locations
    char* folder = nullptr;
    char* bundle = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CAPATH, &folder);
    curl_easy_getinfo(handle, CURLINFO_CAINFO, &bundle);
    if (!folder && bundle) {
        QFile file(QFile::decodeName(bundle));
        if (file.open(QIODevice::ReadOnly))
            return file.readAll() + '\n' + extra;
    }
#else
    Q_UNUSED(handle);
#endif
    return extra;
}

// The CA certificates that SSL_CERT_FILE and SSL_CERT_DIR name, for ftps;
// libcurl's own defaults when they name none.
void trustExtraCas(CURL* handle)
{
#if LIBCURL_VERSION_NUM >= 0x074D00 // 7.77.0: CURLOPT_CAINFO_BLOB
    const QByteArray& extra = TlsTrust::ExtraCaPem();
    if (extra.isEmpty())
        return;
    static const QByteArray blob = caBlob(handle, extra);
    curl_blob pem{const_cast<char*>(blob.constData()), static_cast<size_t>(blob.size()), CURL_BLOB_NOCOPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &pem);
#else
    Q_UNUSED(handle);
#endif
}

// The options every transfer starts with: where, who, and whom to trust.
void setTarget(CURL* handle, const QByteArray& url, const CurlArguments& arguments)
{
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    if (arguments.hasCredentials())
        curl_easy_setopt(handle, CURLOPT_USERPWD, arguments.credentials().constData());
    // Plain ftp reads no certificates (they may be a whole system store).
    if (urlScheme(arguments.url) == QLatin1String("ftps"))
        trustExtraCas(handle);
}

void setLimits(CURL* handle)
{
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
}

void setUploadLimits(CURL* handle)
{
    setLimits(handle);
    curl_easy_setopt(handle, CURLOPT_FTP_CREATE_MISSING_DIRS, 1L);
}

// The directory listing that fetching the delete's directory URL produces
// is of no use to anyone; without this it would land on the host's stdout.
size_t discardListing(char*, size_t size, size_t count, void*)
{
    return size * count;
}

using CurlOutcome = CurlTransfer::Outcome;

// Failures of the TLS layer: certificate checks, the handshake, the CA
// files. Their level-2 line names libcurl's reason beside its code.
bool isTlsFailure(CURLcode result)
{
    switch (result) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return true;
    default:
        return false;
    }
}

QString failedCodesLine(const CurlOperation& operation, const CurlOutcome& outcome)
{
    QString line = operation.failedCodes.arg(outcome.ftpCode).arg(static_cast<int>(outcome.result));
    if (isTlsFailure(outcome.result) && !outcome.errorText.isEmpty())
        line += QStringLiteral("，") + outcome.errorText;
    return line;
}

// Logs the outcome of a transfer; 0 success. A non-empty localChange (the
// level-2 line of a local file that changed while it was read) turns a
// transfer that libcurl finished into a failure.
int report(const CurlOperation& operation, const QString& url, const CurlOutcome& outcome,
           const QString& localChange = QString())
{
    if (outcome.result != CURLE_OK || !localChange.isEmpty()) {
        CZarAvoApi::DoWriteLog(6, operation.failedWithUrl + logUrl(url));
        if (outcome.result != CURLE_OK)
            CZarAvoApi::DoWriteLog(2, failedCodesLine(operation, outcome));
        if (!localChange.isEmpty())
            CZarAvoApi::DoWriteLog(2, localChange);
        return 1;
    }
    CZarAvoApi::DoWriteLog(6, operation.succeededWithUrl + logUrl(url));
    return 0;
}

int performAndReport(CURL* handle, const CurlOperation& operation, const QString& url)
{
    return report(operation, url, CurlTransfer::Perform(handle));
}

// A regular file the library may read, or nothing. A directory opens for
// reading too, but has no bytes to upload.
OpenFile openLocalFile(const QString& path)
{
    const QByteArray localName = path.toLocal8Bit();
    OpenFile file(std::fopen(localName.constData(), "rb"));
    if (!file)
        return file;
    struct stat status;
    if (fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode))
        file.reset();
    return file;
}

// Sizes and offsets of local files in 64 bits, whatever long is.
static_assert(sizeof(off_t) >= 8, "local files past 2 GiB need a 64-bit off_t");
static_assert(sizeof(curl_off_t) >= 8, "uploads past 2 GiB need a 64-bit curl_off_t");

// The size from the end position, and back to the start; -1 on failure.
qint64 fileSize(FILE* file)
{
    if (fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t size = ftello(file);
    if (fseeko(file, 0, SEEK_SET) != 0)
        return -1;
    return static_cast<qint64>(size);
}

// The size the open file has now; -1 when it cannot be read.
qint64 currentFileSize(FILE* file)
{
    struct stat status;
    if (fstat(fileno(file), &status) != 0)
        return -1;
    return static_cast<qint64>(status.st_size);
}

// The read state of a file upload: the open file and the bytes handed to
// libcurl so far.
struct FileSource
{
    FILE* file = nullptr;
    qint64 bytesRead = 0;
};

size_t readCountingFile(char* destination, size_t size, size_t count, void* userData)
{
    FileSource* source = static_cast<FileSource*>(userData);
    const size_t read = read_data(destination, size, count, source->file);
    // libcurl asks with size 1: the count of items is the count of bytes.
    source->bytesRead += static_cast<qint64>(read * size);
    return read;
}

// A local file as an upload found it: its size at the start, the bytes
// read from it, its size at the end.
struct LocalFileRead
{
    qint64 sizeBefore = 0;
    qint64 bytesRead = 0;
    qint64 sizeAfter = 0;
};

// An upload delivered the local file only when the file kept the size it
// had at the start and, for a transfer that finished, exactly that many
// bytes were read: a file that grew or shrank, or a read that stopped
// early, is no success. (A transfer that failed stops reading early by
// itself.) Returns the level-2 line of such a change (prefix names the
// operation), or nothing.
QString localFileChange(const QString& prefix, const QString& path, const LocalFileRead& read,
                        bool transferFinished)
{
    const bool sameSize = read.sizeAfter == read.sizeBefore;
    if (sameSize && (!transferFinished || read.bytesRead == read.sizeBefore))
        return QString();
    return QStringLiteral("%1，本地文件在上传过程中发生了变化或未能完整读取：%2（上传前%3字节，读取%4字节，上传后%5字节）")
        .arg(prefix, path)
        .arg(read.sizeBefore)
        .arg(read.bytesRead)
        .arg(read.sizeAfter);
}

// The delete URL split at its last slash after the first character: the
// directory (with its slash) and the file name; both empty without one.
struct DeleteTarget
{
    QString directory;
    QString fileName;
};

DeleteTarget splitDeleteUrl(const QString& url)
{
    for (int k = url.size() - 1; k >= 1; --k) {
        if (url.at(k) == QLatin1Char('/'))
            return {url.left(k + 1), url.mid(k + 1)};
    }
    return {};
}

// ---------------------------------------------------------------------------
// FTP through the network access manager

// Qt decodes %0D%0A in an ftp URL and sends it inside its STOR command.
bool refuseUnsafeQtUrl(const QString& url)
{
    if (!urlCarriesControlCharacter(url))
        return false;
    CZarAvoApi::DoWriteLog(2, QStringLiteral("文件上传Ftp失败，地址含有控制字符，已拒绝!"));
    return true;
}

// The manager chooses its protocol from the scheme (file:// writes a local
// file, http:// sends a PUT): its FTP uploads take only ftp, whatever the
// case, in the text as given and as the manager will parse it. True when
// refused.
bool refuseNonFtpQtUrl(const QString& url)
{
    if (urlScheme(url) == QLatin1String("ftp") && QUrl(url, QUrl::TolerantMode).scheme() == QLatin1String("ftp"))
        return false;
    CZarAvoApi::DoWriteLog(2, QStringLiteral("文件上传Ftp失败，地址不是ftp地址，已拒绝!"));
    return true;
}

// Stores body (bytes or an open device) at url through the manager's FTP
// contract, without a time limit.
template <typename Body>
ManagerFtp::Outcome storeThroughManager(const QString& url, Body body)
{
    // Without an application object the manager's wait would never end: the
    // reply's network thread reports to an event loop that cannot run. Both
    // builds refuse alike.
    if (!QCoreApplication::instance())
        return {false, DOVED_NO_APPLICATION, ApplicationThread::NoApplicationText()};
    return ManagerFtp::Store(url, body);
}

void logQtUploadFailure(const ManagerFtp::Outcome& outcome)
{
    CZarAvoApi::DoWriteLog(2, QStringLiteral("文件上传Ftp失败(%1)：%2").arg(outcome.code).arg(outcome.text));
}

} // namespace

// ---------------------------------------------------------------------------
// libcurl read callbacks

size_t read_data_content(char* destination, size_t size, size_t count, void* userData)
{
    CBuffer* buffer = static_cast<CBuffer*>(userData);
    const size_t wanted = size * count;
    if (buffer->nLeft > wanted) {
        std::memcpy(destination, buffer->pData + buffer->nPos, wanted);
        buffer->nLeft -= wanted;
        buffer->nPos += static_cast<qint32>(wanted);
        return wanted;
    }
    if (buffer->nLeft == 0)
        return 0;
    const size_t rest = static_cast<size_t>(buffer->nLeft);
    std::memcpy(destination, buffer->pData + buffer->nPos, rest);
    buffer->nLeft = 0;
    buffer->nPos += static_cast<qint32>(rest);
    return rest;
}

size_t read_data(char* destination, size_t size, size_t count, void* userData)
{
    return std::fread(destination, size, count, static_cast<FILE*>(userData));
}

// ---------------------------------------------------------------------------
// HTTP file size and content

qint64 FileAccess::GetHttpFileSize(QString url, int timeout)
{
    logHttpFileStart(url);
    if (refuseNonHttpUrl(url))
        return 0;

    stNAMReply reply;
    if (!requestFile(reply, NAM_HEAD, url, timeout, AnswerLimit::kWithoutBuffer)) {
        recordHttpFileFailure(DOVED_TIMEOUT, QStringLiteral("获取网络文件大小失败，连接超时!"));
        return 0;
    }
    if (!answeredOk(reply)) {
        logHttpFileFailure(QStringLiteral("获取网络文件大小失败"), reply);
        return 0;
    }
    const qint64 size = reply.varContentLength.toLongLong();
    CZarAvoApi::DoWriteLog(6, QStringLiteral("获取网络文件大小成功，%1").arg(size));
    return size;
}

qint64 FileAccess::GetHttpFileContent(QString url, char* buffer, int size, int timeout)
{
    logHttpFileStart(url);
    if (refuseNonHttpUrl(url))
        return 0;
    if (!IsUsableBuffer(buffer, size)) {
        recordHttpFileFailure(DOVED_BUFFER_TOO_SMALL, QStringLiteral("获取网络文件，内存地址小于16!"));
        return 0;
    }

    stNAMReply reply;
    if (!requestFile(reply, NAM_GET, url, timeout, AnswerLimit::ForBuffer(size))) {
        recordHttpFileFailure(DOVED_TIMEOUT, QStringLiteral("获取网络文件失败，连接超时!"));
        return 0;
    }
    // Cancelled once it passed what the buffer could take.
    if (reply.bBodyOverLimit) {
        recordHttpFileFailure(DOVED_BUFFER_TOO_SMALL, QStringLiteral("获取网络文件失败，缓存太小!"));
        return 0;
    }
    if (!answeredOk(reply)) {
        logHttpFileFailure(QStringLiteral("获取网络文件失败"), reply);
        return 0;
    }
    // Strictly shorter than the buffer.
    const qint64 length = reply.baBody.size();
    if (length >= size) {
        recordHttpFileFailure(DOVED_BUFFER_TOO_SMALL, QStringLiteral("获取网络文件失败，缓存太小!"));
        return 0;
    }
    MoveBodyInto(reply, buffer);
    CZarAvoApi::DoWriteLog(6, QStringLiteral("获取网络文件成功"));
    return length;
}

// ---------------------------------------------------------------------------
// FTP through libcurl

int FileAccess::CurlUploadFtpFileContent(const char* user, const char* password, const char* data,
                                         int length, const char* url)
{
    if (!user || !password || !url)
        return 1;
    const CurlArguments arguments = decodeArguments(user, password, url);
    if (refuseNonFtpUrl(memoryUpload(), arguments.url) || refuseUnsafeArguments(memoryUpload(), arguments))
        return 1;
    // The callback reads length bytes from data: there must be that many.
    if (length < 0 || (!data && length > 0)) {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("上传内存失败，数据块无效(长度%1)!").arg(length));
        return 1;
    }

    const Easy handle = CurlTransfer::MakeHandle();
    if (!handle)
        return 1;
    CBuffer block;
    block.pData = data;
    block.nSize = length;
    block.nPos = 0;
    block.nLeft = static_cast<quint64>(length);
    CZarAvoApi::DoWriteLog(1, QStringLiteral("获取文件大小: %1").arg(length));

    if (!restrictToFtp(handle.get(), memoryUpload()))
        return 1;
    setTarget(handle.get(), gbkBytes(arguments.url), arguments);
    CurlTransfer::SetUploadSource(handle.get(), read_data_content, &block, static_cast<curl_off_t>(length));
    setUploadLimits(handle.get());
    return performAndReport(handle.get(), memoryUpload(), arguments.url);
}

int FileAccess::CurlUploadFtpFile(const char* user, const char* password, const char* localPath,
                                  const char* url)
{
    if (!user || !password || !url)
        return 1;
    const CurlArguments arguments = decodeArguments(user, password, url);
    // Both refusals come before the local file is opened.
    if (refuseNonFtpUrl(fileUpload(), arguments.url) || refuseUnsafeArguments(fileUpload(), arguments))
        return 1;

    const Easy handle = CurlTransfer::MakeHandle();
    if (!handle)
        return 1;
    if (!restrictToFtp(handle.get(), fileUpload()))
        return 1;
    const QString path = QString::fromUtf8(localPath);
    const OpenFile file = openLocalFile(path);
    const qint64 size = file ? fileSize(file.get()) : -1;
    if (size < 0) {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("上传失败，本地文件无法打开：%1").arg(path));
        return 1;
    }
    CZarAvoApi::DoWriteLog(1, QStringLiteral("获取文件大小: %1").arg(size));

    FileSource source;
    source.file = file.get();
    setTarget(handle.get(), gbkBytes(arguments.url), arguments);
    CurlTransfer::SetUploadSource(handle.get(), readCountingFile, &source, static_cast<curl_off_t>(size));
    setUploadLimits(handle.get());
    const CurlOutcome outcome = CurlTransfer::Perform(handle.get());
    const QString change = localFileChange(QStringLiteral("上传失败"), path,
                                           {size, source.bytesRead, currentFileSize(file.get())},
                                           outcome.result == CURLE_OK);
    return report(fileUpload(), arguments.url, outcome, change);
}

int FileAccess::CurlDeleteFtpFile(const char* user, const char* password, const char* url)
{
    if (!user || !password || !url)
        return 1;
    const CurlArguments arguments = decodeArguments(user, password, url);
    // The whole URL's scheme, not the directory part's.
    if (refuseNonFtpUrl(remoteDelete(), arguments.url) || refuseUnsafeArguments(remoteDelete(), arguments))
        return 1;

    // The command list outlives the handle: it is freed after the cleanup.
    List commands;
    const Easy handle = CurlTransfer::MakeHandle();
    if (!handle)
        return 1;
    if (!restrictToFtp(handle.get(), remoteDelete()))
        return 1;
    const DeleteTarget target = splitDeleteUrl(arguments.url);
    // Split for the log after the password is gone: in a URL without a path
    // ("ftp://user:password@host") the "file name" is the whole authority.
    const DeleteTarget logged = splitDeleteUrl(logUrl(arguments.url));
    CZarAvoApi::DoWriteLog(1, logged.directory);
    CZarAvoApi::DoWriteLog(1, logged.fileName);

    commands.reset(curl_slist_append(nullptr, gbkBytes(QStringLiteral("DELE ") + target.fileName).constData()));
    setTarget(handle.get(), gbkBytes(target.directory), arguments);
    curl_easy_setopt(handle.get(), CURLOPT_POSTQUOTE, commands.get());
    setLimits(handle.get());
    const curl_write_callback listingSink = discardListing;
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, listingSink);
    return performAndReport(handle.get(), remoteDelete(), arguments.url);
}

// ---------------------------------------------------------------------------
// FTP through the network access manager

int FileAccess::UploadFtpFileContent(const char* data, int length, const char* url)
{
    if (!url)
        return 1;
    const QString urlText = QString::fromUtf8(url);
    if (!data || length <= 0 || urlText.isEmpty())
        return 1;
    if (refuseNonFtpQtUrl(urlText) || refuseUnsafeQtUrl(urlText))
        return 1;

    const ManagerFtp::Outcome outcome = storeThroughManager(urlText, QByteArray(data, length));
    if (outcome.succeeded)
        return 0;
    CZarAvoApi::DoWriteLog(6, logUrl(urlText));
    logQtUploadFailure(outcome);
    return 1;
}

int FileAccess::UploadFtpFile(const char* localPath, const char* url)
{
    if (!url || !localPath)
        return 1;
    const QString urlText = QString::fromUtf8(url);
    const QString path = QString::fromUtf8(localPath);
    if (urlText.isEmpty() || path.isEmpty())
        return 1;
    // Both refusals come before the local file is looked at.
    if (refuseNonFtpQtUrl(urlText) || refuseUnsafeQtUrl(urlText))
        return 1;

    if (!QFile::exists(path)) {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("文件上传Ftp失败，本地文件不存在：%1").arg(path));
        return 1;
    }
    // The file outlives the store, which reads it as it sends: readAll()
    // would hold it all in memory and, in Qt 5, returns an empty array for
    // 2 GiB or more. A sequential file (a pipe, a device) has no size and
    // the manager would buffer all of it first.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.isSequential()) {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("文件上传Ftp失败，本地文件无法打开：%1").arg(path));
        return 1;
    }
    const qint64 size = file.size();

    const ManagerFtp::Outcome outcome = storeThroughManager(urlText, static_cast<QIODevice*>(&file));
    // The store read the file from its start: where it stopped is what it
    // read.
    const QString change = localFileChange(QStringLiteral("文件上传Ftp失败"), path, {size, file.pos(), file.size()},
                                           outcome.succeeded);
    file.close();
    if (outcome.succeeded && change.isEmpty())
        return 0;
    CZarAvoApi::DoWriteLog(6, logUrl(urlText));
    CZarAvoApi::DoWriteLog(6, path);
    if (!outcome.succeeded)
        logQtUploadFailure(outcome);
    if (!change.isEmpty())
        CZarAvoApi::DoWriteLog(2, change);
    return 1;
}

// ---------------------------------------------------------------------------
// GBK forms

QString FileAccess::ToSpecialEncoding(const QString& text)
{
    QTextCodec* codec = gbkCodec();
    if (!codec)
        return QStringLiteral("");
    const QByteArray bytes = codec->fromUnicode(text);
    if (bytes.isNull())
        return QString();
    return QString::fromLatin1(bytes.constData(), LengthUpToZero(bytes));
}

QString FileAccess::FromSpecialEncoding(const QString& text)
{
    QTextCodec* codec = gbkCodec();
    if (!codec)
        return QStringLiteral("");
    return codec->toUnicode(text.toLatin1());
}
