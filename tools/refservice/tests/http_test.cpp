// The service as the client library meets it: the real HTTP server on
// 127.0.0.1, a plain HTTP client, the paths, headers and bodies the library
// sends, and the codes it reads back.
#include "servicetestsupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

using nlohmann::json;

// The content type the client library puts on every request.
const char* const kClientType = "application/json;charset=utf-8";

// Which Token header a case sends. None leaves the header out, App and Admin send a token from a
// real login of that client type, and Unknown sends a fixed string in place of one from a login.
// The last two rejections differ: no header gives 1006, an unknown token 1007.
enum class TokenKind { None, App, Admin, Unknown };

// One row of the table below: a request and the code its answer must carry. The pointers refer to
// string literals, which live as long as the program, so a case can be copied freely. The body is
// not sent for a GET.
struct CodeCase
{
    const char* method;
    const char* path;
    TokenKind token;
    const char* body;
    int code;
};

// GoogleTest calls this to name the parameter in its output; without it a failure would show the
// raw bytes of the struct. The token kind is left out, so the two GET /demo/info cases differ in
// the printout by their code alone, 1006 against 1007.
std::ostream& operator<<(std::ostream& out, const CodeCase& c)
{
    return out << c.method << ' ' << c.path << ' ' << c.body << " -> " << c.code;
}

class ServiceCodes : public ::testing::TestWithParam<CodeCase>
{
};

