/*
 * Reads the log file anew on each call, so a test sees what has been written up to then. `lines`
 * parses it into level and text and serves `texts` and `find`, while `all` returns the file
 * unparsed. A file that cannot be opened reads as an empty log.
 */
#include "testlog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace TestLog {

QString directory()
{
    return QString::fromLocal8Bit(qgetenv("ZARAVO_LOG_DIR"));
}

std::vector<Line> lines()
{
    std::vector<Line> result;
    QFile file(QDir(directory()).filePath(QStringLiteral("DuVidEruZazuzariz.log")));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // "a b [c] [-1] some text" gives level -1 and "some text". Lines of another form are dropped,
    // so indexes count parsed lines, not lines of the file.
    static const QRegularExpression shape(QStringLiteral("^\\S+ \\S+ \\[[^\\]]*\\] \\[(-?\\d+)\\] (.*)$"));
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QRegularExpressionMatch match = shape.match(QString::fromUtf8(raw));
        if (match.hasMatch())
            result.push_back({match.captured(1).toInt(), match.captured(2)});
    }
    return result;
}

QStringList texts(int level)
{
    QStringList result;
    for (const Line& line : lines()) {
        // Level 0 stands for no filter, so lines of level 0 cannot be asked for alone.
        if (level == 0 || line.level == level)
            result << line.text;
    }
    return result;
}

int find(const QString& needle, int from)
{
    const std::vector<Line> all = lines();
    // To go on after a hit, pass its index plus one; `from` must not be negative.
    for (int i = from; i < static_cast<int>(all.size()); ++i) {
        if (all[static_cast<size_t>(i)].text.contains(needle))
            return i;
    }
    return -1;
}

bool contains(const QString& needle)
{
    return find(needle) >= 0;
}

QString all()
{
    QFile file(QDir(directory()).filePath(QStringLiteral("DuVidEruZazuzariz.log")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace TestLog
