#include "dbtoolprocess.h"

namespace {

constexpr int kRunMs = 60000;

QString dbtoolBinary()
{
#ifdef DBTOOL_BIN
    return QStringLiteral(DBTOOL_BIN);
#else
    return QString();
#endif
}

} // namespace

QProcessEnvironment DbToolProcess::cleanEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys()) {
        if (name.startsWith(QLatin1String("DBTOOL_")))
            environment.remove(name);
    }
    // dbtool reads its arguments as UTF-8 whatever the locale, but Qt 6.8
    // warns on standard error under a locale that is not UTF-8 (a fresh root
    // login has none), which the tests read exactly.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
#if defined(DOVED_ADDRESS_SANITIZER) && QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6.4 can leave the data of a request's network thread behind when a
    // process ends right after the request (seen under load, one dbtool in a
    // few hundred; a host that goes on frees it, and 2,000 calls in one
    // process leave nothing). dbtool ends right after its call, so its leak
    // check at exit is off in the Qt 6 sanitizer build; the Qt 5 build checks
    // it, and the test processes themselves are checked in both.
    const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       sanitizer.isEmpty() ? QStringLiteral("detect_leaks=0") : sanitizer + QStringLiteral(":detect_leaks=0"));
#endif
    return environment;
}

DbToolProcess::Result DbToolProcess::run(const QStringList& arguments, const QProcessEnvironment& environment,
                                         const QByteArray& input)
{
    DbToolProcess process;
    process.start(arguments, environment, input);
    return process.finish();
}

void DbToolProcess::start(const QStringList& arguments, const QProcessEnvironment& environment,
                          const QByteArray& input)
{
    m_process.setProcessEnvironment(environment);
    m_process.start(dbtoolBinary(), arguments);
    if (m_process.waitForStarted()) {
        m_process.write(input);
        m_process.closeWriteChannel();
    }
}

DbToolProcess::Result DbToolProcess::finish()
{
    Result result;
    if (m_process.waitForFinished(kRunMs) && m_process.exitStatus() == QProcess::NormalExit)
        result.exitCode = m_process.exitCode();
    else {
        m_process.kill();
        m_process.waitForFinished();
    }
    result.out = m_process.readAllStandardOutput();
    result.err = m_process.readAllStandardError();
    return result;
}
