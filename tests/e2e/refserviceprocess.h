#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

// The reference service binary, run on a free loopback port with the demo
// database in a temp folder of its own.
class RefServiceProcess
{
public:
    RefServiceProcess();
    ~RefServiceProcess();
    RefServiceProcess(const RefServiceProcess&) = delete;
    RefServiceProcess& operator=(const RefServiceProcess&) = delete;

    // Starts the service with extra command-line arguments and waits for its
    // "listening on 127.0.0.1:<port>" line. False with the reason in error.
    // Port 0 takes a free one; a service started again on the port it had
    // keeps the clients' address.
    bool start(const QString& binary, const QStringList& extraArguments, QString* error, int port = 0);
    // SIGTERM, then wait. The exit status, or -1 when it crashed or had to be
    // killed.
    int stop();

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    int port() const { return m_port; }
    std::string baseUrl() const;
    QString databasePath() const;
    // What the service wrote on stderr (one line per request) so far.
    QByteArray log();
    // Waits until the log holds needle; false after timeoutMs.
    bool waitForLog(const QByteArray& needle, int timeoutMs);

private:
    bool readPort(QString* error);

    QTemporaryDir m_folder;
    QProcess m_process;
    QByteArray m_log;
    int m_port = 0;
};
