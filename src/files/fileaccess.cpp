#include "files/fileaccess.h"

#include "frame/lasterror.h"
#include "frame/zaravoapi.h"
#include "net/netaccess.h"
#include "net/textsafety.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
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
// out: no body, no token, user input held back.
bool requestFile(stNAMReply& reply, NetAccessMode mode, const QString& url, int timeout)
{
    return NetAccess::Access(reply, mode, url, QJsonObject(), QString(), timeout, true);
}

bool answeredOk(const stNAMReply& reply)
{
    return reply.nError == 0 && reply.nHttpStatus == 200;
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
    recordHttpFileFailure(-2, QStringLiteral("获取网络文件大小，http地址非法!"));
    return true;
}

// ---------------------------------------------------------------------------
// FTP through libcurl

struct CurlEasyCleanup
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlListFree
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListFree>;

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

CurlEasy makeHandle()
{
    CurlEasy handle(curl_easy_init());
    if (!handle)
        CZarAvoApi::DoWriteLog(2, QStringLiteral("获取curl句柄失败!"));
    return handle;
}

QByteArray gbkBytes(const QString& text)
{
    return FileAccess::ToSpecialEncoding(text).toLatin1();
}

// The options every transfer starts with: where, and who.
void setTarget(CURL* handle, const QByteArray& url, const CurlArguments& arguments)
{
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    if (arguments.hasCredentials())
        curl_easy_setopt(handle, CURLOPT_USERPWD, arguments.credentials().constData());
}

void setUploadSource(CURL* handle, curl_read_callback read, void* source, long size)
{
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, read);
    curl_easy_setopt(handle, CURLOPT_READDATA, source);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE, size);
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

// Runs the transfer set up on the handle and logs its outcome; 0 success.
int performAndReport(CURL* handle, const CurlOperation& operation, const QString& url)
{
    const CURLcode result = curl_easy_perform(handle);
    long ftpCode = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &ftpCode);
    if (result != CURLE_OK) {
        CZarAvoApi::DoWriteLog(6, operation.failedWithUrl + logUrl(url));
        CZarAvoApi::DoWriteLog(2, operation.failedCodes.arg(ftpCode).arg(static_cast<int>(result)));
        return 1;
    }
    CZarAvoApi::DoWriteLog(6, operation.succeededWithUrl + logUrl(url));
    return 0;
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

long fileSize(FILE* file)
{
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    return size;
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

// What a finished (or abandoned) upload through the manager left behind.
struct QtUploadOutcome
{
    bool succeeded = false;
    int code = 0;
    QString text;
};

// Stores body at url and waits, without a time limit, until the manager's
// reply has finished. The reply is the manager's child and goes with it.
QtUploadOutcome putAndWait(const QString& url, const QByteArray& body)
{
    // Without an application object the wait would never end: the reply's
    // network thread reports to an event loop that cannot run.
    if (!QCoreApplication::instance())
        return {false, ResultCode::kNoApplication, QStringLiteral("没有Qt应用程序对象，无法发送请求!")};
    QNetworkAccessManager manager;
    const QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    QNetworkReply* reply = manager.put(request, body);
    QEventLoop loop;
    QObject::connect(reply, SIGNAL(finished()), &loop, SLOT(quit()));
    if (!reply->isFinished())
        loop.exec(QEventLoop::AllEvents);
    QtUploadOutcome outcome;
    // A loop that could not run (no application object) leaves the reply
    // unfinished with no error set: that is no success.
    outcome.succeeded = reply->isFinished() && reply->error() == QNetworkReply::NoError;
    outcome.code = static_cast<int>(reply->error());
    outcome.text = TextSafety::RemoveUrlPassword(reply->errorString());
    return outcome;
}

void logQtUploadFailure(const QtUploadOutcome& outcome)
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
    if (!requestFile(reply, NAM_HEAD, url, timeout)) {
        recordHttpFileFailure(-5, QStringLiteral("获取网络文件大小失败，连接超时!"));
        return 0;
    }
    if (!answeredOk(reply)) {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("获取网络文件大小失败，错误码：%1，StatusCode: %2")
                                      .arg(reply.nError)
                                      .arg(reply.nHttpStatus));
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
    if (!buffer || size < 16) {
        recordHttpFileFailure(-3, QStringLiteral("获取网络文件，内存地址小于16!"));
        return 0;
    }

    stNAMReply reply;
    if (!requestFile(reply, NAM_GET, url, timeout)) {
        recordHttpFileFailure(-5, QStringLiteral("获取网络文件失败，连接超时!"));
        return 0;
    }
    if (!answeredOk(reply)) {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("获取网络文件失败，错误码：%1，StatusCode: %2")
                                      .arg(reply.nError)
                                      .arg(reply.nHttpStatus));
        return 0;
    }
    // Strictly shorter than the buffer.
    const qint64 length = reply.baBody.size();
    if (length >= size) {
        recordHttpFileFailure(-3, QStringLiteral("获取网络文件失败，缓存太小!"));
        return 0;
    }
    std::memcpy(buffer, reply.baBody.constData(), static_cast<size_t>(length));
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
    if (refuseUnsafeArguments(memoryUpload(), arguments))
        return 1;
    // The callback reads length bytes from data: there must be that many.
    if (length < 0 || (!data && length > 0)) {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("上传内存失败，数据块无效(长度%1)!").arg(length));
        return 1;
    }

    const CurlEasy handle = makeHandle();
    if (!handle)
        return 1;
    CBuffer block;
    block.pData = data;
    block.nSize = length;
    block.nPos = 0;
    block.nLeft = static_cast<quint64>(length);
    CZarAvoApi::DoWriteLog(1, QStringLiteral("获取文件大小: %1").arg(length));

    setTarget(handle.get(), gbkBytes(arguments.url), arguments);
    setUploadSource(handle.get(), read_data_content, &block, static_cast<long>(length));
    setUploadLimits(handle.get());
    return performAndReport(handle.get(), memoryUpload(), arguments.url);
}