TEST_P(ServiceCodes, ComeWithStatus200AndNoToken)
{
    const CodeCase& c = GetParam();
    // The service is declared before the server, so it is destroyed after it: the server's thread
    // has been joined by the time the handler it calls goes away.
    DemoService service;
    RunningServer server(service);
    httplib::Headers headers;
    // These logins go straight to the request handler, not over HTTP. The tokens are valid for the
    // server all the same, because it serves the same handler with the same token store.
    if (c.token == TokenKind::App)
        headers.emplace("Token", service.login("app"));
    else if (c.token == TokenKind::Admin)
        headers.emplace("Token", service.login("admin"));
    else if (c.token == TokenKind::Unknown)
        headers.emplace("Token", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    const auto client = server.client();
    const httplib::Result result = std::string(c.method) == "GET"
        ? client->Get(c.path, headers)
        : client->Post(c.path, headers, c.body, kClientType);
    // An exchange that failed on the network has no response to look into, so the test has to end
    // here rather than go on to the checks that dereference the result.
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    // A refusal by the service is still a successful HTTP exchange: the status stays 200 and the
    // reason is in the "code" of the body.
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");
    const json answer = parseAnswer(result);
    EXPECT_EQ(answer["code"], c.code) << answer.dump();
    EXPECT_TRUE(answer["message"].is_string());
    EXPECT_FALSE(answer["message"].get<std::string>().empty());
    // Several cases are refused logins, and a refused login must not hand out a token.
    EXPECT_FALSE(answer.contains("token"));
}

const char* const kSelect = R"({"sql": "SELECT 1"})";
const char* const kLogin = R"({"clientIp": "127.0.0.1"})";

// Some rows break one rule while keeping the others, which pins down what is checked. An "app"
// token sent to /nosuch/app/Select gives 1005 and to /demo/guest/Select 1012, so a good token does
// not hide a bad path. A token used under another client type gives 1013, in both directions. A
// body that is cut short, empty, an array, or lacks what the operation needs gives 1011.
// /demo/info is listed with and without its last slash because the two are separate requests that
// must refuse alike.
INSTANTIATE_TEST_SUITE_P(
    Paths, ServiceCodes,
    ::testing::Values(CodeCase{"POST", "/nosuch/app/login", TokenKind::None, kLogin, 1005},
                      CodeCase{"POST", "/demo/guest/login", TokenKind::None, kLogin, 1012},
                      CodeCase{"POST", "/demo/app/login", TokenKind::None, "clientIp=1", 1011},
                      CodeCase{"POST", "/demo/app/login", TokenKind::None, R"({"clientIp": 1})", 1011},
                      CodeCase{"POST", "/nosuch/app/Select", TokenKind::App, kSelect, 1005},
                      CodeCase{"POST", "/demo/guest/Select", TokenKind::App, kSelect, 1012},
                      CodeCase{"POST", "/demo/app/Select", TokenKind::None, kSelect, 1006},
                      CodeCase{"POST", "/demo/app/Select", TokenKind::Unknown, kSelect, 1007},
                      CodeCase{"POST", "/demo/app/Insert", TokenKind::Admin, kSelect, 1013},
                      CodeCase{"POST", "/demo/admin/BatchTransaction", TokenKind::App, kSelect, 1013},
                      CodeCase{"POST", "/demo/app/Procedure", TokenKind::App, R"({"params": []})", 1009},
                      CodeCase{"POST", "/demo/app/Procedure", TokenKind::App, R"({"name": "nope"})", 1010},
                      CodeCase{"POST", "/demo/app/Select", TokenKind::App, "{\"sql\": ", 1011},
                      CodeCase{"POST", "/demo/app/Update", TokenKind::App, "[\"UPDATE customers SET city = 1\"]", 1011},
                      CodeCase{"POST", "/demo/app/Batch", TokenKind::App, kSelect, 1011},
                      CodeCase{"POST", "/demo/app/Select", TokenKind::App, "", 1011},
                      CodeCase{"GET", "/demo/info", TokenKind::None, "", 1006},
                      CodeCase{"GET", "/demo/info", TokenKind::Unknown, "", 1007},
                      CodeCase{"GET", "/demo/info/", TokenKind::None, "", 1006},
                      CodeCase{"GET", "/demo/info/", TokenKind::Unknown, "", 1007},
                      CodeCase{"GET", "/nosuch/info", TokenKind::App, "", 1005},
                      CodeCase{"GET", "/nosuch/info/", TokenKind::App, "", 1005},
                      CodeCase{"GET", "/nosuch/getchannels", TokenKind::None, "", 1005}));

// A token that was issued but has run out gets 1015, not the 1007 of one the service does not
// know. The plain test can share its suite name with the parameterised one, which runs as
// Paths/ServiceCodes.
TEST(ServiceCodes, ExpiredTokenIs1015OnEveryTokenPath)
{
    DemoService service(std::chrono::seconds(60));
    RunningServer server(service);
    const httplib::Headers headers{{"Token", service.login("app")}};
    // The lifetime is 60 seconds and the clock moves by exactly 60, so this checks the boundary: a
    // token whose age equals its lifetime has already expired. The login must come before the
    // move, since the token's age counts from it.
    service.clock().advance(std::chrono::seconds(60));
    const auto client = server.client();
    EXPECT_EQ(parseAnswer(client->Get("/demo/info", headers))["code"], 1015);
    EXPECT_EQ(parseAnswer(client->Get("/demo/info/", headers))["code"], 1015);
    EXPECT_EQ(parseAnswer(client->Post("/demo/app/Select", headers, kSelect, kClientType))["code"], 1015);
}

// Goes through the calls in the order a client needs them: the server list first, then a login,
// then the requests that carry the token it returned.
TEST(ServicePaths, AnswerWhatTheClientAsksFor)
{
    DemoService service;
    RunningServer server(service);
    const auto client = server.client();

    const json list = parseAnswer(client->Get("/getserverlist"));
    // The code is asserted before the lists are indexed, because a refusal has no such lists and
    // operator[] on a const json must not be given a missing key.
    ASSERT_EQ(list["code"], 0) << list.dump();
    EXPECT_EQ(list["services"][0]["id"], "demo");
    EXPECT_EQ(list["services"][0]["clientTypes"][1]["id"], "admin");

    const json login = parseAnswer(client->Post("/demo/app/login", kLogin, kClientType));
    ASSERT_EQ(login["code"], 0) << login.dump();
    const httplib::Headers headers{{"Token", login["token"].get<std::string>()}};

    const json info = parseAnswer(client->Get("/demo/info", headers));
    ASSERT_EQ(info["code"], 0) << info.dump();
    EXPECT_EQ(info["service"]["id"], "demo");
    EXPECT_EQ(info["service"]["procedures"][0]["name"], "add_order");

    // The last slash makes this a different request from the one above: without it the answer
    // describes the service and its procedures, with it the tables and their columns.
    const json tables = parseAnswer(client->Get("/demo/info/", headers));
    ASSERT_EQ(tables["code"], 0) << tables.dump();
    ASSERT_EQ(tables["tables"].size(), 2u);
    EXPECT_EQ(tables["tables"][0]["name"], "customers");
    // The whole column object is compared, so a field that is missing, added or of another type
    // fails here. A column without a default must give a JSON null, not an empty string.
    EXPECT_EQ(tables["tables"][0]["columns"][1],
              json({{"name", "name"}, {"type", "TEXT"}, {"notNull", true}, {"defaultValue", nullptr},
                    {"primaryKey", false}}));

    // Sent without the token on purpose: the channels can be asked for before a login, as the
    // server list can.
    const json channels = parseAnswer(client->Get("/demo/getchannels"));
    ASSERT_EQ(channels["code"], 0) << channels.dump();
    EXPECT_EQ(channels["channels"][0]["id"], "app");

    // The 1 in "params" is bound to the question mark, so the row with id 1 comes back. Its name
    // is not ASCII, which also checks that UTF-8 text passes unchanged from the database to the
    // client.
    const json rows = parseAnswer(
        client->Post("/demo/app/Select", headers, R"({"sql": "SELECT name FROM customers WHERE id = ?", "params": [1]})",
                     kClientType));
    ASSERT_EQ(rows["code"], 0) << rows.dump();
    EXPECT_EQ(rows["rows"][0]["name"], "张伟");
}

TEST(ServiceHttp, UsesOtherStatusesOnlyForHttpFaults)
{
    DemoService service;
    // The second argument lowers the largest accepted request body to 1024 bytes, so that a small
    // request can go past it further down.
    RunningServer server(service, 1024);
    const auto client = server.client();
    const httplib::Headers headers{{"Token", service.login("app")}};

    const auto unknown = client->Get("/demo/app/nothing");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);

    // The path exists but takes another method, so the answer is 405 rather than 404, and its
    // Allow header must name the method that works.
    const auto wrongMethod = client->Get("/demo/app/Select", headers);
    ASSERT_TRUE(wrongMethod);
    EXPECT_EQ(wrongMethod->status, 405);
    EXPECT_EQ(wrongMethod->get_header_value("Allow"), "POST");

    // The parameter alone is 2000 characters, well over the limit of 1024 bytes. The text is still
    // valid JSON with a valid token, so its size is what gets it refused.
    const std::string large = R"({"sql": "SELECT ?", "params": [")" + std::string(2000, 'x') + "\"]}";
    const auto tooLarge = client->Post("/demo/app/Select", headers, large, kClientType);
    ASSERT_TRUE(tooLarge) << httplib::to_string(tooLarge.error());
    EXPECT_EQ(tooLarge->status, 413);
    // Even this answer has a JSON body, with the HTTP status repeated as its code, so a client can
    // read it like the others.
    EXPECT_EQ(parseAnswer(tooLarge)["code"], 413);
}

