#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

// A real FTP server on 127.0.0.1 with its roots in a temporary folder, run
// by the test that needs it and stopped (and waited for) when it goes.
//
// Vsftpd: Debian's vsftpd (the build's DOVED_VSFTPD), unprivileged
// (run_as_launching_user). Only the anonymous login works that way, with
// full rights in anonymousRoot(). It keeps file names as raw bytes and ends
// a command line at a bare LF.
//
// Pyftpdlib: python3-pyftpdlib (tests/files/ftpserver.py) with the users
// "tester"/"secret" and "latin"/"??" (full rights in root()),
// "reader"/"read-only-pass" (list and read only, in readonlyRoot()),
// "spaced"/"Kx1 @:%Vw2" and "wide"/"Kx1龘Vw2" (full rights in root()) and
// anonymous (full rights in anonymousRoot()). It ends a command line only at CR LF.
//
// Pyftpdlib only, chosen before start(): a sink mode, in which stored files
// are not kept but counted and checksummed (sinkRecords()), for uploads of
// gigabytes; and a pause, in which the first store that has received a
// given number of bytes stops reading until the test resumes it, so that a
// test can act while an upload is certainly under way.
//
// Vsftpd only, chosen before start(): implicit TLS (ftps://), in which the
// control connection and every data connection are TLS from their first
// byte, with a server certificate of a private CA (TestCertificates), in
// TLS 1.2 (see writeTls12OnlyOpensslConfig).
class FtpServer
{
public:
    enum class Kind { Vsftpd, Pyftpdlib };

    // One store the sink received: its FTP path ("/big.bin"), its bytes and
    // their zlib crc32. Written when the data connection has closed, before
    // the server's 226 reply.
    struct SinkRecord
    {
        QString path;
        qint64 size = 0;
        quint32 crc32 = 0;
    };

    explicit FtpServer(Kind kind);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    // Before start(), pyftpdlib only.
    void keepNoStoredFiles() { m_sink = true; }
    void pauseStoreAfter(qint64 bytes)
    {
        m_sink = true;
        m_pauseAfter = bytes;
    }
    // Before start(), vsftpd only. The files are PEM; the anonymous login
    // and its data connections are refused without TLS. The start waits
    // for the banner over TLS, the certificate checked against ca for a
    // name it holds, so that another test's server on the port does not
    // pass for this one.
    struct Tls
    {
        QString certificate;
        QString privateKey;
        QString ca;
    };
    void useImplicitTls(const Tls& tls) { m_tls = tls; }
    bool usesTls() const { return !m_tls.certificate.isEmpty(); }

    // Starts the server and waits until it sends its banner.
    bool start();
    void stop();
    QString startError() const { return m_error; }

    Kind kind() const { return m_kind; }
    int port() const { return m_port; }
    QString name() const;

    // "ftp://127.0.0.1:<port>/" followed by path; "ftps://" with implicit
    // TLS; host in place of 127.0.0.1 when given.
    QString url(const QString& path, const QString& host = QString()) const;
    std::string urlUtf8(const std::string& path) const;

    // Where the logins land; for vsftpd root() is the anonymous root.
    QString root() const;
    QString anonymousRoot() const;
    QString readonlyRoot() const;

    // Every command line the server has read so far, in order ("PASS ..."
    // masked by pyftpdlib).
    QStringList commands() const;

    // Sink mode: the stores received so far, in order.
    std::vector<SinkRecord> sinkRecords() const;
    // Pause: true once the store is held; resumeStore() lets it go on.
    bool storePaused() const;
    void resumeStore();

private:
    bool startVsftpd();
    bool startPyftpdlib();
    bool waitForBanner();
    QByteArray readBanner(const QString& tlsPeerName, QString* tlsError);
    QString writeVsftpdConfig(int port) const;
    QString writeTls12OnlyOpensslConfig() const;
    QString bannerTag() const;

    Kind m_kind;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    qint64 m_pid = 0;
    int m_port = 0;
    QString m_error;
    bool m_sink = false;
    qint64 m_pauseAfter = -1;
    Tls m_tls;
};
