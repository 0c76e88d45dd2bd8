#include "logfolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LogFolder {
namespace {

// The XDG rules ignore a relative $XDG_STATE_HOME.
bool isAbsolute(const QString& path)
{
    return path.startsWith(QLatin1Char('/'));
}

QString homeFolder(const QProcessEnvironment& environment)
{
    const QString home = environment.value(QStringLiteral("HOME"));
    if (isAbsolute(home))
        return home;
    // A service account started without HOME still has a home in passwd.
    const passwd* entry = getpwuid(getuid());
    if (entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return QFile::decodeName(entry->pw_dir);
    return QString();
}

QString stateFolder(const QProcessEnvironment& environment)
{
    const QString configured = environment.value(QStringLiteral("XDG_STATE_HOME"));
    if (isAbsolute(configured))
        return configured;
    const QString home = homeFolder(environment);
    return home.isEmpty() ? QString() : home + QStringLiteral("/.local/state");
}

// mkdir -p with mode 0700 for each folder it makes; folders that exist keep
// their mode.
bool makeFolders(const QByteArray& path)
{
    for (int slash = path.indexOf('/', 1); ; slash = path.indexOf('/', slash + 1)) {
        const QByteArray prefix = slash < 0 ? path : path.left(slash);
        if (!prefix.isEmpty() && mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash < 0)
            return true;
    }
}

} // namespace

QByteArray chooseFor(const QProcessEnvironment& environment)
{
    if (!environment.value(QStringLiteral("ZARAVO_LOG_DIR")).isEmpty())
        return QByteArray();
    const QString state = stateFolder(environment);
    if (state.isEmpty())
        return QByteArray();
    return QFile::encodeName(QDir::cleanPath(state + QStringLiteral("/dbtool")));
}

void applyToProcess()
{
    const QByteArray folder = chooseFor(QProcessEnvironment::systemEnvironment());
    if (folder.isEmpty())
        return;
    // When the folder cannot be made, the log library finds none and dbtool
    // runs without a log, rather than writing beside its executable.
    makeFolders(folder);
    setenv("ZARAVO_LOG_DIR", folder.constData(), 1);
}

} // namespace LogFolder
