// dbtool as a user runs it: help, every service path, failures with their
// codes, input sources, and the token kept out of everything it prints.
#include "e2efixture.h"
#include "testlog.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>

using TestUtil::q;

namespace {

// Each name here gets its own run of the parameterized help tests and is looked for in the
// overview, so a new subcommand is covered once it is added to this list.
const char* const kSubcommands[] = {
    "init",     "serverlist", "serverinfo", "channels",  "dbinfo",    "login",      "select",
    "update",   "delete",     "insert",     "procedure", "batch",     "batchtx",    "http-size",
    "http-get", "ftp-put",    "ftp-putfile", "ftp-delete", "qftp-put", "qftp-putfile", "pinyin",
};

// Builds on the clean environment and sets a single variable, replacing a value already there.
QProcessEnvironment environmentWith(const char* name, const std::string& value)
{
    QProcessEnvironment environment = DbToolProcess::cleanEnvironment();
    environment.insert(QString::fromUtf8(name), QString::fromStdString(value));
    return environment;
}

} // namespace

// Serves TEST_P and TEST_F alike. GetParam() has a value only in the TEST_P tests; the TEST_F ones
// run once and must not call it.
class DbToolHelp : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
#ifndef DBTOOL_BIN
        // A skip in SetUp keeps the test body from running, so a build without dbtool reports
        // these tests as skipped rather than failed.
        GTEST_SKIP() << "the build has no dbtool";
#endif
    }
};

TEST_P(DbToolHelp, ExitsZeroWithTheSubcommandsUsage)
{
    const DbToolProcess::Result result =
        DbToolProcess::run({QString::fromUtf8(GetParam()), q("--help")}, DbToolProcess::cleanEnvironment());
    EXPECT_EQ(result.exitCode, 0) << result.errText();
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The space after the name keeps the usage of "batchtx" from passing for that of
    // "batch".
    EXPECT_EQ(result.outText().rfind(std::string("Usage: dbtool ") + GetParam() + " ", 0), 0u) << result.outText();
}

// --help-all, the text of the manual page, holds every subcommand's options.
TEST_P(DbToolHelp, HelpAllHoldsItsOptions)
{
    const DbToolProcess::Result own =
        DbToolProcess::run({QString::fromUtf8(GetParam()), q("--help")}, DbToolProcess::cleanEnvironment());
    const DbToolProcess::Result all = DbToolProcess::run({q("--help-all")}, DbToolProcess::cleanEnvironment());
    ASSERT_EQ(all.exitCode, 0) << all.errText();
    const std::string allText = all.outText();
    // The line break in front and the colon behind tie the match to a heading line, so a mention
    // of the subcommand in running text is not taken for its section.
    const std::string heading = std::string("\nSubcommand ") + GetParam() + ":\n";
    const size_t from = allText.find(heading);
    ASSERT_NE(from, std::string::npos) << heading;
    // The section ends where the next heading begins; searching from from + 1 steps past its own.
    // For the last section find returns npos, and the huge length that results is cut by substr to
    // the end of the text.
    const std::string block = allText.substr(from, allText.find("\nSubcommand ", from + 1) - from);
    for (const QByteArray& line : own.out.split('\n')) {
        // Only lines that begin an option entry are compared, but each of them whole, so a
        // description that differs between the two texts fails as well as a lacking option.
        if (line.startsWith("  -")) {
            EXPECT_NE(block.find(line.toStdString()), std::string::npos) << line.toStdString();
        }
    }
}

// --help-all after a subcommand shows its help and runs nothing: the
// address is a closed port, which a probe would report with exit status 1.
TEST_P(DbToolHelp, HelpAllAfterTheSubcommandShowsItsHelpAndRunsNothing)
{
    QProcessEnvironment environment = DbToolProcess::cleanEnvironment();
    environment.insert(q("DBTOOL_URL"), q("http://127.0.0.1:%1/").arg(TestUtil::closedPort()));
    const QString name = QString::fromUtf8(GetParam());
    const DbToolProcess::Result own = DbToolProcess::run({name, q("--help")}, environment);
    const DbToolProcess::Result all = DbToolProcess::run({name, q("--help-all")}, environment);
    EXPECT_EQ(all.exitCode, 0) << all.errText();
    EXPECT_TRUE(all.err.isEmpty()) << all.errText();
    // Compared byte for byte: after a subcommand the long option must give neither more nor less
    // than --help does.
    EXPECT_EQ(all.out, own.out);
}

