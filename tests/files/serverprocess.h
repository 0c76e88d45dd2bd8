#pragma once

// A test server's child process, and the port line that the test servers'
// scripts print once they listen.

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QtGlobal>

// A process whose child runs inChild before the server's program starts
// (Qt 6 runs a modifier in the child; Qt 5 calls the virtual
// setupChildProcess).
class ServerProcess : public QProcess
{
public:
    explicit ServerProcess(void (*inChild)())
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        : m_inChild(inChild)
#endif
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        setChildProcessModifier(inChild);
#endif
    }

protected:
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    void setupChildProcess() override { m_inChild(); }

private:
    void (*const m_inChild)();
#endif
};

// The port that a started server prints on its first line, waited for up
// to 10 s; 0 when none came or the server ended first.
inline int ReadReportedPort(QProcess& process)
{
    QDeadlineTimer deadline(10000);
    while (!process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running)
        process.waitForReadyRead(100);
    return QString::fromLatin1(process.readLine()).trimmed().toInt();
}
