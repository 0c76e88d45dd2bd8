#include "subcommand.h"

#include "invocation.h"
#include "servicecommands.h"
#include "utilitycommands.h"

namespace {

// The groups are single bits joined with |, so a row can add more: kDirectory is 1 + 32 + 64 = 97,
// and channels adds kServiceOption (2) to make 99.
constexpr unsigned kDirectory = kAddressOptions | kPrettyOption | kBufferOption;
// The seven lowest groups together, 127. The FTP login (128) and the client address (256) stay
// out, so the database operations do not take those options.
constexpr unsigned kOperation =
    kAddressOptions | kServiceOption | kClientTypeOption | kTokenOption | kBodyOptions | kPrettyOption | kBufferOption;

// Fills a place in a row's positional array that the subcommand does not use; its null name tells
// it from a real argument.
constexpr SubcommandSpec::Positional kNone = {nullptr, nullptr, nullptr};
// The square brackets mark the body as optional, which agrees with the minimum of 0 arguments in
// the rows that use it: the body may come from --file instead.
constexpr SubcommandSpec::Positional kBody = {
    "json", "The JSON body; - reads it from standard input; or give --file.", "[<json>|-]"};
constexpr SubcommandSpec::Positional kUrl = {"url", "URL of the remote file.", "<url>"};
constexpr SubcommandSpec::Positional kSource = {
    "source", "Local file whose bytes are uploaded from memory; - reads standard input.", "<file|->"};
constexpr SubcommandSpec::Positional kLocalPath = {"local", "Local file that the library reads itself.",
                                                   "<local path>"};

constexpr const char* kDirectoryDetails =
    "The library passes the service's answer through unjudged: a refusal by the service (a non-zero "
    "\"code\" in the answer) is printed as the answer, with exit status 0.";

constexpr const char* kOperationDetails =
    "Sends the body unchanged and prints the service's whole answer. "
    "The request is sent once: dbtool never repeats it.";

// Rows are filled by position, in the field order of SubcommandSpec, so a field added in the
// middle of the struct needs a value at the same place in each row. The two numbers after the
// positionals are the least and the most arguments: 0 and 1 for select, 2 and 2 for ftp-put, which
// needs both source and URL. The seven database operations share one handler and are told apart by
// the last number, 3 for delete and 4 for insert; the other rows leave it 0.
const SubcommandSpec kSubcommands[] = {
    {"init", "Probe the service address (DBInit) and report whether it answers.", nullptr,
     kAddressOptions, {kNone, kNone}, 0, 0, &ServiceCommands::init, 0},
    {"serverlist", "List the servers (DBGetServerList).", kDirectoryDetails, kDirectory, {kNone, kNone}, 0, 0,
     &ServiceCommands::serverList, 0},
    {"serverinfo", "Information on one service (DBGetServerInfo).", kDirectoryDetails,
     kDirectory | kServiceOption | kTokenOption, {kNone, kNone}, 0, 0, &ServiceCommands::serverInfo, 0},
    {"channels", "Channels of one service (DBGetChannelList).", kDirectoryDetails, kDirectory | kServiceOption,
     {kNone, kNone}, 0, 0, &ServiceCommands::channels, 0},
    {"dbinfo", "Database information of one service (DoGetDBInfo).", kDirectoryDetails,
     kDirectory | kServiceOption | kTokenOption, {kNone, kNone}, 0, 0, &ServiceCommands::dbInfo, 0},
    {"login", "Log in and print the token (DBLogin).",
     "Use it as DBTOOL_TOKEN=$(dbtool login ...) for the other subcommands.",
     kAddressOptions | kServiceOption | kClientTypeOption | kClientIpOption | kBufferOption, {kNone, kNone},
     0, 0, &ServiceCommands::login, 0},
    {"select", "Run a Select (DBDoInterface kind 1).", kOperationDetails, kOperation, {kBody, kNone}, 0, 1,
     &ServiceCommands::operation, 1},
    {"update", "Run an Update (DBDoInterface kind 2).", kOperationDetails, kOperation, {kBody, kNone}, 0, 1,
     &ServiceCommands::operation, 2},
    {"delete", "Run a Delete (DBDoInterface kind 3).", kOperationDetails, kOperation, {kBody, kNone}, 0, 1,
     &ServiceCommands::operation, 3},
    {"insert", "Run an Insert (DBDoInterface kind 4).", kOperationDetails, kOperation, {kBody, kNone}, 0, 1,
     &ServiceCommands::operation, 4},
    {"procedure", "Call a procedure (DBDoInterface kind 5).", kOperationDetails, kOperation, {kBody, kNone},
     0, 1, &ServiceCommands::operation, 5},
    {"batch", "Run a batch (DBDoInterface kind 6).", kOperationDetails, kOperation, {kBody, kNone}, 0, 1,
     &ServiceCommands::operation, 6},
    {"batchtx", "Run a batch transaction (DBDoInterface kind 7).", kOperationDetails, kOperation,
     {kBody, kNone}, 0, 1, &ServiceCommands::operation, 7},
    {"http-size", "Print the Content-Length of a HEAD answer (DoGetHttpFileSize).",
     "The library gives 0 for a failed request, an empty file and a missing Content-Length alike: "
     "dbtool then exits 1.",
     0, {kUrl, kNone}, 1, 1, &UtilityCommands::httpSize, 0},
    {"http-get", "Print the body of a GET answer, byte for byte (DoGetHttpFileContent).",
     "The body must be shorter than --buffer-size. The library gives 0 for a failed request and an "
     "empty body alike: dbtool then exits 1.", kBufferOption, {kUrl, kNone}, 1, 1,
     &UtilityCommands::httpGet, 0},
    {"ftp-put", "Upload a file's bytes from memory through libcurl (DoCurlUploadFtpFileContent).", nullptr,
     kFtpLoginOptions, {kSource, kUrl}, 2, 2, &UtilityCommands::curlPut, 0},
    {"ftp-putfile", "Upload a local file through libcurl (DoCurlUploadFtpFile).", nullptr, kFtpLoginOptions,
     {kLocalPath, kUrl}, 2, 2, &UtilityCommands::curlPutFile, 0},
    {"ftp-delete", "Delete a remote file through libcurl (DoCurlDeleteFtpFile).", nullptr, kFtpLoginOptions,
     {kUrl, kNone}, 1, 1, &UtilityCommands::curlDelete, 0},
    {"qftp-put", "Upload a file's bytes from memory through Qt (DoUploadFtpFileContent).",
     "Credentials go in the URL; there is no time limit.", 0, {kSource, kUrl}, 2, 2,
     &UtilityCommands::qtPut, 0},
    {"qftp-putfile", "Upload a local file through Qt (DoUploadFtpFile).",
     "Credentials go in the URL; there is no time limit.", 0, {kLocalPath, kUrl}, 2, 2,
     &UtilityCommands::qtPutFile, 0},
    {"pinyin", "Print the pinyin initials of a text (DoWord2Pyjc).", nullptr, kBufferOption,
     {{"text", "The text; - reads it from standard input.", "<text|->"}, kNone}, 1, 1,
     &UtilityCommands::pinyin, 0},
};

// Pads to 14 columns so that the summaries line up. The longest name, qftp-putfile, has 12 letters
// and keeps two spaces; leftJustified() does not cut, so a name of 14 letters or more would run
// straight into its summary.
QString paddedName(const char* name)
{
    return QString::fromUtf8(name).leftJustified(14);
}

} // namespace

