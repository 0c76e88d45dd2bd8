#include "ftpserver.h"

#include "serverprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <ftw.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// vsftpd forks a process per session: the server and its sessions get a
// process group of their own, so that stopping ends all of them. A server
// whose test process dies (a crash, a killed run) is told to end as well.
void detachChild()
{
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

int freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString launchingUser()
{
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
}

QString scriptPath()
{
    return QFileInfo(QString::fromUtf8(__FILE__)).absoluteDir().filePath(QStringLiteral("ftpserver.py"));
}

int removeEntry(const char* path, const struct stat*, int, FTW*)
{
    return ::remove(path);
}

// Removes a folder with everything below it, names taken as raw bytes:
// names that servers stored in GBK do not decode in the test's locale, and
// QDir cannot remove what it cannot name.
void removeTree(const QString& folder)
{
    ::nftw(QFile::encodeName(folder).constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool groupAlive(qint64 group)
{
    return ::kill(static_cast<pid_t>(-group), 0) == 0 || errno == EPERM;
}

QList<QSslCertificate> readCertificates(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QSslCertificate::fromData(file.readAll(), QSsl::Pem);
}

// A name the certificate is for: one of its DNS names, else one of its
// addresses, else its common name.
QString certifiedName(const QString& certificatePath)
{
    const QList<QSslCertificate> certificates = readCertificates(certificatePath);
    if (certificates.isEmpty())
        return QString();
    const auto names = certificates.first().subjectAlternativeNames();
    for (const QSsl::AlternativeNameEntryType type : {QSsl::DnsEntry, QSsl::IpAddressEntry}) {
        if (names.contains(type))
            return names.value(type);
    }
    return certificates.first().subjectInfo(QSslCertificate::CommonName).value(0);
}

} // namespace

FtpServer::FtpServer(Kind kind)
    : m_kind(kind)
    , m_dir(QDir::tempPath() + QStringLiteral("/doved-ftp-XXXXXX"))
{
}

FtpServer::~FtpServer()
{
    stop();
    if (m_dir.isValid())
        removeTree(m_dir.path());
}

QString FtpServer::name() const
{
    return m_kind == Kind::Vsftpd ? QStringLiteral("vsftpd") : QStringLiteral("pyftpdlib");
}

bool FtpServer::start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    if (usesTls() && m_kind != Kind::Vsftpd) {
        m_error = QStringLiteral("implicit TLS needs vsftpd");
        return false;
    }
    for (const QString& folder : {QStringLiteral("anonymous"), QStringLiteral("root"), QStringLiteral("readonly")})
        QDir(m_dir.path()).mkpath(folder);
    return m_kind == Kind::Vsftpd ? startVsftpd() : startPyftpdlib();
}

bool FtpServer::startVsftpd()
{
    // The port is only free when probed: a server that lost it to someone
    // else exits at once and gets another one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freeLoopbackPort();
        m_process = std::make_unique<ServerProcess>(detachChild);
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        if (usesTls()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("OPENSSL_CONF"), writeTls12OnlyOpensslConfig());
            m_process->setProcessEnvironment(environment);
        }
        m_process->start(QStringLiteral(DOVED_VSFTPD), {writeVsftpdConfig(m_port)});
        if (!m_process->waitForStarted(5000)) {
            m_error = QStringLiteral("vsftpd does not start: ") + m_process->errorString();
            m_process.reset();
            return false;
        }
        m_pid = m_process->processId();
        if (waitForBanner())
            return true;
        stop();
    }
    return false;
}

bool FtpServer::startPyftpdlib()
{
    m_process = std::make_unique<ServerProcess>(detachChild);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    const QDir dir(m_dir.path());
    QStringList arguments = {scriptPath(), QStringLiteral("--root"), root(), QStringLiteral("--readonly-root"),
                             readonlyRoot(), QStringLiteral("--anonymous-root"), anonymousRoot(),
                             QStringLiteral("--command-log"), dir.filePath(QStringLiteral("commands.log"))};
    if (m_sink)
        arguments << QStringLiteral("--sink-record") << dir.filePath(QStringLiteral("sink.jsonl"));
    if (m_pauseAfter >= 0)
        arguments << QStringLiteral("--pause-after") << QString::number(m_pauseAfter) << QStringLiteral("--pause-flag")
                  << dir.filePath(QStringLiteral("store.paused")) << QStringLiteral("--resume-flag")
                  << dir.filePath(QStringLiteral("store.resume"));
    m_process->start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!m_process->waitForStarted(5000)) {
        m_error = QStringLiteral("python3 does not start: ") + m_process->errorString();
        m_process.reset();
        return false;
    }
    m_pid = m_process->processId();
    m_port = ReadReportedPort(*m_process);
    if (m_port <= 0) {
        m_error = QStringLiteral("pyftpdlib did not report its port: ")
            + QString::fromLocal8Bit(m_process->readAllStandardError());
        stop();
        return false;
    }
    return waitForBanner();
}

