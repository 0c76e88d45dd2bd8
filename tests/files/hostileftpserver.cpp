#include "hostileftpserver.h"

#include "serverprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <signal.h>
#include <sys/prctl.h>

namespace {

// A server whose test process dies is told to end as well.
void endWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

QString scriptPath()
{
    return QFileInfo(QString::fromUtf8(__FILE__)).absoluteDir().filePath(QStringLiteral("hostileftp.py"));
}

} // namespace

HostileFtpServer::HostileFtpServer(Options options)
    : m_options(std::move(options))
{
}

HostileFtpServer::~HostileFtpServer()
{
    stop();
}

bool HostileFtpServer::start()
{
    QStringList arguments = {scriptPath(), QStringLiteral("--event-log"), m_dir.filePath(QStringLiteral("events.log"))};
    if (!m_options.pasvAddress.isEmpty())
        arguments << QStringLiteral("--pasv-address") << m_options.pasvAddress;
    if (m_options.endlessBanner)
        arguments << QStringLiteral("--endless-banner");
    arguments << QStringLiteral("--quit-delay") << QString::number(m_options.quitDelay);
    m_process = std::make_unique<ServerProcess>(endWithParent);
    m_process->start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!m_process->waitForStarted(5000)) {
        m_error = QStringLiteral("python3 does not start: ") + m_process->errorString();
        m_process.reset();
        return false;
    }
    m_port = ReadReportedPort(*m_process);
    if (m_port <= 0) {
        m_error = QStringLiteral("the hostile server did not report its port: ")
            + QString::fromLocal8Bit(m_process->readAllStandardError());
        stop();
        return false;
    }
    return true;
}

void HostileFtpServer::stop()
{
    if (!m_process)
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
}

std::string HostileFtpServer::url(const std::string& path) const
{
    return "ftp://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

QStringList HostileFtpServer::events(const QString& kind) const
{
    QFile file(m_dir.filePath(QStringLiteral("events.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString prefix = kind + QLatin1Char(' ');
    QStringList result;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(prefix))
            result << line.mid(prefix.size());
    }
    return result;
}

QStringList HostileFtpServer::commands() const
{
    return events(QStringLiteral("command"));
}

QList<qint64> HostileFtpServer::stored() const
{
    QList<qint64> sizes;
    for (const QString& size : events(QStringLiteral("stored")))
        sizes << size.toLongLong();
    return sizes;
}

QStringList HostileFtpServer::trapConnections() const
{
    return events(QStringLiteral("trap"));
}
