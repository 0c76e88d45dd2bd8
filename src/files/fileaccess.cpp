#include "files/fileaccess.h"

#include "files/ftprules.h"
#include "files/managerftp.h"
#include "frame/applicationthread.h"
#include "frame/zaravoapi.h"
#include "net/publicdef.h"
#include "net/qtcompat.h"
#include "net/textsafety.h"
#include "net/urlscheme.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextCodec>
#include <QUrl>

namespace {

QTextCodec* gbkCodec()
{
    return QTextCodec::codecForName("gbk");
}

QString logUrl(const QString& url)
{
    return TextSafety::RemoveUrlPassword(url);
}

// Qt decodes %0D%0A in an ftp URL and sends it inside its STOR command.
bool refuseUnsafeQtUrl(const QString& url)
{
    if (!FtpRules::UrlCarriesControlCharacter(url))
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
    if (UrlScheme::Of(url) == QLatin1String("ftp") && QtCompat::TolerantUrl(url).scheme() == QLatin1String("ftp"))
        return false;
    CZarAvoApi::DoWriteLog(2, QStringLiteral("文件上传Ftp失败，地址不是ftp地址，已拒绝!"));
    return true;
}

// Stores body (bytes or an open device) at url through the manager's FTP
// contract, without a time limit.
template <typename Body>
ManagerFtp::Outcome storeThroughManager(const QString& url, Body body)
{
    // Without an application object no event loop can run: the wait would
    // return at once and the store would be abandoned. (The exported
    // functions run where one exists: ApplicationThread.)
    if (!QCoreApplication::instance())
        return {false, DOVED_NO_APPLICATION, ApplicationThread::NoApplicationText()};
    return ManagerFtp::Store(url, body);
}

// The store's text may quote the URL as Qt shows it (its password decoded)
// or the server's reply.
void logQtUploadFailure(const ManagerFtp::Outcome& outcome, const QString& url)
{
    TextSafety::PasswordMask passwords;
    passwords.AddUrl(url);
    CZarAvoApi::DoWriteLog(
        2, QStringLiteral("文件上传Ftp失败(%1)：%2").arg(outcome.code).arg(passwords.Apply(outcome.text)));
}

} // namespace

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
    logQtUploadFailure(outcome, urlText);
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
    const QString change = FtpRules::LocalFileChange(QStringLiteral("文件上传Ftp失败"), path, {size, file.pos(), file.size()},
                                           outcome.succeeded);
    file.close();
    if (outcome.succeeded && change.isEmpty())
        return 0;
    CZarAvoApi::DoWriteLog(6, logUrl(urlText));
    CZarAvoApi::DoWriteLog(6, path);
    if (!outcome.succeeded)
        logQtUploadFailure(outcome, urlText);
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
