#pragma once

#include <QString>
#include <QStringList>

// The lines the library writes to its log while one call runs, read back
// from the log library's file: the FTP functions record nothing, and an
// HTTP file function only logs a failed exchange, so their log lines are the
// only words on why a transfer failed.
class LogTail
{
public:
    // Marks the log's present end.
    LogTail();

    // The texts of the failure lines (level 2) written since, oldest first;
    // empty without a log library or a log.
    QStringList failureLines() const;

    // The detail of the last failure the library recorded under code since
    // (its record's log line: for a service's code, the service's message);
    // empty when none.
    QString recordedDetail(int code) const;

private:
    QString m_path;
    qint64 m_start = 0;
};
