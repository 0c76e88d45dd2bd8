#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>

// The raw FTP server of tests/files/hostileftp.py on 127.0.0.1, run by the
// test that needs it and stopped when it goes: a store that it answers as a
// server would, with the misbehaviour chosen in Options.
class HostileFtpServer
{
public:
    struct Options
    {
        // Named in the PASV reply in place of 127.0.0.1; a trap listens
        // there on the port of the real data listener.
        QString pasvAddress;
        bool endlessBanner = false;
        // Seconds until QUIT is answered; negative: never.
        double quitDelay = 0;
    };

    explicit HostileFtpServer(Options options);
    ~HostileFtpServer();
    HostileFtpServer(const HostileFtpServer&) = delete;
    HostileFtpServer& operator=(const HostileFtpServer&) = delete;

    bool start();
    QString startError() const { return m_error; }

    // "ftp://127.0.0.1:<port>/" followed by path.
    std::string url(const std::string& path) const;

    // Command lines received, in order.
    QStringList commands() const;
    // The byte counts of the stores received, in order.
    QList<qint64> stored() const;
    // Peers that connected to the trap ("127.0.0.1:40000").
    QStringList trapConnections() const;

private:
    QStringList events(const QString& kind) const;
    void stop();

    Options m_options;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    QString m_error;
};