// The log lines with their timing cut off, sorted. Each request is served
// and logged on whichever worker thread took its connection, after its
// answer went out, so lines of requests made one after another may come in
// either order; what holds is one line per request, each ending in " <n> ms".
std::multiset<std::string> requestsLogged(const std::vector<std::string>& lines)
{
    // The first group keeps what stands before the time: "GET /demo/info 200 code=0 1.3 ms"
    // becomes "GET /demo/info 200 code=0". The time must have exactly one digit after the point.
    static const std::regex timed("(.*) [0-9]+\\.[0-9] ms");
    std::multiset<std::string> requests;
    for (const std::string& line : lines) {
        std::smatch parts;
        EXPECT_TRUE(std::regex_match(line, parts, timed)) << "no time taken at the end: " << line;
        // A line that does not match leaves the parts empty. It is then kept whole, so it also
        // shows up in the caller's comparison instead of disappearing.
        requests.insert(parts.empty() ? line : parts.str(1));
    }
    return requests;
}

TEST(ServiceLog, HasOneLinePerRequestAndNeverTheToken)
{
    DemoService service;
    RunningServer server(service);
    const auto client = server.client();
    // This login goes over HTTP, unlike DemoService::login, because it has to leave a line in the
    // server's log.
    const json login = parseAnswer(client->Post("/demo/app/login", kLogin, kClientType));
    const std::string token = login["token"].get<std::string>();
    const httplib::Headers headers{{"Token", token}};
    client->Get("/demo/info", headers);
    client->Post("/demo/app/Select", headers, kSelect, kClientType);
    // The token belongs to "app", so the "admin" path refuses it with 1013. This gives the log a
    // line where the status is 200 but the code is not 0.
    client->Post("/demo/admin/Select", headers, kSelect, kClientType);
    server.stop();
    const std::vector<std::string> lines = server.logLines();
    const std::multiset<std::string> expected{"POST /demo/app/login 200 code=0", "GET /demo/info 200 code=0",
                                              "POST /demo/app/Select 200 code=0",
                                              "POST /demo/admin/Select 200 code=1013"};
    EXPECT_EQ(requestsLogged(lines), expected);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST(ServiceConcurrency, ManyClientsInsertingAtOnceAllSucceed)
{
    DemoService service;
    RunningServer server(service);
    constexpr int kClients = 8;
    constexpr int kInsertsEach = 25;
    std::vector<std::thread> clients;
    // There is one slot per client, made before the threads start. Each thread writes to its own
    // slot and the vectors never grow, so no lock is needed.
    std::vector<std::vector<long long>> ids(kClients);
    std::vector<std::string> failures(kClients);
    for (int c = 0; c < kClients; ++c) {
        // The client's number is captured by value because the loop goes on changing its variable
        // while the threads run. The rest is captured by reference and outlives the threads, which
        // are joined below.
        clients.emplace_back([&, c] {
            const auto client = server.client();
            const json login = parseAnswer(client->Post("/demo/app/login", kLogin, kClientType));
            const httplib::Headers headers{{"Token", login.value("token", std::string())}};
            for (int i = 0; i < kInsertsEach; ++i) {
                const json body = {{"sql", "INSERT INTO customers(name, city) VALUES (?, ?)"},
                                   {"params", {"client " + std::to_string(c), std::to_string(i)}}};
                const json answer =
                    parseAnswer(client->Post("/demo/app/Insert", headers, body.dump(), kClientType));
                // A discarded answer, from a failed exchange or a body that is not JSON, cannot be
                // indexed and so is tested first. It dumps as "<discarded>", which still leaves a
                // text that is not empty in the failures.
                if (answer.is_discarded() || answer["code"] != 0) {
                    failures[c] = answer.dump();
                    return;
                }
                ids[c].push_back(answer["lastInsertId"].get<long long>());
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    std::set<long long> distinct;
    for (int c = 0; c < kClients; ++c) {
        EXPECT_EQ(failures[c], "") << "client " << c;
        distinct.insert(ids[c].begin(), ids[c].end());
    }
    // 8 clients with 25 inserts each must give 200 different ids. If two inserts were told the
    // same id, the set would be smaller.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kClients * kInsertsEach));
    // The demo database starts with 5 customers, so the file must hold 205 rows at the end.
    EXPECT_EQ(service.countRows("customers"), 5 + kClients * kInsertsEach);
}

TEST(ServiceAnswerLimit, PastItIsAServiceFailureAndTheServiceGoesOn)
{
    RequestHandler::Options options;
    options.maxAnswerBytes = 4096;
    DemoService service(std::chrono::seconds(3600), options);
    RunningServer server(service);
    const auto client = server.client();
    const httplib::Headers headers{{"Token", service.login("app")}};
    // The recursive query has no end condition, and each row carries 100 characters of padding, so
    // about 40 rows are enough to pass the limit of 4096 bytes.
    const std::string many = json{{"sql", "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k) "
                                          "SELECT i, printf('%0100d', i) AS padding FROM k"}}
                                 .dump();

    // Endless rows: the answer ends at the limit, not with the memory.
    const auto refused = client->Post("/demo/app/Select", headers, many, kClientType);
    ASSERT_TRUE(refused) << httplib::to_string(refused.error());
    EXPECT_EQ(refused->status, 200);
    const json answer = parseAnswer(refused);
    EXPECT_EQ(answer["code"], 1017) << answer.dump();
    EXPECT_NE(answer["message"].get<std::string>().find("limit of 4096 bytes"), std::string::npos) << answer.dump();
    EXPECT_FALSE(answer.contains("rows"));
    // The refusal replaces the rows gathered so far with a short message; it does not send a
    // cut-off part of them.
    EXPECT_LT(refused->body.size(), 1024u);

    // These two requests show that stopping the endless query left the service usable. Their
    // answers fit within the same limit.
    const json procedure = parseAnswer(client->Post(
        "/demo/app/Procedure", headers, R"({"name": "customer_orders", "params": [1]})", kClientType));
    EXPECT_EQ(procedure["code"], 0) << procedure.dump();
    const json again = parseAnswer(client->Post("/demo/app/Select", headers, kSelect, kClientType));
    EXPECT_EQ(again["code"], 0) << again.dump();

    server.stop();
    // The login is not among the expected lines because DemoService::login calls the handler
    // directly and never passes the server that writes the log.
    const std::multiset<std::string> expected{"POST /demo/app/Select 200 code=1017",
                                              "POST /demo/app/Procedure 200 code=0", "POST /demo/app/Select 200 code=0"};
    EXPECT_EQ(requestsLogged(server.logLines()), expected);
}

} // namespace
