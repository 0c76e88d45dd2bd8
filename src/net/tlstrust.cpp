#include "net/tlstrust.h"

#include "frame/zaravoapi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QNetworkRequest>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>

namespace {

struct ExtraTrust
{
    QList<QSslCertificate> certificates;
    // Qt's default configuration trusts the system store by loading its
    // roots on demand; a configuration given its own CA list loads none, so
    // that list has to carry the system roots itself.
    QList<QSslCertificate> systemCertificates;
    QByteArray pem;
};

// Read here rather than through QSslCertificate::fromPath, which takes the
// name for a pattern.
QList<QSslCertificate> readPemFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QSslCertificate::fromData(file.readAll(), QSsl::Pem);
}

// Every readable file of the folder, in name order: the PEM files among
// them give certificates, the others nothing.
QList<QSslCertificate> readPemFolder(const QString& folder)
{
    QList<QSslCertificate> certificates;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& file : files)
        certificates += readPemFile(file.filePath());
    return certificates;
}

void reportEmptySource(const char* variable, const QString& value)
{
    CZarAvoApi::DoWriteLog(2, QStringLiteral("%1（%2）中没有可读的PEM证书，未增加信任的CA证书")
                                  .arg(QLatin1String(variable), value));
}

QList<QSslCertificate> readEnvironment()
{
    QList<QSslCertificate> certificates;
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (!file.isEmpty()) {
        const QList<QSslCertificate> fromFile = readPemFile(file);
        if (fromFile.isEmpty())
            reportEmptySource("SSL_CERT_FILE", file);
        certificates += fromFile;
    }
    const QString folders = qEnvironmentVariable("SSL_CERT_DIR");
    for (const QString& folder : folders.split(QLatin1Char(':'))) {
        if (folder.isEmpty())
            continue;
        const QList<QSslCertificate> fromFolder = readPemFolder(folder);
        if (fromFolder.isEmpty())
            reportEmptySource("SSL_CERT_DIR", folder);
        certificates += fromFolder;
    }
    return certificates;
}

// Hashed CA folders hold each certificate twice (the file and its hash
// link); the PEM text and the CA list need it once.
QList<QSslCertificate> withoutRepeats(const QList<QSslCertificate>& certificates)
{
    QList<QSslCertificate> unique;
    QSet<QSslCertificate> seen;
    for (const QSslCertificate& certificate : certificates) {
        if (certificate.isNull() || seen.contains(certificate))
            continue;
        seen.insert(certificate);
        unique.append(certificate);
    }
    return unique;
}

ExtraTrust load()
{
    ExtraTrust trust;
    trust.certificates = withoutRepeats(readEnvironment());
    if (trust.certificates.isEmpty())
        return trust;
    trust.systemCertificates = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate& certificate : trust.certificates)
        trust.pem += certificate.toPem();
    CZarAvoApi::DoWriteLog(1, QStringLiteral("按SSL_CERT_FILE/SSL_CERT_DIR额外信任%1个CA证书")
                                  .arg(trust.certificates.size()));
    return trust;
}

// Loaded by the first caller; a second thread waits for it (a function's
// static is initialised once, under the compiler's own lock).
const ExtraTrust& extraTrust()
{
    static const ExtraTrust trust = load();
    return trust;
}

} // namespace

namespace TlsTrust {

void ApplyTo(QNetworkRequest& request)
{
    const ExtraTrust& trust = extraTrust();
    if (trust.certificates.isEmpty())
        return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = configuration.caCertificates();
    // An empty list is Qt's "the system store, loaded on demand".
    if (authorities.isEmpty())
        authorities = trust.systemCertificates;
    configuration.setCaCertificates(authorities + trust.certificates);
    request.setSslConfiguration(configuration);
}

const QByteArray& ExtraCaPem()
{
    return extraTrust().pem;
}

QByteArray CurlCaBlob(const char* defaultFile, const char* defaultFolder)
{
    const ExtraTrust& trust = extraTrust();
    if (trust.pem.isEmpty())
        return QByteArray();
    if (defaultFile) {
        QFile file(QFile::decodeName(defaultFile));
        if (file.open(QIODevice::ReadOnly))
            return file.readAll() + '\n' + trust.pem;
    }
    if (defaultFolder)
        return trust.pem;
    QByteArray blob;
    for (const QSslCertificate& certificate : trust.systemCertificates)
        blob += certificate.toPem();
    return blob + trust.pem;
}

const QByteArray& CurlDefaultCaBlob(CURL* handle)
{
    static const QByteArray blob = [handle] {
        char* folder = nullptr;
        char* bundle = nullptr;
#if LIBCURL_VERSION_NUM >= 0x075400 // 7.84.0: the default CA locations
        curl_easy_getinfo(handle, CURLINFO_CAPATH, &folder);
        curl_easy_getinfo(handle, CURLINFO_CAINFO, &bundle);
#else
        Q_UNUSED(handle);
#endif
        return CurlCaBlob(bundle, folder);
    }();
    return blob;
}

} // namespace TlsTrust