int FileAccess::CurlUploadFtpFile(const char* user, const char* password, const char* localPath,
                                  const char* url)
{
    if (!user || !password || !url)
        return 1;
    const CurlArguments arguments = decodeArguments(user, password, url);
    if (refuseUnsafeArguments(fileUpload(), arguments))
        return 1;

    const CurlEasy handle = makeHandle();
    if (!handle)
        return 1;
    const QString path = QString::fromUtf8(localPath);
    const OpenFile file = openLocalFile(path);
    if (!file) {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("上传失败，本地文件无法打开：%1").arg(path));
        return 1;
    }
    const long size = fileSize(file.get());
    CZarAvoApi::DoWriteLog(1, QStringLiteral("获取文件大小: %1").arg(size));

    setTarget(handle.get(), gbkBytes(arguments.url), arguments);
    setUploadSource(handle.get(), read_data, file.get(), size);
    setUploadLimits(handle.get());
    return performAndReport(handle.get(), fileUpload(), arguments.url);
}

int FileAccess::CurlDeleteFtpFile(const char* user, const char* password, const char* url)
{
    if (!user || !password || !url)
        return 1;
    const CurlArguments arguments = decodeArguments(user, password, url);
    if (refuseUnsafeArguments(remoteDelete(), arguments))
        return 1;

    // The command list outlives the handle: it is freed after the cleanup.
    CurlList commands;
    const CurlEasy handle = makeHandle();
    if (!handle)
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
    if (refuseUnsafeQtUrl(urlText))
        return 1;

    const QtUploadOutcome outcome = putAndWait(urlText, QByteArray(data, length));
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
    if (refuseUnsafeQtUrl(urlText))
        return 1;

    if (!QFile::exists(path)) {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("文件上传Ftp失败，本地文件不存在：%1").arg(path));
        return 1;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("文件上传Ftp失败，本地文件无法打开：%1").arg(path));
        return 1;
    }
    const QByteArray body = file.readAll();
    file.close();

    const QtUploadOutcome outcome = putAndWait(urlText, body);
    if (outcome.succeeded)
        return 0;
    CZarAvoApi::DoWriteLog(6, logUrl(urlText));
    CZarAvoApi::DoWriteLog(6, path);
    logQtUploadFailure(outcome);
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
    return QString::fromLatin1(bytes.constData(),
                               static_cast<int>(qstrnlen(bytes.constData(), static_cast<uint>(bytes.size()))));
}

QString FileAccess::FromSpecialEncoding(const QString& text)
{
    QTextCodec* codec = gbkCodec();
    if (!codec)
        return QStringLiteral("");
    return codec->toUnicode(text.toLatin1());
}
