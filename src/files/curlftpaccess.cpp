#include "files/curlftpaccess.h"

#include "files/curltransfer.h"
#include "files/fileaccess.h"
#include "files/ftprules.h"
#include "frame/zaravoapi.h"
#include "net/textsafety.h"
#include "net/tlstrust.h"
#include "net/urlscheme.h"


#include <curl/curl.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

QString logUrl(const QString& url)
{
    return TextSafety::RemoveUrlPassword(url);
}

using CurlTransfer::Easy;
using CurlTransfer::List;

struct FileClose
{
    void operator()(FILE* file) const { std::fclose(file); }
};
using OpenFile = std::unique_ptr<FILE, FileClose>;

// The texts one libcurl operation writes to the log; its failure lines are
// made from its name.
struct CurlOperation
{
    QString name;             // what a refusal or failure line calls the operation
    QString succeededWithUrl; // level 6, followed by the URL
};

const CurlOperation& memoryUpload()
{
    static const CurlOperation operation{QStringLiteral("上传内存失败"), QStringLiteral("上传内存成功: ")};
    return operation;
}

const CurlOperation& fileUpload()
{
    static const CurlOperation operation{QStringLiteral("上传失败"), QStringLiteral("上传成功: ")};
    return operation;
}

const CurlOperation& remoteDelete()
{
    static const CurlOperation operation{QStringLiteral("删除失败"), QStringLiteral("删除成功: ")};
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

    // Both passwords of the call, for the texts of libcurl and the server.
    TextSafety::PasswordMask passwords() const
    {
        TextSafety::PasswordMask mask;
        mask.AddPassword(password);
        mask.AddUrl(url);
        return mask;
    }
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
    if (FtpRules::UrlCarriesControlCharacter(arguments.url))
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
    const QString scheme = UrlScheme::Of(url);
    if (scheme == QLatin1String("ftp") || scheme == QLatin1String("ftps"))
        return false;
    CZarAvoApi::DoWriteLog(2, QStringLiteral("%1，地址不是ftp或ftps地址，已拒绝!").arg(operation.name));
    return true;
}

// What every operation refuses before it touches anything: a URL of another
// scheme first, then control characters in the caller's texts.
bool refuseArguments(const CurlOperation& operation, const CurlArguments& arguments)
{
    return refuseNonFtpUrl(operation, arguments.url) || refuseUnsafeArguments(operation, arguments);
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

// The CA certificates that SSL_CERT_FILE and SSL_CERT_DIR name, for ftps,
// beside libcurl's default trust; libcurl's defaults alone when they name
// none.
void trustExtraCas(CURL* handle)
{
#if LIBCURL_VERSION_NUM >= 0x074D00 // 7.77.0: CURLOPT_CAINFO_BLOB
    if (TlsTrust::ExtraCaPem().isEmpty())
        return;
    const QByteArray& blob = TlsTrust::CurlDefaultCaBlob(handle);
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
    if (UrlScheme::Of(arguments.url) == QLatin1String("ftps"))
        trustExtraCas(handle);
}

// The 30 s of a call cover the whole session, the QUIT that ends it
// included. CURLOPT_TIMEOUT covers the transfer only: libcurl sends QUIT
// when it closes the connection and waits for the answer for its response
// timeout (120 s), whatever CURLOPT_TIMEOUT says. So the connection closes
// at the transfer's end (CURLOPT_FORBID_REUSE), which puts the QUIT's wait
// inside the transfer, where libcurl asks the progress callback about once
// a second, and the callback ends the session at the call's deadline. The
// handle's cleanup then has no connection left to close.
constexpr std::chrono::seconds kWholeCall{30};

struct CallLimit
{
    const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kWholeCall;
    CurlTransfer::Replies replies;
};

int stopAtDeadline(void* limit, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return std::chrono::steady_clock::now() >= static_cast<const CallLimit*>(limit)->deadline ? 1 : 0;
}

void setLimits(CURL* handle, CallLimit& limit)
{
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(kWholeCall.count()));
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, stopAtDeadline);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &limit);
    CurlTransfer::WatchReplies(handle, &limit.replies);
}