QString FtpServer::bannerTag() const
{
    return QFileInfo(m_dir.path()).fileName();
}

QString FtpServer::writeVsftpdConfig(int port) const
{
    const QString user = launchingUser();
    const QString dir = m_dir.path();
    QStringList lines = {
        QStringLiteral("listen=YES"),
        QStringLiteral("listen_ipv6=NO"),
        QStringLiteral("listen_address=127.0.0.1"),
        QStringLiteral("listen_port=%1").arg(port),
        QStringLiteral("background=NO"),
        QStringLiteral("run_as_launching_user=YES"),
        QStringLiteral("ftp_username=") + user,
        QStringLiteral("nopriv_user=") + user,
        QStringLiteral("secure_chroot_dir=") + dir,
        // Without privileges there are no local logins and no sandbox.
        QStringLiteral("local_enable=NO"),
        QStringLiteral("seccomp_sandbox=NO"),
        QStringLiteral("isolate=NO"),
        QStringLiteral("isolate_network=NO"),
        QStringLiteral("anonymous_enable=YES"),
        QStringLiteral("anon_root=") + anonymousRoot(),
        QStringLiteral("write_enable=YES"),
        QStringLiteral("anon_upload_enable=YES"),
        QStringLiteral("anon_mkdir_write_enable=YES"),
        QStringLiteral("anon_other_write_enable=YES"),
        QStringLiteral("anon_umask=022"),
        // Passive data ports: any free one, so that servers of tests running
        // side by side never compete for a range.
        QStringLiteral("pasv_enable=YES"),
        QStringLiteral("pasv_address=127.0.0.1"),
        QStringLiteral("pasv_min_port=0"),
        QStringLiteral("pasv_max_port=0"),
        QStringLiteral("port_enable=NO"),
        // A banner of this server's own: another test's vsftpd that won the
        // probed port must not pass for this one.
        QStringLiteral("ftpd_banner=doved ") + bannerTag(),
        QStringLiteral("delay_failed_login=0"),
        QStringLiteral("dirmessage_enable=NO"),
        QStringLiteral("userlist_enable=NO"),
        QStringLiteral("tcp_wrappers=NO"),
        QStringLiteral("utf8_filesystem=NO"),
        QStringLiteral("syslog_enable=NO"),
        QStringLiteral("xferlog_enable=YES"),
        QStringLiteral("xferlog_std_format=NO"),
        QStringLiteral("log_ftp_protocol=YES"),
        QStringLiteral("vsftpd_log_file=") + dir + QStringLiteral("/commands.log"),
    };
    if (usesTls())
        lines << QStringList{
            QStringLiteral("ssl_enable=YES"),
            QStringLiteral("implicit_ssl=YES"),
            QStringLiteral("allow_anon_ssl=YES"),
            QStringLiteral("force_anon_logins_ssl=YES"),
            QStringLiteral("force_anon_data_ssl=YES"),
            // Whether libcurl resumes the control connection's TLS session
            // on a data connection depends on its version and the TLS
            // version; the tests are about certificates.
            QStringLiteral("require_ssl_reuse=NO"),
            QStringLiteral("rsa_cert_file=") + m_tls.certificate,
            QStringLiteral("rsa_private_key_file=") + m_tls.privateKey,
        };
    const QString path = dir + QStringLiteral("/vsftpd.conf");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    return path;
}

// The first reply line of a connection to the port; empty when none came.
// Over TLS the handshake comes first, with the certificate checked against
// the CA for tlsPeerName (a refusal's reasons go to *tlsError).
QByteArray FtpServer::readBanner(const QString& tlsPeerName, QString* tlsError)
{
    std::unique_ptr<QTcpSocket> socket;
    if (usesTls()) {
        auto secure = std::make_unique<QSslSocket>();
        QSslConfiguration configuration = secure->sslConfiguration();
        configuration.setCaCertificates(readCertificates(m_tls.ca));
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        secure->setSslConfiguration(configuration);
        secure->connectToHostEncrypted(QStringLiteral("127.0.0.1"), static_cast<quint16>(m_port), tlsPeerName);
        if (!secure->waitForEncrypted(5000)) {
            QStringList reasons{secure->errorString()};
            for (const QSslError& error : secure->sslHandshakeErrors())
                reasons << error.errorString();
            *tlsError = reasons.join(QStringLiteral("; "));
            return QByteArray();
        }
        socket = std::move(secure);
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
        if (!socket->waitForConnected(500))
            return QByteArray();
    }
    // The banner may have come with the end of the handshake and be read
    // already: waitForReadyRead only reports what comes after it.
    QByteArray banner = socket->readAll();
    while (!banner.contains('\n') && socket->waitForReadyRead(2000))
        banner += socket->readAll();
    return banner;
}

