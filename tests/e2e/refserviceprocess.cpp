/*
 * Runs the service as a child process and learns its port from the first line it prints on stdout.
 * start() launches the binary and hands over to readPort(), and baseUrl() is of use only after
 * that has succeeded. Stdout carries the port line while stderr is gathered as the log, so the
 * code switches QProcess's read channel to the one it waits on. The database lies in the temp
 * folder, which lives as long as the object, so a second start() finds the same file.
 */
#include "refserviceprocess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

namespace {

constexpr int kStartMs = 10000;
constexpr int kStopMs = 10000;

} // namespace

RefServiceProcess::RefServiceProcess() : m_folder(QDir::tempPath() + QStringLiteral("/doved-e2e-XXXXXX")) {}

// The process must end before the members go: the QTemporaryDir deletes its folder, database
// included, when it is destroyed.
RefServiceProcess::~RefServiceProcess()
{
    if (isRunning())
        stop();
}

bool RefServiceProcess::start(const QString& binary, const QStringList& extraArguments, QString* error, int port)
{
    if (!m_folder.isValid()) {
        *error = QStringLiteral("no temp folder: ") + m_folder.errorString();
        return false;
    }
    QStringList arguments{QStringLiteral("--port"), QString::number(port), QStringLiteral("--database"), databasePath()};
    m_process.setProgram(binary);
    m_process.setArguments(arguments + extraArguments);
    m_process.setWorkingDirectory(m_folder.path());
    m_process.start();
    if (!m_process.waitForStarted(kStartMs)) {
        *error = QStringLiteral("cannot start %1: %2").arg(binary, m_process.errorString());
        return false;
    }
    return readPort(error);
}

bool RefServiceProcess::readPort(QString* error)
{
    const QRegularExpression listening(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$"));
    QDeadlineTimer deadline(kStartMs);
    m_process.setReadChannel(QProcess::StandardOutput);
    while (!m_process.canReadLine()) {
        // One deadline covers all rounds, so output without a line end cannot stretch the wait.
        // The wait also fails early when the service exits.
        if (deadline.hasExpired() || !m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            *error = QStringLiteral("no \"listening on\" line; the service wrote: ") +
                     QString::fromUtf8(log());
            return false;
        }
    }
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    const QRegularExpressionMatch match = listening.match(line);
    if (!match.hasMatch()) {
        *error = QStringLiteral("unexpected first line: ") + line;
        return false;
    }
    m_port = match.captured(1).toInt();
    return true;
}

int RefServiceProcess::stop()
{
    if (!isRunning())
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    m_process.terminate(); // SIGTERM
    if (!m_process.waitForFinished(kStopMs)) {
        m_process.kill();
        m_process.waitForFinished(kStopMs);
        return -1;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

std::string RefServiceProcess::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

QString RefServiceProcess::databasePath() const
{
    return m_folder.filePath(QStringLiteral("demo.sqlite"));
}

// Reading drains QProcess's buffer, so the text is added to m_log and earlier lines can still be
// found.
QByteArray RefServiceProcess::log()
{
    m_log += m_process.readAllStandardError();
    return m_log;
}

bool RefServiceProcess::waitForLog(const QByteArray& needle, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    m_process.setReadChannel(QProcess::StandardError);
    while (!log().contains(needle)) {
        if (deadline.hasExpired() || !m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
    }
    // Switched back for readPort(), and the log is read once more because text may have arrived
    // with the last wait.
    m_process.setReadChannel(QProcess::StandardOutput);
    return log().contains(needle);
}
