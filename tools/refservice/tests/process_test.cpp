// The binary as scripts start it: it tells its port on its first line and
// ends cleanly on SIGTERM and SIGINT, answering what it has begun and
// keeping every committed row.
#include "database.h"
#include "servicecode.h"
#include "servicetestsupport.h"
#include "statement.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <regex>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Sent as the Content-Type of the POST requests; the client type in the service's own sense is the
// "app" in their paths.
const char* const kClientType = "application/json;charset=utf-8";

// The whole line has to match, so an empty line or any extra text gives -1, which the callers'
// check for a port above 0 turns into a failure.
int portFrom(const std::string& line)
{
    std::smatch match;
    if (!std::regex_match(line, match, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)")))
        return -1;
    return std::stoi(match[1]);
}

// An answer without a token, such as a failed login, gives an empty string.
std::string loginToken(httplib::Client& client)
{
    const json login = parseAnswer(client.Post("/demo/app/login", R"({"clientIp":"127.0.0.1"})", kClientType));
    return login.value("token", std::string());
}

// Reads the database file directly, so the count doesn't depend on the service's own answers. A
// failure gives -1, which can't be mistaken for a count of 0.
long long countNamed(const std::string& databasePath, const std::string& name)
{
    Database database(databasePath, Database::OpenMode::ExistingFile, 1000);
    Database::ServiceScope scope(database);
    Statement count(database, "SELECT count(*) FROM customers WHERE name = ?");
    sqlite3_bind_text(count.handle(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (count.prepareResult() != SQLITE_OK || sqlite3_step(count.handle()) != SQLITE_ROW)
        return -1;
    return sqlite3_column_int64(count.handle(), 0);
}

json insertName(httplib::Client& client, const std::string& token, const std::string& name)
{
    // The inner braces make a one-element array: the name "short" is sent as "params": ["short"],
    // matching the single placeholder.
    const json body = {{"sql", "INSERT INTO customers(name) VALUES (?)"}, {"params", {name}}};
    return parseAnswer(client.Post("/demo/app/Insert", {{"Token", token}}, body.dump(), kClientType));
}

// The parameter is the number of the signal that ends the service.
class ServiceShutdown : public ::testing::TestWithParam<int>
{
};

TEST_P(ServiceShutdown, EndsWithStatusZeroKeepingCommittedRows)
{
    // Declared before the service, so it is destroyed after it: the process is gone before its
    // folder is removed.
    TempDir dir;
    const std::string database = dir.file("demo.sqlite");
    ServiceProcess service({"--port", "0", "--database", database}, dir.file("stderr.txt"));
    const int port = portFrom(service.firstLine(10s));
    ASSERT_GT(port, 0);

    httplib::Client client("127.0.0.1", port);
    const auto list = client.Get("/getserverlist");
    ASSERT_TRUE(list) << httplib::to_string(list.error());
    EXPECT_EQ(list->status, 200);
    const json inserted = insertName(client, loginToken(client), "before shutdown");
    ASSERT_EQ(inserted["code"], 0) << inserted.dump();

    service.sendSignal(GetParam());
    // A timeout yields an empty optional, which doesn't equal 0 and so fails here too. Waiting for
    // the exit first means the count below sees what the ended process left in the file.
    EXPECT_EQ(service.waitForExit(10s), 0);
    EXPECT_EQ(countNamed(database, "before shutdown"), 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, ServiceShutdown, ::testing::Values(SIGTERM, SIGINT));

TEST(ServiceShutdownInFlight, AnswersTheRequestItHasBegun)
{
    TempDir dir;
    const std::string database = dir.file("demo.sqlite");
    // The delay holds the request in the service when the signal comes; the
    // shutdown cuts it short and the request is answered all the same.
    ServiceProcess service({"--port", "0", "--database", database, "--delay-ms", "60000"}, dir.file("stderr.txt"));
    const int port = portFrom(service.firstLine(10s));
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    // Shorter than the 60-second delay, as is the 10-second wait for the exit, so the test passes
    // only if the signal really cuts the delay short.
    client.set_read_timeout(30s);
    const std::string token = loginToken(client);
    ASSERT_FALSE(token.empty());

    json answer;
    // The insert blocks until it is answered, so it needs a thread and a connection of its own
    // while this thread sends the signal. The answer is read only after join(), so it needs no
    // lock.
    std::thread request([&] {
        httplib::Client own("127.0.0.1", port);
        own.set_read_timeout(30s);
        answer = insertName(own, token, "in flight");
    });
    // Gives the insert time to reach the service; a signal sent before that would test a refused
    // connection instead.
    std::this_thread::sleep_for(500ms);
    service.sendSignal(SIGTERM);
    request.join();
    EXPECT_EQ(answer["code"], 0) << answer.dump();
    EXPECT_EQ(service.waitForExit(10s), 0);
    EXPECT_EQ(countNamed(database, "in flight"), 1);
}

TEST(ServiceStart, RefusesAServicesFileWithoutServices)
{
    TempDir dir;
    const std::string config = dir.file("services.json");
    FILE* file = std::fopen(config.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(R"({"services": []})", file);
    std::fclose(file);
    ServiceProcess service({"--port", "0", "--services", config}, dir.file("stderr.txt"));
    // No line at all means the service ended without announcing a port. The status is 1 for a bad
    // services file, against 2 for a bad command-line value.
    EXPECT_EQ(service.firstLine(10s), "");
    EXPECT_EQ(service.waitForExit(10s), 1);
}

TEST(ServiceStart, TakesItsLimitsFromTheCommandLine)
{
    TempDir dir;
    ServiceProcess service({"--port", "0", "--database", dir.file("demo.sqlite"), "--max-answer", "2000",
                            "--sqlite-max-length", "1024"},
                           dir.file("stderr.txt"));
    const int port = portFrom(service.firstLine(10s));
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    const httplib::Headers headers{{"Token", loginToken(client)}};

    // The numbers 1 to 1000 have 9 + 180 + 2700 + 4 = 2893 digits, so the rows pass 2000 bytes
    // before any JSON punctuation is counted.
    const json many = {{"sql", "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 1000) "
                               "SELECT i FROM k"}};
    const json rows = parseAnswer(client.Post("/demo/app/Select", headers, many.dump(), kClientType));
    EXPECT_EQ(rows["code"], 1017) << rows.dump();
    EXPECT_NE(rows["message"].get<std::string>().find("limit of 2000 bytes"), std::string::npos) << rows.dump();

    // One byte over the limit of 1024. The only header is the token, so begin() finds it.
    const json longer = insertName(client, headers.begin()->second, std::string(1025, 'x'));
    EXPECT_EQ(longer["code"], 1008) << longer.dump();
    EXPECT_NE(longer["message"].get<std::string>().find("length limit is 1024 bytes"), std::string::npos)
        << longer.dump();
    // The same token and connection settings still work after both failures: a limit ends the
    // request, not the service.
    EXPECT_EQ(insertName(client, headers.begin()->second, "short")["code"], 0);

    service.sendSignal(SIGTERM);
    EXPECT_EQ(service.waitForExit(10s), 0);
}

TEST(ServiceStart, RefusesALengthLimitBelowItsLeast)
{
    TempDir dir;
    // 100 lies below kLeastSqliteMaxLength, which is 1024.
    ServiceProcess service({"--port", "0", "--database", dir.file("demo.sqlite"), "--sqlite-max-length", "100"},
                           dir.file("stderr.txt"));
    EXPECT_EQ(service.firstLine(10s), "");
    EXPECT_EQ(service.waitForExit(10s), 2);
}

// The manual page is made from --help: it lists every code the service
// sends, each with what it means, under a heading of its own.
TEST(ServiceHelp, ListsEveryServiceCode)
{
    FILE* pipe = popen(REFSERVICE_BINARY " --help", "r");
    ASSERT_NE(pipe, nullptr);
    std::string help;
    char chunk[4096];
    // Reads to the end of the output before pclose(), so the child can't block on a full pipe or
    // lose its reader early.
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        help.append(chunk, got);
    EXPECT_EQ(pclose(pipe), 0);
    const size_t section = help.find("\nService codes:\n");
    ASSERT_NE(section, std::string::npos) << help;
    for (const ServiceCodeEntry& entry : serviceCodes()) {
        std::string number = std::to_string(serviceCodeNumber(entry.code));
        // Pads to the width of the column: 0 becomes "0" and three spaces, while 1002 stays as it
        // is. The line breaks around the expected text make it match a whole line, so a meaning
        // that is cut short or wrapped fails.
        number.resize(4, ' ');
        EXPECT_NE(help.find("\n  " + number + "  " + entry.meaning + "\n", section), std::string::npos) << number;
    }
    // Written out by hand because the loop checks only the rows the table has; a row for 1017
    // missing from the table would go unnoticed there.
    EXPECT_NE(help.find("\n  1017  ", section), std::string::npos);
}

} // namespace
