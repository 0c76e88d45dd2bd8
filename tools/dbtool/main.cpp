// dbtool: every exported function of dovEdIdeZerOrurovazo.so.1 as a
// subcommand. `dbtool --help` lists them, `dbtool <subcommand> --help`
// explains one.
#include "answercopy.h"
#include "dbtool.h"
#include "logfolder.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QStringList>

int main(int argc, char** argv)
{
    // The library runs its requests in local event loops on this thread.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dbtool"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DOVED_VERSION));
    LogFolder::applyToProcess();

    // The library also sends every answer to Qt's debug output; dbtool prints
    // answers itself, and reads the copy only for a refusal's message.
    // QT_LOGGING_RULES can switch the copy back on.
    QLoggingCategory::setFilterRules(QStringLiteral("dovEdIdeZerOrurovazo.answer.debug=false"));
    AnswerCopy::install();

    // Arguments are read as UTF-8 whatever the locale says: bodies, names and
    // URLs go to the library as UTF-8, and a C locale must not turn Chinese
    // text into question marks.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    return DbTool::run(arguments);
}