// vsftpd has no setting for the TLS versions past 1.0: its OpenSSL is held
// to TLS 1.2 through a configuration of its own. Over TLS 1.3 libcurl 7.88
// (Debian 12) loses uploads of more than about 100 KiB to vsftpd 3.0.3
// ("426 Failure reading network stream", curl's own tool alike, two runs in
// three; curl issues 6149 and 13556): it never reads what the server sends
// on the data connection after the handshake (session tickets), and a
// socket closed with bytes unread is reset, which discards what the server
// had not read yet. The certificate checks are the same in either version.
QString FtpServer::writeTls12OnlyOpensslConfig() const
{
    const QString path = m_dir.filePath(QStringLiteral("openssl.cnf"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write("openssl_conf = doved_init\n"
                   "[doved_init]\n"
                   "ssl_conf = doved_ssl\n"
                   "[doved_ssl]\n"
                   "system_default = doved_tls\n"
                   "[doved_tls]\n"
                   "MaxProtocol = TLSv1.2\n");
    return path;
}

bool FtpServer::waitForBanner()
{
    const QString tlsPeerName = usesTls() ? certifiedName(m_tls.certificate) : QString();
    QString tlsError;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // Nothing runs this thread's event loop meanwhile: without a wait
        // the process's state would never learn that it exited.
        if (m_process->waitForFinished(0) || m_process->state() != QProcess::Running) {
            m_error = name() + QStringLiteral(" exited: ") + QString::fromLocal8Bit(m_process->readAll())
                + QString::fromLocal8Bit(m_process->readAllStandardError());
            return false;
        }
        const QByteArray banner = readBanner(tlsPeerName, &tlsError);
        if (banner.startsWith("220") && (m_kind != Kind::Vsftpd || banner.contains(bannerTag().toLatin1())))
            return true;
        QThread::msleep(20);
    }
    m_error = name() + QStringLiteral(" sent no banner on port %1").arg(m_port);
    if (!tlsError.isEmpty())
        m_error += QStringLiteral(" (TLS for %1: %2)").arg(tlsPeerName, tlsError);
    return false;
}

void FtpServer::stop()
{
    if (!m_process)
        return;
    if (m_pid > 0)
        ::kill(static_cast<pid_t>(-m_pid), SIGTERM);
    else
        m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    // Sessions of vsftpd are not our children: wait until the group is gone.
    if (m_pid > 0) {
        QElapsedTimer waited;
        waited.start();
        while (groupAlive(m_pid) && waited.elapsed() < 5000)
            QThread::msleep(10);
        if (groupAlive(m_pid))
            ::kill(static_cast<pid_t>(-m_pid), SIGKILL);
    }
    m_process.reset();
    m_pid = 0;
}

QString FtpServer::url(const QString& path, const QString& host) const
{
    return QStringLiteral("%1://%2:%3/")
               .arg(usesTls() ? QStringLiteral("ftps") : QStringLiteral("ftp"),
                    host.isEmpty() ? QStringLiteral("127.0.0.1") : host)
               .arg(m_port)
        + path;
}

std::string FtpServer::urlUtf8(const std::string& path) const
{
    return url(QString::fromStdString(path)).toStdString();
}

QString FtpServer::root() const
{
    return m_kind == Kind::Vsftpd ? anonymousRoot() : m_dir.filePath(QStringLiteral("root"));
}

QString FtpServer::anonymousRoot() const
{
    return m_dir.filePath(QStringLiteral("anonymous"));
}

QString FtpServer::readonlyRoot() const
{
    return m_dir.filePath(QStringLiteral("readonly"));
}

QStringList FtpServer::commands() const
{
    QFile file(m_dir.filePath(QStringLiteral("commands.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // pyftpdlib: "127.0.0.1:port-[user] <- CMD"; vsftpd:
    // "... FTP command: Client "127.0.0.1", "CMD"".
    static const QRegularExpression pyftpdlibLine(QStringLiteral("\\] <- (.*)$"));
    static const QRegularExpression vsftpdLine(QStringLiteral("FTP command: Client \"[^\"]*\", \"(.*)\"$"));
    const QRegularExpression& shape = m_kind == Kind::Vsftpd ? vsftpdLine : pyftpdlibLine;
    QStringList result;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QRegularExpressionMatch match = shape.match(QString::fromUtf8(raw));
        if (match.hasMatch())
            result << match.captured(1);
    }
    return result;
}

std::vector<FtpServer::SinkRecord> FtpServer::sinkRecords() const
{
    std::vector<SinkRecord> records;
    QFile file(m_dir.filePath(QStringLiteral("sink.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.isEmpty())
            continue;
        SinkRecord record;
        record.path = entry.value(QStringLiteral("path")).toString();
        record.size = static_cast<qint64>(entry.value(QStringLiteral("size")).toDouble());
        record.crc32 = static_cast<quint32>(entry.value(QStringLiteral("crc32")).toDouble());
        records.push_back(record);
    }
    return records;
}

bool FtpServer::storePaused() const
{
    return QFileInfo::exists(m_dir.filePath(QStringLiteral("store.paused")));
}

void FtpServer::resumeStore()
{
    QFile flag(m_dir.filePath(QStringLiteral("store.resume")));
    flag.open(QIODevice::WriteOnly);
}
