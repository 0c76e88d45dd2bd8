/*
 * Turns the program's arguments into ServiceSettings, or into a printed message and an exit code.
 * The settings passed in already hold the defaults, and an option that is not given leaves its
 * field as it was. Parsing goes from the general to the particular: syntax, then help and version,
 * then stray arguments and options that conflict, then the numbers, and last the copying into the
 * settings. Mistakes go to stderr with exit code 2, while help and version go to stdout with exit
 * code 0.
 */
#include "commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include "servicecode.h"

#include <cstdio>
#include <limits>

namespace {

void printError(const QString& text)
{
    // The temporary from toLocal8Bit() lives until fprintf returns, so the pointer stays valid for
    // the call.
    std::fprintf(stderr, "refservice: %s\n", text.toLocal8Bit().constData());
}

// A whole number in [minimum, maximum], or an error printed.
bool readNumber(const QCommandLineParser& parser, const QCommandLineOption& option, qlonglong minimum,
                qlonglong maximum, qlonglong* value)
{
    // An option not given is no mistake: *value keeps what the caller put there, which is the
    // current setting.
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    // toLongLong clears ok for text that is no decimal number and for one too large for the type,
    // so "12x" and a number of thirty digits both end in the message below.
    const qlonglong number = parser.value(option).toLongLong(&ok);
    if (!ok || number < minimum || number > maximum) {
        // The user's text is filled in last, because a later arg() would replace a marker such as
        // "%2" typed inside it.
        printError(QStringLiteral("--%1 takes a whole number from %2 to %3, not \"%4\"")
                       .arg(option.names().constFirst())
                       .arg(minimum)
                       .arg(maximum)
                       .arg(parser.value(option)));
        return false;
    }
    *value = number;
    return true;
}

// The codes of the answers, from the service's own table: the manual page
// (made from --help, in English: help2man reads the help in the C locale)
// lists them as the service sends them.
QString serviceCodesHelp()
{
    QString text = QStringLiteral("\nService codes:\n");
    // The width of -4 pads the number on the right to four places, so the meanings line up: a
    // one-digit code is followed by three blanks of padding and then the two of the pattern.
    for (const ServiceCodeEntry& entry : serviceCodes())
        text += QStringLiteral("  %1  %2\n").arg(serviceCodeNumber(entry.code), -4).arg(QString::fromUtf8(entry.meaning));
    text += QStringLiteral(
        "\nEvery answer is a JSON object with \"code\" and \"message\": the message is the code's\n"
        "text as the client library shows it (in Chinese), then \": \" and the detail of the case.\n"
        "Failures come with HTTP status 200; an unknown path gets 404, a body past --max-body 413.\n");
    return text;
}

} // namespace