// Every entry of a help text keeps its name and its description on one line
// (a name as long as the widest option's column is not cut in two).
TEST_P(DbToolHelp, NoEntryIsBrokenAcrossLines)
{
    const DbToolProcess::Result own =
        DbToolProcess::run({QString::fromUtf8(GetParam()), q("--help")}, DbToolProcess::cleanEnvironment());
    // Two spaces and a single word up to the end of the line: "  --service" alone matches, while "
    // --service" followed by a description does not.
    const QRegularExpression loneName(q("^  \\S+$"));
    for (const QString& line : QString::fromUtf8(own.out).split(QLatin1Char('\n')))
        EXPECT_FALSE(loneName.match(line).hasMatch()) << line.toStdString();
}

// GoogleTest allows only letters, digits and underscores in a test name, so "http-get" runs as
// "http_get".
INSTANTIATE_TEST_SUITE_P(EverySubcommand, DbToolHelp, ::testing::ValuesIn(kSubcommands),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(DbToolHelp, OverviewListsEverySubcommand)
{
    const DbToolProcess::Result result = DbToolProcess::run({q("--help")}, DbToolProcess::cleanEnvironment());
    EXPECT_EQ(result.exitCode, 0);
    // The line break, the two spaces and the space behind pin the name to an entry of its own;
    // "batchtx" cannot stand in for "batch".
    for (const char* name : kSubcommands)
        EXPECT_NE(result.outText().find(std::string("\n  ") + name + " "), std::string::npos) << name;
}

TEST_F(DbToolHelp, HelpSubcommandShowsTheSameText)
{
    const DbToolProcess::Result viaHelp = DbToolProcess::run({q("help"), q("batchtx")}, DbToolProcess::cleanEnvironment());
    const DbToolProcess::Result viaOption =
        DbToolProcess::run({q("batchtx"), q("--help")}, DbToolProcess::cleanEnvironment());
    EXPECT_EQ(viaHelp.exitCode, 0);
    EXPECT_EQ(viaHelp.out, viaOption.out);
}

// Options before the subcommand, after it, or on both sides read the same.
TEST_F(DbToolHelp, HelpOptionBeforeTheSubcommandShowsItsHelp)
{
    const DbToolProcess::Result before =
        DbToolProcess::run({q("--help"), q("login")}, DbToolProcess::cleanEnvironment());
    const DbToolProcess::Result after =
        DbToolProcess::run({q("login"), q("--help")}, DbToolProcess::cleanEnvironment());
    EXPECT_EQ(before.exitCode, 0) << before.errText();
    EXPECT_EQ(before.out, after.out);
    EXPECT_EQ(before.outText().rfind("Usage: dbtool login ", 0), 0u) << before.outText();
}

TEST_F(DbToolHelp, BadCommandLinesExitTwo)
{
    // The empty list is dbtool called bare. Others lack a body, give it twice, name a file that
    // does not exist, or carry a value that is no number or out of range.
    const QList<QStringList> commandLines{
        {},
        {q("frobnicate")},
        {q("select")},
        {q("select"), q("{}"), q("--file"), q("/nonexistent")},
        {q("select"), q("--file"), q("/nonexistent/body.json")},
        {q("select"), q("--timeout"), q("soon"), q("{}")},
        {q("http-get"), q("--buffer-size"), q("0"), q("http://127.0.0.1/")},
        {q("pinyin")},
        {q("--url")},                                  // a value without its option's subcommand
        {q("--bogus"), q("serverlist")},               // unknown before the subcommand
        {q("--user"), q("someone"), q("serverlist")},  // an option of another subcommand
        {q("--timeout"), q("login")},                  // the subcommand taken as the timeout's value
    };
    for (const QStringList& arguments : commandLines) {
        const DbToolProcess::Result result = DbToolProcess::run(arguments, DbToolProcess::cleanEnvironment());
        // Status 2 is kept for a wrong command line; a failure of the call itself gives 1. The
        // output must stay empty so that a caller reading it never takes a usage message for an
        // answer.
        EXPECT_EQ(result.exitCode, 2) << arguments.join(q(" ")).toStdString();
        EXPECT_TRUE(result.out.isEmpty()) << arguments.join(q(" ")).toStdString();
    }
}

class DbTool : public EndToEndTest
{
protected:
    // Logs in on first use and keeps the token for the rest of the test. It travels in
    // DBTOOL_TOKEN, not among the arguments, so these runs also cover reading it from the
    // environment.
    DbToolProcess::Result withToken(const QStringList& arguments, const QByteArray& input = QByteArray())
    {
        if (token.empty())
            token = login();
        return dbtool(arguments, input, environmentWith("DBTOOL_TOKEN", token));
    }

    // Empty until the first withToken call, so a test that reads it directly must make such a call
    // first. GoogleTest builds a new fixture for each test, so no token is carried from one to the
    // next.
    std::string token;
};

// The arguments are split at every '|', so neither an option value nor a JSON body in the table
// may contain that character.
struct PathCase
{
    const char* name;
    const char* arguments; // separated by '|'
    const char* member;    // a member the answer must carry
};
DOVED_PRINT_AS_NAME(PathCase)

class DbToolPaths : public DbTool, public ::testing::WithParamInterface<PathCase>
{
};

// The first field becomes part of the test's name, so it must be unique in the table and hold no
// dash or space. The writing cases change data in the demo service, and the rows they name, such
// as customer 5, have to fit what that service holds.
const PathCase kPathCases[] = {
    {"ServerList", "serverlist", "services"},
    {"ServerInfo", "serverinfo|--service|demo", "service"},
    {"Channels", "channels|--service|demo", "channels"},
    {"DatabaseInfo", "dbinfo|--service|demo", "tables"},
    {"Select", R"js(select|--service|demo|--type|app|{"sql":"SELECT name FROM customers"})js", "rows"},
    {"Update", R"js(update|--service|demo|--type|app|{"sql":"UPDATE customers SET city = ? WHERE id = 5","params":["Leeds"]})js",
     "changes"},
    {"Delete", R"js(delete|--service|demo|--type|app|{"sql":"DELETE FROM orders WHERE id = ?","params":[5]})js",
     "changes"},
    {"Insert", R"js(insert|--service|demo|--type|app|{"sql":"INSERT INTO customers(name) VALUES (?)","params":["黄磊"]})js",
     "lastInsertId"},
    {"Procedure", R"js(procedure|--service|demo|--type|app|{"name":"customer_orders","params":[2]})js", "results"},
    {"Batch", R"js(batch|--service|demo|--type|app|{"statements":[{"sql":"SELECT 1 AS one"}]})js", "results"},
    {"BatchTransaction", R"js(batchtx|--service|demo|--type|app|{"statements":[{"sql":"SELECT 1 AS one"}]})js",
     "results"},
};

TEST_P(DbToolPaths, PrintsTheServicesAnswer)
{
    const PathCase& c = GetParam();
    const DbToolProcess::Result result = withToken(QString::fromUtf8(c.arguments).split(QLatin1Char('|')));
    ASSERT_EQ(result.exitCode, 0) << result.errText();
    const QJsonObject answer = QJsonDocument::fromJson(result.out).object();
    // The default of -1 matters: output that is not JSON, or an answer without a code, would
    // otherwise read as 0 and pass for success.
    EXPECT_EQ(answer.value(QStringLiteral("code")).toInt(-1), 0) << result.outText();
    EXPECT_TRUE(answer.contains(QString::fromUtf8(c.member))) << result.outText();
    EXPECT_TRUE(result.out.endsWith('\n'));
}

INSTANTIATE_TEST_SUITE_P(EveryPath, DbToolPaths, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Uses dbtool's own login and hands the printed text back through --token. withToken would supply
// a token by another way and leave it open whether the printed one works.
TEST_F(DbTool, LoginPrintsATokenTheOtherSubcommandsAccept)
{
    const DbToolProcess::Result login = dbtool({q("login"), q("--service"), q("demo"), q("--type"), q("app")});
    ASSERT_EQ(login.exitCode, 0) << login.errText();
    // The line break after the token is removed, since it would otherwise become part of the
    // argument below.
    const std::string printed = login.out.trimmed().toStdString();
    ASSERT_GE(printed.size(), 22u);
    const DbToolProcess::Result select =
        dbtool({q("select"), q("--service"), q("demo"), q("--type"), q("app"), q("--token"),
                QString::fromStdString(printed), q(R"js({"sql":"SELECT 1 AS one"})js")});
    EXPECT_EQ(select.exitCode, 0) << select.errText();
}

// The expected text is compared as a beginning, not as a whole, so a case may stop where the
// message goes on with details that vary, as SmallBuffer does after "(16<=".
struct FailureCase
{
    const char* name;
    const char* arguments; // separated by '|'
    bool withToken;
    const char* expected; // on standard error
};
DOVED_PRINT_AS_NAME(FailureCase)

// The service's own message stands beside a service code whose recorded text
// is the library's own; the English reading is the one of the reason the
// failure was recorded for.
class DbToolFailures : public DbTool, public ::testing::WithParamInterface<FailureCase>
{
protected:
    // Low enough for RowsPastMaxAnswer to pass it: the numbers 1 to 1000 take 2,893 digits by
    // themselves. The answers of the other cases have to stay below it.
    QStringList serviceArguments() const override { return {q("--max-answer"), q("2000")}; }
};

// Positive codes such as 1007 are the service's and come with its message; -2 and -3 are the
// library's and show a DOVED_ name or the library's text. NoServiceId runs with a token so that
// the missing id is the only argument lacking.
const FailureCase kFailureCases[] = {
    {"ForgedToken", R"js(select|--service|demo|--type|app|--token|forged-token-0123456789|{"sql":"SELECT 1"})js", false,
     "dbtool: select: error 1007: 票据非法; the service's message: 票据非法: the token is not one this service "
     "issued (service code 1007: the token is invalid)\n"},
    {"UnknownClientType", "login|--service|demo|--type|robot", false,
     "dbtool: login: error 1012: 客户端类型错误; the service's message: 客户端类型错误: service \"demo\" has no "
     "client type \"robot\" (service code 1012: wrong client type)\n"},
    {"UnknownServiceAtLogin", "login|--service|nosuch|--type|app", false,
     "dbtool: login: error 1005: 数据库不存在; the service's message: 数据库不存在: no service \"nosuch\" (service "
     "code 1005: the database does not exist)\n"},
    {"WriteInASelect", R"js(select|--service|demo|--type|app|{"sql":"DELETE FROM orders"})js", true,
     "dbtool: select: error 1011: 参数格式错误; the service's message: 参数格式错误: Select runs only SELECT and "
     "WITH statements that only read, not DELETE (service code 1011: parameter format error)\n"},
    {"MisspeltStatement", R"js(select|--service|demo|--type|app|{"sql":"SELEC 1"})js", true,
     "dbtool: select: error 1011: 参数格式错误; the service's message: 参数格式错误: Select runs only SELECT and "
     "WITH statements that only read, not SELEC (service code 1011: parameter format error)\n"},
    // 1008's recorded text is the service's message already: it is not said twice.
    {"SyntaxError", R"js(select|--service|demo|--type|app|{"sql":"SELECT FROM"})js", true,
     "dbtool: select: error 1008: 数据库操作失败: near \"FROM\": syntax error (service code 1008: the database "
     "operation failed; the recorded text is the service's message)\n"},
    // A code of the service's own: the library records its summary.
    {"RowsPastMaxAnswer",
     R"js(select|--service|demo|--type|app|{"sql":"WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 1000) SELECT i FROM k"})js",
     true,
     "dbtool: select: error 1017: 服务调用失败; the service's message: 应答数据过大: the rows of the answer pass its "
     "limit of 2000 bytes; ask for fewer rows or smaller values (service code (the service's own): "},
    {"NoToken", R"js(select|--service|demo|--type|app|{"sql":"SELECT 1"})js", false,
     "dbtool: select: error -2: 传入token为空! (DOVED_MISSING_ARGUMENT: a required argument is missing or blank)\n"},
    {"NoServiceId", R"js(batch|--type|app|{"statements":[]})js", true, "dbtool: batch: error -2: 传入服务id为空! (DOVED_MISSING_ARGUMENT: a required argument is missing or blank)\n"},
    {"SmallBuffer", "serverlist|--buffer-size|16", false, "dbtool: serverlist: error -3: 获取服务失败，内存地址太小(16<="},
};

TEST_P(DbToolFailures, ExitOneWithTheCodeOnStandardError)
{
    const FailureCase& c = GetParam();
    const QStringList arguments = QString::fromUtf8(c.arguments).split(QLatin1Char('|'));
    // Without the flag no DBTOOL_TOKEN is set here, which NoToken depends on; ForgedToken brings
    // its own through --token.
    const DbToolProcess::Result result = c.withToken ? withToken(arguments) : dbtool(arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.isEmpty()) << result.outText();
    // A match at position 0 also rules out any other line, a warning for instance, ahead of the
    // message.
    EXPECT_EQ(result.errText().rfind(c.expected, 0), 0u) << result.errText();
}

INSTANTIATE_TEST_SUITE_P(Service, DbToolFailures, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The library judges no directory answer, so neither does dbtool.
TEST_F(DbTool, DirectoryQueryPrintsTheServicesRefusalAsItsAnswer)
{
    // The same unknown service makes login exit with 1, as UnknownServiceAtLogin shows; here the
    // refusal is printed like any answer and the status stays 0.
    const DbToolProcess::Result result = dbtool({q("channels"), q("--service"), q("nosuch")});
    EXPECT_EQ(result.exitCode, 0) << result.errText();
    EXPECT_EQ(QJsonDocument::fromJson(result.out).object().value(QStringLiteral("code")).toInt(), 1005);
}

// A closed port is Qt's refused connection whatever the subcommand: the
// reading names neither DBLogin nor a token.
TEST(DbToolUnreachable, EverySubcommandFailsAtTheProbeWithTheRefusedConnection)
{
#ifndef DBTOOL_BIN
    // This test has no fixture whose SetUp could skip it, so it carries the check itself.
    GTEST_SKIP() << "the build has no dbtool";
#endif
    const std::string closed = "http://127.0.0.1:" + std::to_string(TestUtil::closedPort()) + "/";
    for (const char* subcommand : {"init", "serverlist", "login", "select"}) {
        QStringList arguments{q(subcommand)};
        // Without a body, select would end as a usage error with status 2 before it tried the
        // address. No token or service id is given either: the probe fails ahead of those checks,
        // which would report -2.
        if (std::string(subcommand) == "select")
            arguments << q("{}");
        const DbToolProcess::Result result = DbToolProcess::run(arguments, environmentWith("DBTOOL_URL", closed));
        EXPECT_EQ(result.exitCode, 1) << subcommand;
        // Compared in full, so nothing may follow the reading, such as advice about a login.
        EXPECT_EQ(result.errText(), std::string("dbtool: ") + subcommand + ": error 1: 初始化失败 "
                                    "(QNetworkReply::ConnectionRefusedError: the server refused the connection)\n");
    }
}

// The address is known only once the service runs, so the table holds a placeholder that the test
// fills in.
struct OptionPlaceCase
{
    const char* name;
    const char* arguments; // separated by '|'; <url> is the service's address
};
DOVED_PRINT_AS_NAME(OptionPlaceCase)

class DbToolOptionPlaces : public DbTool, public ::testing::WithParamInterface<OptionPlaceCase>
{
};

const OptionPlaceCase kOptionPlaceCases[] = {
    {"AllAfter", "login|--url|<url>|--service|demo|--type|app"},
    {"AllBefore", "--url|<url>|--service|demo|--type|app|login"},
    {"BothSides", "--url|<url>|login|--service|demo|--type|app"},
    {"EqualsForm", "--url=<url>|--type=app|login|--service=demo"},
};

TEST_P(DbToolOptionPlaces, LogInWhereverTheOptionsStand)
{
    QStringList arguments = QString::fromUtf8(GetParam().arguments).split(QLatin1Char('|'));
    // Replaces inside each string as well as whole ones, so "--url=<url>" is filled in just like
    // an argument that is the placeholder alone.
    arguments.replaceInStrings(q("<url>"), QString::fromStdString(service.baseUrl()));
    // No DBTOOL_URL: the address comes from the command line alone.
    const DbToolProcess::Result result = DbToolProcess::run(arguments, DbToolProcess::cleanEnvironment());
    ASSERT_EQ(result.exitCode, 0) << result.errText();
    // A token on standard output shows that the address, the service and the type all arrived,
    // since the login needs each of them.
    EXPECT_GE(result.out.trimmed().size(), 22) << result.outText();
}

INSTANTIATE_TEST_SUITE_P(Login, DbToolOptionPlaces, ::testing::ValuesIn(kOptionPlaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The closed port tells the outcomes apart: an address that was read gives status 1 and the
// probe's error, an option refused in this place would give 2. The fixture's own service is
// running but is not the one addressed.
TEST_F(DbTool, AddressBeforeTheSubcommandReachesTheLibrary)
{
    const std::string closed = "http://127.0.0.1:" + std::to_string(TestUtil::closedPort()) + "/";
    const DbToolProcess::Result result = DbToolProcess::run(
        {q("--url"), QString::fromStdString(closed), q("login"), q("--service"), q("demo"), q("--type"), q("app")},
        DbToolProcess::cleanEnvironment());
    EXPECT_EQ(result.exitCode, 1) << result.errText(); // the probe's failure, not a usage error
    EXPECT_EQ(result.errText().rfind("dbtool: login: error 1: 初始化失败 (", 0), 0u) << result.errText();
}

TEST_F(DbTool, BodyFromArgumentStandardInputAndFileAlike)
{
    const QByteArray body = R"js({"sql":"SELECT name FROM customers WHERE id = ?","params":[2]})js";
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(body);
    // Pushes the buffered bytes out to the file before another process reads it; without this
    // dbtool could find it empty. The object stays alive until the test ends, as its destructor
    // removes the file.
    file.flush();
    const QStringList common{q("select"), q("--service"), q("demo"), q("--type"), q("app")};
    const DbToolProcess::Result fromArgument = withToken(common + QStringList{QString::fromUtf8(body)});
    const DbToolProcess::Result fromInput = withToken(common + QStringList{q("-")}, body);
    const DbToolProcess::Result fromFile = withToken(common + QStringList{q("--file"), file.fileName()});
    ASSERT_EQ(fromArgument.exitCode, 0) << fromArgument.errText();
    // The first answer is checked for its content before the others are compared with it. Three
    // runs that all returned the same wrong or empty answer would otherwise pass.
    EXPECT_NE(fromArgument.outText().find("王芳"), std::string::npos) << fromArgument.outText();
    EXPECT_EQ(fromInput.out, fromArgument.out) << fromInput.errText();
    EXPECT_EQ(fromFile.out, fromArgument.out) << fromFile.errText();
}

TEST_F(DbTool, PrettyPrintsTheSameJson)
{
    const QStringList arguments{q("dbinfo"), q("--service"), q("demo")};
    const DbToolProcess::Result raw = withToken(arguments);
    const DbToolProcess::Result pretty = withToken(arguments + QStringList{q("--pretty")});
    ASSERT_EQ(pretty.exitCode, 0) << pretty.errText();
    // The single line break is the one dbtool ends its output with, so the plain form is one line.
    EXPECT_EQ(raw.out.count('\n'), 1);
    EXPECT_GT(pretty.out.count('\n'), 10);
    // Compares the parsed documents, so only the layout may differ between the two, not a value or
    // a member.
    EXPECT_EQ(QJsonDocument::fromJson(pretty.out), QJsonDocument::fromJson(raw.out));
}

TEST_F(DbTool, TokenIsNeverPrintedOrLogged)
{
    const QStringList service{q("--service"), q("demo"), q("--type"), q("app")};
    // Mixes calls that should succeed with ones the service refuses, such as a DELETE sent through
    // select, because error messages are as likely a place for a token to slip out as answers are.
    const QList<QStringList> commands{
        QStringList{q("serverinfo")} + service,
        QStringList{q("dbinfo")} + service,
        QStringList{q("select")} + service + QStringList{q(R"js({"sql":"SELECT 1"})js")},
        QStringList{q("select")} + service + QStringList{q(R"js({"sql":"DELETE FROM orders"})js")},
        QStringList{q("procedure")} + service + QStringList{q(R"js({"name":"nosuch"})js")},
        QStringList{q("select"), q("--type"), q("admin"), q("--service"), q("demo"), q(R"js({"sql":"SELECT 1"})js")},
    };
    for (const QStringList& command : commands) {
        const DbToolProcess::Result result = withToken(command);
        // Can be shown in a failure message without giving the token away, because withToken
        // passes it by the environment and not in the command.
        const QString what = command.join(q(" "));
        EXPECT_FALSE(result.out.contains(QByteArray::fromStdString(token))) << what.toStdString();
        EXPECT_FALSE(result.err.contains(QByteArray::fromStdString(token))) << what.toStdString();
    }
    // Read after the loop, so that what the runs above logged is included. The token is set by
    // then; an empty one would count as contained in any text.
    EXPECT_FALSE(TestLog::all().contains(QString::fromStdString(token)));
}

TEST_F(DbTool, PinyinOfArgumentAndStandardInput)
{
    const DbToolProcess::Result fromArgument = dbtool({q("pinyin"), q("张伟 and 王芳")});
    EXPECT_EQ(fromArgument.exitCode, 0) << fromArgument.errText();
    // Each Chinese character gives the capital initial of its pinyin, 张 Z and 伟 W, while other
    // text is passed through unchanged.
    EXPECT_EQ(fromArgument.outText(), "ZW and WF\n");
    const DbToolProcess::Result fromInput = dbtool({q("pinyin"), q("-")}, "李娜\n刘洋\n");
    // Line breaks in the input are kept, and input that already ends in one gets no second.
    EXPECT_EQ(fromInput.outText(), "LN\nLY\n");
}

// The delay of 2300 ms serves both tests below: it lies past the two seconds after which the
// progress note is due, and far past the 300 ms timeout of the write.
class SlowService : public DbTool
{
protected:
    QStringList serviceArguments() const override { return {q("--delay-ms"), q("2300")}; }
};

TEST_F(SlowService, ProgressNoteAfterTwoSeconds)
{
    const DbToolProcess::Result result =
        withToken({q("select"), q("--progress"), q("--service"), q("demo"), q("--type"), q("app"),
                   q(R"js({"sql":"SELECT 1 AS one"})js")});
    EXPECT_EQ(result.exitCode, 0) << result.errText();
    // The whole of standard error is compared, so the note must appear exactly once and with
    // nothing beside it. withToken logs in before this process starts, so only the select is
    // watched.
    EXPECT_EQ(result.errText(), "dbtool: still waiting for the service...\n");
}

// A write that timed out on the client side has still reached the service
// once; dbtool must not send it again.
TEST_F(SlowService, TimedOutWriteIsSentOnce)
{
    const DbToolProcess::Result result =
        withToken({q("insert"), q("--timeout"), q("300"), q("--service"), q("demo"), q("--type"), q("app"),
                   q(R"js({"sql":"INSERT INTO customers(name) VALUES ('慢写')"})js")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errText(), "dbtool: insert: error -5: 服务调用失败，连接超时! (DOVED_TIMEOUT: no answer within the timeout)\n");
    // dbtool has given up after 300 ms while the service may still be busy with the request, so
    // the log is waited for. Counting at once could find no line yet.
    ASSERT_TRUE(service.waitForLog("POST /demo/app/Insert", 10000));
    EXPECT_EQ(service.log().count("POST /demo/app/Insert"), 1);
    // Looks at the data as well as the log: a second write would leave two rows with this name.
    // token was filled in by the withToken call above.
    EXPECT_EQ(rows(token, q("SELECT id FROM customers WHERE name = ?"), {q("慢写")}).size(), 1);
}

// Without ZARAVO_LOG_DIR, dbtool logs in the user's state folder, not beside
// its executable (which, installed, is /usr/bin).
struct LogFolderCase
{
    const char* name;
    const char* zaravoLogDir; // nullptr: unset; "{tmp}" is the test's folder
    const char* xdgStateHome;
    const char* home;
    const char* expectedFolder;
    const char* untouchedFolder; // must not come to exist; nullptr: none
};
DOVED_PRINT_AS_NAME(LogFolderCase)

const LogFolderCase kLogFolderCases[] = {
    {"StateHome", nullptr, "{tmp}/state", "{tmp}/home", "{tmp}/state/dbtool", "{tmp}/home/.local"},
    {"DefaultStateHome", nullptr, nullptr, "{tmp}/home", "{tmp}/home/.local/state/dbtool", nullptr},
    // The XDG rules ignore a relative path.
    {"RelativeStateHomeIgnored", nullptr, "relative/state", "{tmp}/home", "{tmp}/home/.local/state/dbtool",
     nullptr},
    {"ChosenLogFolderWins", "{tmp}/chosen", "{tmp}/state", "{tmp}/home", "{tmp}/chosen", "{tmp}/state"},
};

class DbToolLogFolder : public DbTool, public ::testing::WithParamInterface<LogFolderCase>
{
protected:
    // The pattern must not be nullptr; the test looks at the optional fields before it passes them
    // in.
    QString expand(const char* pattern) const
    {
        return QString::fromUtf8(pattern).replace(QStringLiteral("{tmp}"), folder.path());
    }

    // Made anew for each test and removed with the fixture, so a folder found in it afterwards was
    // made during that test.
    QTemporaryDir folder;
};

TEST_P(DbToolLogFolder, LogLandsInTheExpectedFolder)
{
    const LogFolderCase& c = GetParam();
    ASSERT_TRUE(folder.isValid());
    QProcessEnvironment environment = DbToolProcess::cleanEnvironment();
    // The names and values decay to plain pointers, so the three pairs have one type and can stand
    // in one list. Each variable is removed first, so a nullptr case does not inherit a value from
    // the surrounding environment.
    for (const auto& [name, value] : {std::pair{"ZARAVO_LOG_DIR", c.zaravoLogDir},
                                      std::pair{"XDG_STATE_HOME", c.xdgStateHome}, std::pair{"HOME", c.home}}) {
        environment.remove(QString::fromUtf8(name));
        if (value)
            environment.insert(QString::fromUtf8(name), expand(value));
    }
    // Only a chosen folder is made beforehand. In the other cases it does not exist yet, so
    // finding the log there also shows that dbtool created the path to it.
    if (c.zaravoLogDir) {
        ASSERT_TRUE(QDir().mkpath(expand(c.zaravoLogDir)));
    }

    const DbToolProcess::Result result = dbtool({q("serverlist")}, QByteArray(), environment);
    ASSERT_EQ(result.exitCode, 0) << result.errText();

    const QString expected = expand(c.expectedFolder);
    EXPECT_TRUE(QFileInfo::exists(expected + QStringLiteral("/DuVidEruZazuzariz.log"))) << expected.toStdString();
    // A chosen folder is left out because the test made it, with whatever permissions the process
    // gives new folders.
    if (!c.zaravoLogDir) {
        // A folder dbtool made for its log is the user's alone.
        const QFileInfo made(expected);
        // Keeps only the group's and others' bits and wants none left: mode 0700 gives the empty
        // set, while 0755 would leave reading and entering for both and fail.
        EXPECT_EQ(made.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                  QFileDevice::Permissions());
    }
    // Catches a log written to two places, or a folder made for a default that was then not used:
    // with XDG_STATE_HOME set, for example, .local must not appear under the home folder.
    if (c.untouchedFolder) {
        EXPECT_FALSE(QFileInfo::exists(expand(c.untouchedFolder))) << expand(c.untouchedFolder).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Environment, DbToolLogFolder, ::testing::ValuesIn(kLogFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DbToolHelp, VersionIsThePackageVersion)
{
    // The option wins on either side of a subcommand and over what that subcommand lacks: select
    // without a body exits with 2 otherwise, but here prints the version and exits with 0.
    const QList<QStringList> commandLines{
        {q("--version")}, {q("-v")}, {q("select"), q("--version")}, {q("-v"), q("ftp-put")}, {q("init"), q("-v")},
    };
    for (const QStringList& arguments : commandLines) {
        const DbToolProcess::Result result = DbToolProcess::run(arguments, DbToolProcess::cleanEnvironment());
        EXPECT_EQ(result.exitCode, 0) << arguments.join(q(" ")).toStdString();
        // The version is joined to the text as neighbouring literals, so DOVED_VERSION must be
        // defined as a quoted string.
        EXPECT_EQ(result.outText(), "dbtool " DOVED_VERSION "\n") << arguments.join(q(" ")).toStdString();
    }
}

// The manual page's text: no entry of the overview or of any subcommand cut.
TEST_F(DbToolHelp, HelpAllBreaksNoEntry)
{
    const DbToolProcess::Result all = DbToolProcess::run({q("--help-all")}, DbToolProcess::cleanEnvironment());
    ASSERT_EQ(all.exitCode, 0) << all.errText();
    // The same pattern as for the single help texts. It is applied again because the combined text
    // is a layout of its own, in which an entry could be broken although it is whole in the
    // subcommand's help.
    const QRegularExpression loneName(q("^  \\S+$"));
    for (const QString& line : QString::fromUtf8(all.out).split(QLatin1Char('\n')))
        EXPECT_FALSE(loneName.match(line).hasMatch()) << line.toStdString();
}
