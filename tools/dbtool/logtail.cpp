#include "logtail.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Where ZarAvo.so writes the library's log: <log folder>/<log name>.log, the
// folder being ZARAVO_LOG_DIR (which dbtool sets, LogFolder) or "logs" beside
// the log library loaded: the file ZARAVO_LIBRARY names, else the one beside
// the executable.
QString logPath()
{
    QString folder = qEnvironmentVariable("ZARAVO_LOG_DIR");
    if (folder.isEmpty()) {
        const QString named = qEnvironmentVariable("ZARAVO_LIBRARY");
        const QString libraryFolder = named.isEmpty() ? QCoreApplication::applicationDirPath()
                                                      : QFileInfo(named).absolutePath();
        folder = libraryFolder + QStringLiteral("/logs");
    }
    return folder + QStringLiteral("/DuVidEruZazuzariz.log");
}

qint64 sizeOf(const QString& path)
{
    return QFile(path).size();
}

} // namespace

LogTail::LogTail() : m_path(logPath()), m_start(sizeOf(m_path)) {}

QStringList LogTail::failureLines() const
{
    QFile log(m_path);
    if (!log.open(QIODevice::ReadOnly) || !log.seek(m_start))
        return {};
    // "<date> <time> [<log name>] [<level>] <text>", one line per call.
    static const QRegularExpression failureLine(QStringLiteral("^\\S+ \\S+ \\[[^\\]]*\\] \\[2\\] (.*)$"));
    QStringList texts;
    while (!log.atEnd()) {
        QString line = QString::fromUtf8(log.readLine());
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        const QRegularExpressionMatch match = failureLine.match(line);
        if (match.hasMatch())
            texts << match.captured(1);
    }
    return texts;
}

QString LogTail::recordedDetail(int code) const
{
    // The record's line: "错误码：<code>，StatusCode: <status>，<detail>".
    const QString start = QStringLiteral("错误码：%1，StatusCode: ").arg(code);
    QString detail;
    for (const QString& line : failureLines()) {
        if (!line.startsWith(start))
            continue;
        const int comma = line.indexOf(QStringLiteral("，"), start.size());
        if (comma >= 0)
            detail = line.mid(comma + 1);
    }
    return detail;
}