namespace CommandLine {

Result parse(const QStringList& arguments, ServiceSettings* settings, int* exitCode)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reference database service: answers the HTTP/JSON paths of the client library from SQLite databases.\n"
        "Prints \"listening on <address>:<port>\" as its first line, then one line per request on stderr.\n"
        "Stops cleanly on SIGTERM or SIGINT."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    // The current address is given as the option's default value, so value(listen) returns it when
    // the option is absent and can be read further down without isSet().
    const QCommandLineOption listen(QStringLiteral("listen"),
        QStringLiteral("Address to listen on (default 127.0.0.1)."), QStringLiteral("address"),
        QString::fromStdString(settings->listenAddress));
    const QCommandLineOption port(QStringLiteral("port"),
        QStringLiteral("Port (default 8089); 0 takes a free port."), QStringLiteral("n"),
        QString::number(settings->port));
    const QCommandLineOption database(QStringLiteral("database"),
        QStringLiteral("SQLite file of the demo service, created and filled when it has no tables "
                       "(default refservice-demo.sqlite in the working directory)."),
        QStringLiteral("file"));
    const QCommandLineOption services(QStringLiteral("services"),
        QStringLiteral("JSON file of services (ids, database files, client types, procedures) "
                       "in place of the demo service."),
        QStringLiteral("config.json"));
    const QCommandLineOption lifetime(QStringLiteral("token-lifetime"),
        QStringLiteral("Seconds a login token stays valid (default 3600)."), QStringLiteral("seconds"));
    const QCommandLineOption maxBody(QStringLiteral("max-body"),
        QStringLiteral("Largest request body in bytes (default 1048576); larger ones get HTTP 413."),
        QStringLiteral("bytes"));
    const QCommandLineOption statementTimeout(QStringLiteral("statement-timeout-ms"),
        QStringLiteral("Time limit of the statements of one request, and of waiting for a lock "
                       "(default 5000)."),
        QStringLiteral("ms"));
    const QCommandLineOption delay(QStringLiteral("delay-ms"),
        QStringLiteral("Wait before each database operation, for progress-window demos (default 0)."),
        QStringLiteral("ms"));
    const QCommandLineOption maxAnswer(QStringLiteral("max-answer"),
        QStringLiteral("Most bytes of rows gathered for one answer, counted as the answer writes them "
                       "(default %1); past it the answer is service code 1017.")
            .arg(ServiceLimits::kDefaultMaxAnswerBytes),
        QStringLiteral("bytes"));
    const QCommandLineOption sqliteMaxLength(QStringLiteral("sqlite-max-length"),
        QStringLiteral("SQLite's length limit on every connection: the longest text, BLOB or row "
                       "(default %1, from %2 to %3).")
            .arg(ServiceLimits::kDefaultSqliteMaxLength)
            .arg(ServiceLimits::kLeastSqliteMaxLength)
            .arg(ServiceLimits::kMostSqliteMaxLength),
        QStringLiteral("bytes"));
    const QCommandLineOption tlsCert(QStringLiteral("tls-cert"),
        QStringLiteral("PEM file of the server certificate (and its chain): serve HTTPS instead of HTTP. "
                       "Needs --tls-key."),
        QStringLiteral("pem"));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"),
        QStringLiteral("PEM file of the certificate's private key (not encrypted)."), QStringLiteral("pem"));
    // The parser knows only the options handed to it, so a new option must be added here too, or
    // giving it ends as an unknown option.
    parser.addOptions({listen, port, database, services, lifetime, maxBody, statementTimeout, delay, maxAnswer,
                       sqliteMaxLength, tlsCert, tlsKey});

    // parse() is used and not process(), which would print and end the program by itself; the
    // caller gets a Result and decides how to end.
    if (!parser.parse(arguments)) {
        printError(parser.errorText());
        *exitCode = 2;
        return Result::Error;
    }
    // Checked before the remaining rules, so "--help" works even beside a stray argument or a lone
    // --tls-cert; an unknown option has already failed above. The help-all option is looked up by
    // name because addHelpOption() returns only the plain help option.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // helpText() only returns the text, where showHelp() would end the program before the
        // service codes could be added.
        std::fputs((parser.helpText() + serviceCodesHelp()).toLocal8Bit().constData(), stdout);
        *exitCode = 0;
        return Result::Exit;
    }
    if (parser.isSet(version)) {
        std::printf("refservice %s\n", QCoreApplication::applicationVersion().toLocal8Bit().constData());
        *exitCode = 0;
        return Result::Exit;
    }
    if (!parser.positionalArguments().isEmpty()) {
        printError(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().constFirst()));
        *exitCode = 2;
        return Result::Error;
    }
    // The pair is refused, not ranked, so that a given --database is never silently ignored.
    if (parser.isSet(database) && parser.isSet(services)) {
        printError(QStringLiteral("--database names the demo service's file; with --services each service "
                                  "names its own"));
        *exitCode = 2;
        return Result::Error;
    }

    // The two flags differ when exactly one option is given; both or neither pass.
    if (parser.isSet(tlsCert) != parser.isSet(tlsKey)) {
        printError(QStringLiteral("--tls-cert and --tls-key go together"));
        *exitCode = 2;
        return Result::Error;
    }

    // Upper bound for the values kept in an int. Held as qlonglong, it lets 2147483648 be read in
    // full and refused, where an int would already have overflowed.
    const qlonglong intMax = std::numeric_limits<int>::max();
    // The numbers are read into locals that start from the current settings, so one bad number
    // leaves the settings unchanged, even when the options before it were good.
    qlonglong portNumber = settings->port;
    qlonglong lifetimeSeconds = settings->tokenLifetimeSeconds;
    qlonglong maxBodyBytes = static_cast<qlonglong>(settings->maxBodyBytes);
    qlonglong timeoutMs = settings->statementTimeoutMs;
    qlonglong delayMs = settings->delayMs;
    qlonglong maxAnswerBytes = static_cast<qlonglong>(settings->maxAnswerBytes);
    qlonglong maxLength = settings->sqliteMaxLength;
    // The && stops at the first bad number, so one run reports one mistake. The least value
    // differs by meaning: port 0 asks for a free port and delay 0 means no pause, while a
    // lifetime, a size or a timeout must be at least 1.
    const bool numbersRead = readNumber(parser, port, 0, 65535, &portNumber)
        && readNumber(parser, lifetime, 1, intMax, &lifetimeSeconds)
        && readNumber(parser, maxBody, 1, std::numeric_limits<qlonglong>::max(), &maxBodyBytes)
        && readNumber(parser, statementTimeout, 1, intMax, &timeoutMs)
        && readNumber(parser, delay, 0, intMax, &delayMs)
        && readNumber(parser, maxAnswer, 1, std::numeric_limits<qlonglong>::max(), &maxAnswerBytes)
        && readNumber(parser, sqliteMaxLength, ServiceLimits::kLeastSqliteMaxLength,
                      ServiceLimits::kMostSqliteMaxLength, &maxLength);
    if (!numbersRead) {
        *exitCode = 2;
        return Result::Error;
    }
    settings->listenAddress = parser.value(listen).toStdString();
    // Reached by --listen "", which the parser accepts as a value.
    if (settings->listenAddress.empty()) {
        printError(QStringLiteral("--listen needs an address"));
        *exitCode = 2;
        return Result::Error;
    }
    settings->port = static_cast<int>(portNumber);
    // The path is replaced only when the option was given, so the preset one survives otherwise.
    // encodeName() gives the bytes in the encoding the system uses for file names, which the text
    // encoding of messages need not match.
    if (parser.isSet(database))
        settings->databasePath = QFile::encodeName(parser.value(database)).toStdString();
    // Asking for the certificate alone is enough, since the check above has made sure that the key
    // came with it.
    if (parser.isSet(tlsCert)) {
        settings->tlsCertificate = QFile::encodeName(parser.value(tlsCert)).toStdString();
        settings->tlsPrivateKey = QFile::encodeName(parser.value(tlsKey)).toStdString();
    }
    if (parser.isSet(services))
        settings->servicesFile = QFile::encodeName(parser.value(services)).toStdString();
    // The casts to int here and below lose nothing, as readNumber has held each given value within
    // its range.
    settings->tokenLifetimeSeconds = static_cast<int>(lifetimeSeconds);
    settings->maxBodyBytes = static_cast<size_t>(maxBodyBytes);
    settings->statementTimeoutMs = static_cast<int>(timeoutMs);
    settings->delayMs = static_cast<int>(delayMs);
    settings->maxAnswerBytes = static_cast<size_t>(maxAnswerBytes);
    settings->sqliteMaxLength = static_cast<int>(maxLength);
    // exitCode is left unset on this path; it has a meaning only for Exit and Error.
    return Result::Run;
}

} // namespace CommandLine
