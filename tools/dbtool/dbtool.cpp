#include "dbtool.h"

#include "invocation.h"
#include "output.h"
#include "subcommand.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

QString descriptionOf(const SubcommandSpec& spec)
{
    QString description = text(spec.summary);
    if (spec.details)
        description += QLatin1Char('\n') + text(spec.details);
    return description;
}

// The subcommand's name stands in the usage line only: listed among its
// arguments it would be cut to the width of its options' names.
void describe(QCommandLineParser& parser, const SubcommandSpec& spec)
{
    parser.addHelpOption();
    parser.addVersionOption();
    parser.setApplicationDescription(descriptionOf(spec));
    for (const SubcommandSpec::Positional& positional : spec.positional) {
        if (positional.name)
            parser.addPositionalArgument(text(positional.name), text(positional.description),
                                         text(positional.syntax));
    }
    Settings::addOptions(parser, spec.options);
}

// Qt's usage line names the executable's path before the options; ours
// reads "dbtool <subcommand> [options] ...".
QString helpTextOf(const QCommandLineParser& parser, const SubcommandSpec& spec)
{
    QString help = parser.helpText();
    const QString qtUsage = QStringLiteral("Usage: ") + QCoreApplication::arguments().constFirst() +
                            QStringLiteral(" [options]");
    help.replace(qtUsage, QStringLiteral("Usage: dbtool ") + text(spec.name) + QStringLiteral(" [options]"));
    return help;
}

// The overview and every subcommand's help: the text the manual page is
// made from (help2man reads "<heading>:" lines as its sections, so each
// subcommand's headings name it).
QString helpOfEverySubcommand()
{
    QString help = SubcommandSpec::overview();
    for (const SubcommandSpec* spec : SubcommandSpec::all()) {
        QCommandLineParser parser;
        describe(parser, *spec);
        const QString name = text(spec->name);
        QString block = helpTextOf(parser, *spec);
        block.replace(block.indexOf(QLatin1Char('\n')), 1, QStringLiteral("\n\n")); // after the usage line
        block.prepend(QStringLiteral("  "));
        block.replace(QStringLiteral("\nOptions:\n"), QStringLiteral("\nOptions of ") + name + QStringLiteral(":\n"));
        block.replace(QStringLiteral("\nArguments:\n"), QStringLiteral("\nArguments of ") + name + QStringLiteral(":\n"));
        help += QStringLiteral("\nSubcommand ") + name + QStringLiteral(":\n") + block;
    }
    return help;
}

int printVersion()
{
    Output::text(QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion() +
                 QLatin1Char('\n'));
    return kExitSuccess;
}

int usageError(const QString& subcommand, const QString& message)
{
    Output::error(subcommand, message + QStringLiteral(" (see --help)"));
    return kExitUsage;
}

} // namespace

int DbTool::run(const QStringList& arguments)
{
    // Options may stand before the subcommand as well as after it, so the
    // subcommand is the first argument that is neither an option nor an
    // option's value, read with every option any subcommand takes. The
    // subcommand's own parser then reads the whole line again and reports
    // what does not belong to it.
    QCommandLineParser anySubcommand;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")});
    const QCommandLineOption helpAll(QStringLiteral("help-all"));
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    anySubcommand.addOptions({help, helpAll, version});
    Settings::addOptions(anySubcommand, kEveryOptionGroup);
    anySubcommand.parse(arguments);
    const QStringList positional = anySubcommand.positionalArguments();
    const QString first = positional.value(0);

    if (first == QLatin1String("help") && positional.size() > 1) // "dbtool help select"
        return run({arguments.first(), positional.at(1), QStringLiteral("--help")});
    if (first == QLatin1String("help") || (first.isEmpty() && anySubcommand.isSet(help))) {
        Output::text(SubcommandSpec::overview());
        return kExitSuccess;
    }
    if (first.isEmpty() && anySubcommand.isSet(helpAll)) {
        Output::text(helpOfEverySubcommand());
        return kExitSuccess;
    }
    if (first.isEmpty() && anySubcommand.isSet(version))
        return printVersion();
    if (first.isEmpty()) {
        Output::errorText(SubcommandSpec::overview());
        return kExitUsage;
    }
    const SubcommandSpec* spec = SubcommandSpec::find(first);
    if (!spec)
        return usageError(QString(), QStringLiteral("unknown subcommand '%1'").arg(first));
    return runSubcommand(*spec, arguments);
}

int DbTool::runSubcommand(const SubcommandSpec& spec, const QStringList& arguments)
{
    QCommandLineParser parser;
    describe(parser, spec);
    const QString name = text(spec.name);
    if (!parser.parse(arguments))
        return usageError(name, parser.errorText());
    // Qt's help option brings --help-all, for Qt's own options: dbtool has
    // none beyond the subcommand's, so both show its help and run nothing.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        Output::text(helpTextOf(parser, spec));
        return kExitSuccess;
    }
    if (parser.isSet(QStringLiteral("version")))
        return printVersion();

    Invocation invocation;
    invocation.spec = &spec;
    invocation.arguments = parser.positionalArguments().mid(1); // without the subcommand's name
    const int count = invocation.arguments.size();
    if (count < spec.minimumArguments || count > spec.maximumArguments)
        return usageError(name, QStringLiteral("wrong number of arguments"));
    QString problem;
    if (!invocation.settings.read(parser, spec.options, &problem))
        return usageError(name, problem);
    return spec.handler(invocation);
}