// Compares whole names, case included: "Login" or "log" finds nothing. Names in the table must
// stay plain Latin-1 for this comparison.
const SubcommandSpec* SubcommandSpec::find(const QString& name)
{
    for (const SubcommandSpec& spec : kSubcommands) {
        if (name == QLatin1String(spec.name))
            return &spec;
    }
    // Null is the answer for an unknown or empty name, so the caller must test it before using the
    // row.
    return nullptr;
}

QList<const SubcommandSpec*> SubcommandSpec::all()
{
    // The list holds pointers to the table's own rows, not copies.
    QList<const SubcommandSpec*> specs;
    for (const SubcommandSpec& spec : kSubcommands)
        specs << &spec;
    return specs;
}

QString SubcommandSpec::overview()
{
    QString text = QStringLiteral(
        "Usage: dbtool <subcommand> [options] [arguments]\n"
        "A command-line host of dovEdIdeZerOrurovazo.so.1. Options may stand before or after\n"
        "the subcommand: dbtool --url <address> login is dbtool login --url <address>.\n\nSubcommands:\n");
    for (const SubcommandSpec& spec : kSubcommands)
        text += QStringLiteral("  ") + paddedName(spec.name) + QString::fromUtf8(spec.summary) + QLatin1Char('\n');
    text += QStringLiteral(
        "\n`dbtool <subcommand> --help` or `dbtool help <subcommand>` shows its options;\n"
        "`dbtool --help-all` shows this and every subcommand's options; `dbtool --version`\n"
        "(or -v) prints dbtool's version.\n"
        "Environment: DBTOOL_URL, DBTOOL_TIMEOUT, DBTOOL_SERVICE, DBTOOL_TYPE, DBTOOL_TOKEN,\n"
        "DBTOOL_FTP_USER, DBTOOL_FTP_PASSWORD (an option given on the command line wins).\n"
        "A service's code comes with the service's own message where the library keeps\n"
        "another text. The library's copy of each answer on Qt's debug output is not shown;\n"
        "QT_LOGGING_RULES=dovEdIdeZerOrurovazo.answer.debug=true shows it.\n"
        "A failed file transfer shows the failure lines the library wrote to its log.\n"
        "Exit status: 0 success; 1 the library reported a failure (its code and last-error\n"
        "text on standard error); 2 a bad command line or an unreadable input file.\n");
    return text;
}
