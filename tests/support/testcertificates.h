/*
 * Makes certificates by running openssl in a temporary folder, where file names follow from the
 * names the caller gives. `makeCa` has to succeed before `makeServer` is called with that CA,
 * because signing reads the CA's certificate and key from the folder. Both block in `openssl`,
 * which turns a failed start, a timeout or a bad exit into false and an error text. The path
 * getters only compose names and do not check that a file exists.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A private CA and server certificates of it, made at test time with the
// openssl command line in a temporary folder that goes with the object.
class TestCertificates
{
public:
    struct Server
    {
        QString certificate; // PEM
        QString privateKey;  // PEM, not encrypted
    };

    TestCertificates();

    // A CA of its own under that name: caPath(name) is its certificate.
    bool makeCa(const QString& name);
    // A server certificate of the CA for the subject alternative names
    // given in openssl's form ("DNS:localhost,IP:127.0.0.1").
    bool makeServer(const QString& ca, const QString& name, const QString& alternativeNames);

    QString caPath(const QString& name) const;
    Server server(const QString& name) const;
    QString folder() const { return m_folder.path(); }
    // What the last failed openssl run said.
    QString error() const { return m_error; }

private:
    // Applies to each wait by itself: for the start, for the end, and for the end after a kill.
    static constexpr int kOpensslMs = 30000;

    bool openssl(const QStringList& arguments);
    QString path(const QString& file) const { return m_folder.filePath(file); }

    QTemporaryDir m_folder;
    // A later success does not clear it, so it is meaningful only right after a call returned
    // false.
    QString m_error;
};

inline TestCertificates::TestCertificates() : m_folder(QDir::tempPath() + QStringLiteral("/doved-tls-XXXXXX")) {}

inline bool TestCertificates::openssl(const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(m_folder.path());
    // Puts openssl's error output into the same stream as its normal output, so that one `readAll`
    // gets both for the message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    const bool finished = process.waitForStarted(kOpensslMs) && process.waitForFinished(kOpensslMs);
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    // After a timeout the process is still running. It is ended first, so that what it printed can
    // be collected below.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kOpensslMs);
    }
    // The three texts go in with one `arg` call, so a percent sign in an argument or in the output
    // is not taken for a placeholder.
    m_error = QStringLiteral("openssl %1: %2 %3")
                  .arg(arguments.join(QLatin1Char(' ')), process.errorString(), QString::fromLocal8Bit(process.readAll()));
    return false;
}

inline bool TestCertificates::makeCa(const QString& name)
{
    // -nodes leaves the key unencrypted, so openssl asks for no passphrase. The name goes into
    // both the subject and the file names, so it should hold no slash. "root" gives root-ca.key
    // and root-ca.pem.
    return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                    QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
                    QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"), QStringLiteral("-keyout"),
                    path(name + QStringLiteral("-ca.key")), QStringLiteral("-out"), caPath(name)});
}

inline bool TestCertificates::makeServer(const QString& ca, const QString& name, const QString& alternativeNames)
{
    // Signing a request with `openssl x509` does not take over the request's extensions by
    // default, so the alternative names are supplied in this file at the signing step.
    const QString extensions = path(name + QStringLiteral(".ext"));
    QFile file(extensions);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
                          .arg(alternativeNames)
                          .toUtf8())
            < 0) {
        m_error = QStringLiteral("cannot write ") + extensions;
        return false;
    }
    // Flushes the text to disk before openssl reads it.
    file.close();
    const Server made = server(name);
    const QString request = path(name + QStringLiteral(".csr"));
    // The first run makes the key and the request, the second signs the request with the CA's key.
    // If the first fails, the second is skipped and `m_error` keeps the first one's output. For
    // the name "good" the folder ends up with good.ext, good.key, good.csr and good.pem.
    return openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                    QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-keyout"), made.privateKey,
                    QStringLiteral("-out"), request})
        && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request, QStringLiteral("-CA"),
                    caPath(ca), QStringLiteral("-CAkey"), path(ca + QStringLiteral("-ca.key")),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-extfile"), extensions, QStringLiteral("-out"), made.certificate});
}

inline QString TestCertificates::caPath(const QString& name) const
{
    // The "-ca" part keeps a CA and a server of the same name apart: x-ca.pem and x.pem.
    return path(name + QStringLiteral("-ca.pem"));
}

inline TestCertificates::Server TestCertificates::server(const QString& name) const
{
    return {path(name + QStringLiteral(".pem")), path(name + QStringLiteral(".key"))};
}
