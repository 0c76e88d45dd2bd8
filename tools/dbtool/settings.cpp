/*
 * Declares the command-line options from one table and reads their values into Settings. The
 * groups argument is a bit mask: addOptions() declares the options of those groups, the parser
 * then parses, and read() fetches the values. read() must get only groups that were added to the
 * same parser, since QCommandLineParser does not know the others. Several values fall back to an
 * environment variable when the option is absent.
 */
#include "settings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

namespace {

struct OptionText
{
    // One bit of the mask; the entry is declared when the caller's groups contain it.
    unsigned group;
    const char* name;
    const char* valueName; // null for a switch
    const char* description;
};

// The names must match the literals used in the read functions below. Defaults mentioned in the
// descriptions are help text only, so changing a default means changing it in both places.
const OptionText kOptions[] = {
    {kAddressOptions, "url", "address",
     "Service address (env DBTOOL_URL; default http://127.0.0.1:8089/)."},
    {kAddressOptions, "timeout", "msec",
     "Request timeout in milliseconds, 0 or less for none (env DBTOOL_TIMEOUT; "
     "default 10000). The address probe always allows the library's 10000 ms."},
    {kServiceOption, "service", "id", "Service id (env DBTOOL_SERVICE)."},
    {kClientTypeOption, "type", "client type", "Client type (env DBTOOL_TYPE)."},
    {kTokenOption, "token", "token",
     "Token from login (env DBTOOL_TOKEN, which keeps it out of the process list)."},
    {kBodyOptions, "file", "path", "Read the JSON body from this file."},
    {kBodyOptions, "progress", nullptr,
     "Use DBDoProgressInterface: a note on stderr after two seconds of waiting."},
    {kBodyOptions, "process-input", nullptr,
     "Use DBDoInterfaceEx with user input processed during the wait."},
    {kPrettyOption, "pretty", nullptr,
     "Re-indent a JSON answer. It goes through Qt's JSON: members sorted by name, numbers as "
     "doubles (integers beyond 2^53 lose digits). Without it the answer is printed byte for byte."},
    {kBufferOption, "buffer-size", "bytes", "Size of the answer buffer (default 16777216)."},
    {kFtpLoginOptions, "user", "name",
     "FTP user name (env DBTOOL_FTP_USER; empty: anonymous)."},
    {kFtpLoginOptions, "password", "password",
     "FTP password (env DBTOOL_FTP_PASSWORD, which keeps it out of the process list)."},
    {kClientIpOption, "client-ip", "address",
     "Client address reported to the service (default: the library's 127.0.0.1)."},
};

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// The option's value when given, else the environment variable's when set
// and not empty, else fallback.
QString valueOrEnvironment(const QCommandLineParser& parser, const char* option, const char* variable,
                           const QString& fallback = QString())
{
    const QString name = text(option);
    // A given option wins even when its value is empty: --user= yields an empty name although
    // DBTOOL_FTP_USER is set.
    if (parser.isSet(name))
        return parser.value(name);
    const QString fromEnvironment = variable ? qEnvironmentVariable(variable) : QString();
    return fromEnvironment.isEmpty() ? fallback : fromEnvironment;
}

} // namespace

void Settings::addOptions(QCommandLineParser& parser, unsigned groups)
{
    for (const OptionText& option : kOptions) {
        if (!(groups & option.group))
            continue;
        QCommandLineOption entry(text(option.name), text(option.description));
        // A value name makes the parser take the next argument as the value. DbTool::run relies on
        // this to find the subcommand: in "--url X select", X is not mistaken for it.
        if (option.valueName)
            entry.setValueName(text(option.valueName));
        parser.addOption(entry);
    }
}

// Stops at the first problem with the message in error; fields read before it keep their new
// values. Fields of groups that are not asked for stay as they were.
bool Settings::read(const QCommandLineParser& parser, unsigned groups, QString* error)
{
    if ((groups & kAddressOptions) && !readAddress(parser, error))
        return false;
    if ((groups & kBufferOption) && !readBufferSize(parser, error))
        return false;
    readIdentity(parser, groups);
    if (groups & kBodyOptions) {
        // Empty means that no file was given, which is how Input::body tells the two sources
        // apart.
        bodyFile = parser.value(QStringLiteral("file"));
        progress = parser.isSet(QStringLiteral("progress"));
        processInput = parser.isSet(QStringLiteral("process-input"));
        // Each switch selects a different library function in ServiceCommands::runOperation, and
        // only one can carry the request.
        if (progress && processInput) {
            *error = QStringLiteral("--progress and --process-input exclude each other");
            return false;
        }
    }
    if (groups & kPrettyOption)
        pretty = parser.isSet(QStringLiteral("pretty"));
    if (groups & kFtpLoginOptions) {
        ftpUser = valueOrEnvironment(parser, "user", "DBTOOL_FTP_USER");
        ftpPassword = valueOrEnvironment(parser, "password", "DBTOOL_FTP_PASSWORD");
    }
    // Without the option this is empty, and login passes it on like that.
    if (groups & kClientIpOption)
        clientIp = parser.value(QStringLiteral("client-ip"));
    return true;
}

bool Settings::readAddress(const QCommandLineParser& parser, QString* error)
{
    // The present url is handed in as the fallback, so it survives when neither the option nor the
    // variable is given.
    url = valueOrEnvironment(parser, "url", "DBTOOL_URL", url);
    const QString timeout = valueOrEnvironment(parser, "timeout", "DBTOOL_TIMEOUT");
    // An empty --timeout= also ends here, and it hides DBTOOL_TIMEOUT as well. hasTimeout is not
    // touched, so openService sets no timeout.
    if (timeout.isEmpty())
        return true;
    bool isNumber = false;
    // "0" and "-1" are accepted; "1.5", "10s" and numbers too large for an int are not. A value
    // from the environment passes the same check.
    timeoutMs = timeout.toInt(&isNumber);
    if (!isNumber) {
        *error = QStringLiteral("the timeout is not a whole number of milliseconds: ") + timeout;
        return false;
    }
    // Set only after the number has proved valid, because this flag is what makes openService use
    // timeoutMs.
    hasTimeout = true;
    return true;
}

bool Settings::readBufferSize(const QCommandLineParser& parser, QString* error)
{
    if (!parser.isSet(QStringLiteral("buffer-size")))
        return true;
    const QString value = parser.value(QStringLiteral("buffer-size"));
    bool isNumber = false;
    bufferSize = value.toInt(&isNumber);
    // "0" parses but is too small. "2147483648" does not fit an int, so toInt() reports failure.
    if (!isNumber || bufferSize < 1) {
        *error = QStringLiteral("the buffer size must be a number of bytes from 1 to 2147483647: ") + value;
        return false;
    }
    return true;
}

// Cannot fail: a value missing from both the command line and the environment becomes an empty
// string and is not reported here.
void Settings::readIdentity(const QCommandLineParser& parser, unsigned groups)
{
    if (groups & kServiceOption)
        serviceId = valueOrEnvironment(parser, "service", "DBTOOL_SERVICE");
    if (groups & kClientTypeOption)
        clientType = valueOrEnvironment(parser, "type", "DBTOOL_TYPE");
    if (groups & kTokenOption)
        token = valueOrEnvironment(parser, "token", "DBTOOL_TOKEN");
}