void setUploadLimits(CURL* handle, CallLimit& limit)
{
    setLimits(handle, limit);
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

QString failedCodesLine(const CurlOperation& operation, const CurlArguments& arguments, const CurlOutcome& outcome)
{
    QString line = QStringLiteral("%1 ftp返回码%2 curl返回码%3")
                       .arg(operation.name, QString::number(outcome.ftpCode),
                            QString::number(static_cast<int>(outcome.result)));
    if (isTlsFailure(outcome.result) && !outcome.errorText.isEmpty())
        line += QStringLiteral("，") + arguments.passwords().Apply(outcome.errorText);
    return line;
}

// libcurl's own words on a failure that its codes line does not carry
// (a TLS failure's line has them already): what a person reading the log,
// or dbtool's failure line, needs to see why. Empty for none.
QString curlReasonLine(const CurlOperation& operation, const CurlArguments& arguments, const CurlOutcome& outcome)
{
    if (outcome.result == CURLE_OK || (isTlsFailure(outcome.result) && !outcome.errorText.isEmpty()))
        return QString();
    const QString words = outcome.errorText.isEmpty() ? QString::fromUtf8(curl_easy_strerror(outcome.result))
                                                      : arguments.passwords().Apply(outcome.errorText);
    return QStringLiteral("%1，curl：%2").arg(operation.name, words);
}

// Logs the outcome of a transfer; 0 success. A non-empty localChange (the
// level-2 line of a local file that changed while it was read) turns a
// transfer that libcurl finished into a failure.
int report(const CurlOperation& operation, const CurlArguments& arguments, const CurlOutcome& outcome,
           const QString& localChange = QString())
{
    const QString& url = arguments.url;
    if (outcome.result != CURLE_OK || !localChange.isEmpty()) {
        CZarAvoApi::DoWriteLog(6, operation.name + QStringLiteral(": ") + logUrl(url));
        if (outcome.result != CURLE_OK)
            CZarAvoApi::DoWriteLog(2, failedCodesLine(operation, arguments, outcome));
        if (const QString reason = curlReasonLine(operation, arguments, outcome); !reason.isEmpty())
            CZarAvoApi::DoWriteLog(2, reason);
        if (!localChange.isEmpty())
            CZarAvoApi::DoWriteLog(2, localChange);
        return 1;
    }
    CZarAvoApi::DoWriteLog(6, operation.succeededWithUrl + logUrl(url));
    return 0;
}

// Only the deadline stops a transfer through the callback: that is the
// time limit, reported as libcurl reports its own.
CurlOutcome performWithinLimit(CURL* handle, const CallLimit& limit)
{
    CurlOutcome outcome = CurlTransfer::Perform(handle, limit.replies);
    outcome.ftpCode = limit.replies.lastCode;
    if (outcome.result == CURLE_ABORTED_BY_CALLBACK)
        outcome.result = CURLE_OPERATION_TIMEDOUT;
    return outcome;
}

int performAndReport(CURL* handle, const CallLimit& limit, const CurlOperation& operation,
                     const CurlArguments& arguments)
{
    return report(operation, arguments, performWithinLimit(handle, limit));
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
// The transfers

int CurlFtpAccess::CurlUploadFtpFileContent(const char* user, const char* password, const char* data,
                                         int length, const char* url)
{
    if (!user || !password || !url)
        return 1;
    const CurlArguments arguments = decodeArguments(user, password, url);
    if (refuseArguments(memoryUpload(), arguments))
        return 1;
    // The callback reads length bytes from data: there must be that many.
    if (length < 0 || (!data && length > 0)) {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("上传内存失败，数据块无效(长度%1)!").arg(length));
        return 1;
    }

    CallLimit limit;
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
    setUploadLimits(handle.get(), limit);
    return performAndReport(handle.get(), limit, memoryUpload(), arguments);
}

int CurlFtpAccess::CurlUploadFtpFile(const char* user, const char* password, const char* localPath,
                                  const char* url)
{
    if (!user || !password || !url)
        return 1;
    const CurlArguments arguments = decodeArguments(user, password, url);
    // Both refusals come before the local file is opened.
    if (refuseArguments(fileUpload(), arguments))
        return 1;

    CallLimit limit;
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
    setUploadLimits(handle.get(), limit);
    const CurlOutcome outcome = performWithinLimit(handle.get(), limit);
    const QString change = FtpRules::LocalFileChange(QStringLiteral("上传失败"), path,
                                           {size, source.bytesRead, currentFileSize(file.get())},
                                           outcome.result == CURLE_OK);
    return report(fileUpload(), arguments, outcome, change);
}

int CurlFtpAccess::CurlDeleteFtpFile(const char* user, const char* password, const char* url)
{
    if (!user || !password || !url)
        return 1;
    const CurlArguments arguments = decodeArguments(user, password, url);
    // The whole URL's scheme, not the directory part's.
    if (refuseArguments(remoteDelete(), arguments))
        return 1;

    // The command list outlives the handle: it is freed after the cleanup.
    List commands;
    CallLimit limit;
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
    setLimits(handle.get(), limit);
    const curl_write_callback listingSink = discardListing;
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, listingSink);
    return performAndReport(handle.get(), limit, remoteDelete(), arguments);
}
