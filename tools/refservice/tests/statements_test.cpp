// What client statements may do: each operation runs only statements of its
// kind, one at a time, with bound parameters; batches and procedures keep
// their promises about transactions.
#include "database.h"
#include "servicetestsupport.h"
#include "statement.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Sends operations to a DemoService, or prepares SQL directly on a Database, and checks both the
// JSON answer and the rows left behind. A fresh service starts with five customers and five
// orders, so countRows shows whether a refused or rolled back call changed something. The codes
// tell the layers apart: 1011 for a statement or body refused by the service, 1008 for a failure
// while SQLite handles it, 1017 for rows past the answer limit. Later tests build small limits
// with withLimits and fill them with manyRows.
struct RefusedCase
{
    const char* operation;
    const char* sql;
    const char* params; // JSON array text
    int code;
    const char* messagePart;
};

// GoogleTest prints a parameter through this operator, so a failing case shows its operation and
// SQL instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const RefusedCase& refused)
{
    return out << refused.operation << ": " << refused.sql;
}

class RefusedStatement : public ::testing::TestWithParam<RefusedCase>
{
};

// Each case gets its own DemoService, so a statement that slipped through cannot disturb the
// counts of the next case.
TEST_P(RefusedStatement, IsAnsweredWithItsCodeAndChangesNothing)
{
    const RefusedCase& refused = GetParam();
    DemoService service;
    const json answer =
        service.operation(refused.operation, {{"sql", refused.sql}, {"params", json::parse(refused.params)}});
    EXPECT_EQ(answer["code"], refused.code) << answer.dump();
    // The code 1011 is shared by many refusals, so the message part proves that the expected check
    // answered and not another one.
    EXPECT_NE(answer["message"].get<std::string>().find(refused.messagePart), std::string::npos) << answer.dump();
    EXPECT_FALSE(answer.contains("rows"));
    // Both tables are counted whatever the case names, because a second statement may aim at the
    // other table, as in the UPDATE of customers followed by a DELETE from orders.
    EXPECT_EQ(service.countRows("customers"), 5);
    EXPECT_EQ(service.countRows("orders"), 5);
}

// The cases walk through the checks in turn. "WITH doomed" counts as a Select by its first
// keyword, so it takes a further look at what the statement does to find that it writes. REPLACE
// is not accepted as an Insert, a nested array cannot be bound, and a lone comment has no keyword
// at all. The last two pass these checks and fail in SQLite itself, hence 1008: the table is
// unknown, or id 1 is already taken.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedStatement,
    ::testing::Values(
        RefusedCase{"Select", "DELETE FROM customers", "[]", 1011, "not DELETE"},
        RefusedCase{"Select", "WITH doomed AS (SELECT 1) DELETE FROM customers", "[]", 1011, "writes"},
        RefusedCase{"Select", "/* SELECT */ DELETE FROM orders", "[]", 1011, "not DELETE"},
        RefusedCase{"Select", "SELECT 1; DELETE FROM customers", "[]", 1011, "one statement"},
        RefusedCase{"Select", "SELECT 1;\n-- fine so far\nDROP TABLE orders", "[]", 1011, "one statement"},
        RefusedCase{"Select", "ATTACH DATABASE 'other.sqlite' AS other", "[]", 1011, "not ATTACH"},
        RefusedCase{"Select", "SELECT load_extension('/tmp/x.so')", "[]", 1011, "load_extension() is not permitted"},
        RefusedCase{"Select", "PRAGMA journal_mode = DELETE", "[]", 1011, "not PRAGMA"},
        RefusedCase{"Update", "DELETE FROM customers", "[]", 1011, "Update runs only UPDATE"},
        RefusedCase{"Update", "UPDATE customers SET city = ?; DELETE FROM orders", "[\"x\"]", 1011, "one statement"},
        RefusedCase{"Delete", "DROP TABLE orders", "[]", 1011, "not DROP"},
        RefusedCase{"Insert", "REPLACE INTO customers(id, name) VALUES (1, 'x')", "[]", 1011, "not REPLACE"},
        RefusedCase{"Insert", "INSERT INTO customers(name) VALUES ('a'); DROP TABLE orders", "[]", 1011,
                    "one statement"},
        RefusedCase{"Delete", "DELETE FROM customers WHERE id = ?", "[]", 1011, "takes 1 parameters, 0 given"},
        RefusedCase{"Delete", "DELETE FROM customers", "[1]", 1011, "takes 0 parameters, 1 given"},
        RefusedCase{"Update", "UPDATE customers SET city = ? WHERE id = 1", "[[\"a\"]]", 1011, "array or object"},
        RefusedCase{"Select", "  -- nothing but a comment", "[]", 1011, "Select runs only"},
        RefusedCase{"Select", "SELECT * FROM nowhere", "[]", 1008, "no such table: nowhere"},
        RefusedCase{"Insert", "INSERT INTO customers(id, name) VALUES (1, 'twice')", "[]", 1008, "UNIQUE"}));

// The authorizer stands behind the kind checks: whatever reaches SQLite as
// a client statement can read and change rows and do nothing else.
class AuthorizerRefuses : public ::testing::TestWithParam<const char*>
{
};

// Prepares the same SQL twice, first as a client and then inside a ServiceScope. The second pass
// shows that the text is valid, so the first failure comes from the authorizer and not from a
// mistake in the SQL. Preparing is enough, since SQLite asks its authorizer while it compiles a
// statement.
TEST_P(AuthorizerRefuses, ClientStatementsButNotTheServicesOwn)
{
    TempDir dir;
    Database database(dir.file("a.sqlite"), Database::OpenMode::CreateIfMissing, 1000);
    ASSERT_TRUE(database.isOpen());
    // The DROP, ALTER and trigger cases name t and would not compile for the service either if it
    // were missing. That this CREATE TABLE succeeds also shows that execute is not held to the
    // client rules.
    ASSERT_TRUE(database.execute("CREATE TABLE t(x)", nullptr));
    {
        // The inner block ends the client statement before the ServiceScope below opens, so the
        // two passes do not overlap.
        Statement client(database, GetParam());
        EXPECT_NE(client.prepareResult(), SQLITE_OK);
        // A syntax error would also make the preparation fail; a recorded refusal shows that the
        // authorizer stopped it.
        EXPECT_NE(database.lastRefusal(), "") << database.errorMessage();
    }
    // The scope must be open before the next statement is built, because permission is decided
    // during compilation.
    Database::ServiceScope scope(database);
    Statement own(database, GetParam());
    EXPECT_EQ(own.prepareResult(), SQLITE_OK) << database.errorMessage();
}

// COMMIT compiles without an open transaction, and load_extension('x') compiles without such a
// library, because SQLite would meet either problem only when the statement is stepped. Both can
// therefore stand in the list although the test never runs them.
INSTANTIATE_TEST_SUITE_P(Statements, AuthorizerRefuses,
                         ::testing::Values("ATTACH DATABASE ':memory:' AS other", "PRAGMA journal_mode = DELETE",
                                           "PRAGMA user_version = 7", "CREATE TABLE u(y)", "DROP TABLE t",
                                           "ALTER TABLE t ADD COLUMN y", "CREATE TRIGGER g AFTER INSERT ON t BEGIN "
                                                                       "DELETE FROM t; END",
                                           "CREATE TEMP VIEW v AS SELECT 1", "BEGIN", "COMMIT", "SAVEPOINT s",
                                           "SELECT load_extension('x')"));

// SQLite keeps the length limit per connection and not in the file. Two connections to the same
// file show this: the first has 4096, the second, opened while the first still lives, has the
// default.
TEST(DatabaseLengthLimit, IsSetOnTheConnection)
{
    TempDir dir;
    Database chosen(dir.file("a.sqlite"), Database::OpenMode::CreateIfMissing, 1000, 4096);
    ASSERT_TRUE(chosen.isOpen());
    EXPECT_EQ(chosen.maxLength(), 4096);
    // ExistingFile relies on the connection above having created a.sqlite, so the order of the two
    // openings matters.
    Database standard(dir.file("a.sqlite"), Database::OpenMode::ExistingFile, 1000);
    EXPECT_EQ(standard.maxLength(), ServiceLimits::kDefaultSqliteMaxLength);
}

TEST(StatementParameters, SqlInAParameterStaysData)
{
    DemoService service;
    // Pasted between quotes in a VALUES list, this text would close the string and the
    // parenthesis, then run two more statements and comment out the rest. Bound as a parameter it
    // stays one value.
    const std::string hostile = "x'); DROP TABLE orders; DELETE FROM customers; --";
    const json inserted = service.operation(
        "Insert", {{"sql", "INSERT INTO customers(name, city) VALUES (?, ?)"}, {"params", {hostile, "' OR 1=1 --"}}});
    ASSERT_EQ(inserted["code"], 0) << inserted.dump();
    const json selected = service.operation(
        "Select", {{"sql", "SELECT name, city FROM customers WHERE name = ?"}, {"params", {hostile}}});
    ASSERT_EQ(selected["code"], 0) << selected.dump();
    ASSERT_EQ(selected["rows"].size(), 1u);
    // The WHERE clause found the row by the same bound text, and the value comes back unchanged,
    // so nothing was escaped or cut on the way in or out.
    EXPECT_EQ(selected["rows"][0]["name"], hostile);
    EXPECT_EQ(selected["rows"][0]["city"], "' OR 1=1 --");
    EXPECT_EQ(service.countRows("orders"), 5);
    // Five customers plus the inserted one: the DELETE inside the text did not run.
    EXPECT_EQ(service.countRows("customers"), 6);
}

// The steps build on one another: the insert creates customer 6, the select reads it back and the
// delete removes it.
TEST(StatementAnswers, CarryRowsChangesAndInsertIds)
{
    DemoService service;
    const json inserted = service.operation(
        "Insert", {{"sql", "INSERT INTO customers(name, city) VALUES (?, ?)"}, {"params", {"赵六", nullptr}}});
    ASSERT_EQ(inserted["code"], 0) << inserted.dump();
    EXPECT_EQ(inserted["message"], "");
    EXPECT_EQ(inserted["changes"], 1);
    // The five customers already there hold the ids up to 5, so the new row gets 6.
    EXPECT_EQ(inserted["lastInsertId"], 6);

    const json updated = service.operation(
        "Update", {{"sql", "UPDATE orders SET amount = amount + ? WHERE customer_id = ?"}, {"params", {1.5, 1}}});
    EXPECT_EQ(updated["changes"], 2) << updated.dump();
    // The id belongs to inserts; an update answers its change count without one.
    EXPECT_FALSE(updated.contains("lastInsertId"));

    const json selected = service.operation(
        "Select", {{"sql", "SELECT id, name, city, ? AS flag, x'00ff' AS bytes, 2.5 AS half FROM customers "
                           "WHERE id >= ? ORDER BY id"},
                   {"params", {true, 5}}});
    // Parameters bind in the order of the question marks, so true goes to the flag column and 5 to
    // the id bound, although the WHERE clause comes later in the text.
    ASSERT_EQ(selected["code"], 0) << selected.dump();
    // The column list keeps the order of the SELECT, which the row objects cannot show because a
    // json object sorts its keys.
    EXPECT_EQ(selected["columns"], json({"id", "name", "city", "flag", "bytes", "half"}));
    ASSERT_EQ(selected["rows"].size(), 2u);
    // Shows how each SQLite type is written. The flag comes back as 1 because SQLite has no
    // boolean type, NULL becomes null, and a BLOB becomes Base64: the bytes 00 ff split into the
    // six-bit groups 0, 15 and 60, which are A, P and 8, and one = pads the text.
    EXPECT_EQ(selected["rows"][1],
              json({{"id", 6}, {"name", "赵六"}, {"city", nullptr}, {"flag", 1}, {"bytes", "AP8="}, {"half", 2.5}}));
    EXPECT_FALSE(selected.contains("changes"));

    const json deleted =
        service.operation("Delete", {{"sql", "DELETE FROM customers WHERE id = ?"}, {"params", {6}}});
    EXPECT_EQ(deleted["changes"], 1) << deleted.dump();
}

// The recursive query has no end, and its count(*) would give a row only after that end. No row
// ever reaches the service, so the answer cap cannot stop it and the time limit has to interrupt
// SQLite inside a step.
TEST(StatementTimeLimit, EndsARunawayStatement)
{
    RequestHandler::Options options;
    options.statementTimeLimit = std::chrono::milliseconds(200);
    DemoService service(std::chrono::seconds(3600), options);
    const json answer = service.operation(
        "Select", {{"sql", "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n"}});
    // Running out of time is reported as an SQLite failure, with the limit named in the message.
    EXPECT_EQ(answer["code"], 1008) << answer.dump();
    EXPECT_NE(answer["message"].get<std::string>().find("limit of 200 ms"), std::string::npos) << answer.dump();
}

// Statements 0 and 1 succeed, statement 2 fails because there is no customer 999, and statement 3
// is not reached. The checks then look for traces of each one: a sixth customer, orders with
// amount 0, missing orders.
TEST(BatchTransaction, RollsBackEverythingOnTheFirstFailure)
{
    DemoService service;
    const json answer = service.operation(
        "BatchTransaction",
        {{"statements",
          {{{"sql", "INSERT INTO customers(name) VALUES (?)"}, {"params", {"孙七"}}},
           {{"sql", "UPDATE orders SET amount = 0"}},
           {{"sql", "INSERT INTO orders(customer_id, item, amount) VALUES (?, ?, ?)"}, {"params", {999, "x", 1}}},
           {{"sql", "DELETE FROM orders"}}}}});
    EXPECT_EQ(answer["code"], 1008) << answer.dump();
    // The index in the message counts from zero, so the third statement is statements[2].
    EXPECT_NE(answer["message"].get<std::string>().find("statements[2]"), std::string::npos) << answer.dump();
    // The results of the statements that succeeded are withheld, since their changes no longer
    // exist.
    EXPECT_FALSE(answer.contains("results"));
    EXPECT_EQ(service.countRows("customers"), 5);
    // The row count alone would miss a surviving UPDATE, which changes amounts and leaves the
    // number of orders as it was.
    EXPECT_EQ(service.countRows("orders WHERE amount = 0"), 0);
    EXPECT_EQ(service.countRows("orders"), 5);
}

TEST(BatchTransaction, RollsBackOnARefusedStatementAndCommitsWhenAllSucceed)
{
    DemoService service;
    const json refused = service.operation(
        "BatchTransaction",
        {{"statements", {{{"sql", "INSERT INTO customers(name) VALUES ('a')"}}, {{"sql", "DROP TABLE orders"}}}}});
    // A statement refused for its kind ends the transaction just as an SQLite error does, but
    // keeps its own code 1011.
    EXPECT_EQ(refused["code"], 1011) << refused.dump();
    EXPECT_NE(refused["message"].get<std::string>().find("statements[1]"), std::string::npos);
    EXPECT_EQ(service.countRows("customers"), 5);

    // The second statement uses last_insert_rowid(), which works only if the batch runs on one
    // connection with nothing inserted in between. It yields 6, the id of the new customer, and
    // the last statement counts 5 + 1 = 6 orders, seeing the uncommitted insert.
    const json committed = service.operation(
        "BatchTransaction",
        {{"statements",
          {{{"sql", "INSERT INTO customers(name) VALUES (?)"}, {"params", {"周八"}}},
           {{"sql", "INSERT INTO orders(customer_id, item, amount) VALUES (last_insert_rowid(), ?, ?)"},
            {"params", {"笔", 3}}},
           {{"sql", "SELECT count(*) AS n FROM orders"}}}}});
    ASSERT_EQ(committed["code"], 0) << committed.dump();
    ASSERT_EQ(committed["results"].size(), 3u);
    EXPECT_EQ(committed["results"][0]["lastInsertId"], 6);
    EXPECT_EQ(committed["results"][2]["rows"][0]["n"], 6);
    EXPECT_EQ(service.countRows("orders WHERE customer_id = 6"), 1);
}

TEST(Batch, RunsEachStatementOnItsOwnAndReportsEach)
{
    DemoService service;
    const json answer = service.operation(
        "Batch", {{"statements",
                   {{{"sql", "INSERT INTO customers(name) VALUES (?)"}, {"params", {"吴九"}}},
                    {{"sql", "INSERT INTO orders(customer_id, item, amount) VALUES (999, 'x', 1)"}},
                    {{"sql", "PRAGMA foreign_keys = OFF"}},
                    {{"sql", "SELECT count(*) AS n FROM customers"}}}}});
    // The outer code says that the batch was carried out, not that its parts succeeded; a caller
    // has to read the code of each result.
    ASSERT_EQ(answer["code"], 0) << answer.dump();
    const json& results = answer["results"];
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0]["code"], 0);
    EXPECT_EQ(results[1]["code"], 1008);
    EXPECT_EQ(results[2]["code"], 1011);
    // The last statement runs after two failures and already sees the customer added by the first:
    // 5 + 1 = 6.
    EXPECT_EQ(results[3]["rows"][0]["n"], 6);
    EXPECT_EQ(service.countRows("customers"), 6);
}

// The bodies have no list, an empty list, and a list whose second entry is the number 7. The last
// one begins with a valid insert, so the count at the end shows that the whole list is checked
// before its first statement runs, even in Batch, where that insert would otherwise be kept.
TEST(BatchBody, OfTheWrongShapeRunsNothing)
{
    DemoService service;
    for (const json& body : {json::object(), json{{"statements", json::array()}},
                             json{{"statements", {{{"sql", "INSERT INTO customers(name) VALUES ('a')"}}, 7}}}}) {
        for (const char* operation : {"Batch", "BatchTransaction"}) {
            const json answer = service.operation(operation, body);
            EXPECT_EQ(answer["code"], 1011) << operation << " " << body.dump();
        }
    }
    EXPECT_EQ(service.countRows("customers"), 5);
}

TEST(Procedure, TakesParametersByNameOrInDeclaredOrder)
{
    DemoService service;
    const json byName =
        service.operation("Procedure", {{"name", "add_order"},
                                        {"params", {{"customer_id", 2}, {"item", "书"}, {"amount", 12.5}}}});
    ASSERT_EQ(byName["code"], 0) << byName.dump();
    // The procedure runs two statements: results[0] is the insert and results[1] the select that
    // answers the new row.
    EXPECT_EQ(byName["results"][1]["rows"][0]["item"], "书");
    // An array is matched by position, here customer_id, item, amount.
    const json inOrder = service.operation("Procedure", {{"name", "add_order"}, {"params", {2, "笔", 3}}});
    ASSERT_EQ(inOrder["code"], 0) << inOrder.dump();

    const json orders = service.operation("Procedure", {{"name", "customer_orders"}, {"params", {{"customer_id", 2}}}});
    ASSERT_EQ(orders["code"], 0) << orders.dump();
    const json& rows = orders["results"][0]["rows"];
    // One order that customer 2 had from the start and the two added above; the newest comes last.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["name"], "王芳");
    EXPECT_EQ(rows[2]["item"], "笔");
}

// The body is kept as JSON text so that a case can hold a wrong shape, such as a number in place
// of the name.
struct ProcedureCase
{
    const char* body;
    int code;
};

std::ostream& operator<<(std::ostream& out, const ProcedureCase& call)
{
    return out << call.body;
}

class ProcedureRefused : public ::testing::TestWithParam<ProcedureCase>
{
};

TEST_P(ProcedureRefused, WithItsCodeAndNothingChanged)
{
    DemoService service;
    const json answer = service.operation("Procedure", json::parse(GetParam().body));
    EXPECT_EQ(answer["code"], GetParam().code) << answer.dump();
    EXPECT_EQ(service.countRows("orders"), 5);
}

// The codes follow the order in which a call is examined. A missing or blank name gives 1009, an
// unknown one 1010. A name of the wrong type gives 1011, as do parameters that are missing, too
// many or undeclared. Values that bind but break a rule of the table give 1008.
INSTANTIATE_TEST_SUITE_P(
    Calls, ProcedureRefused,
    ::testing::Values(ProcedureCase{R"({"params": {}})", 1009}, ProcedureCase{R"({"name": "  "})", 1009},
                      ProcedureCase{R"({"name": "drop_everything"})", 1010},
                      ProcedureCase{R"({"name": 5})", 1011},
                      ProcedureCase{R"({"name": "add_order", "params": {"customer_id": 1, "item": "x"}})", 1011},
                      ProcedureCase{R"({"name": "add_order", "params": [1, "x", 2, 3]})", 1011},
                      ProcedureCase{R"({"name": "add_order", "params": {"customer_id": 1, "item": "x",
                                        "amount": 1, "note": "?"}})",
                                    1011},
                      // The insert fails on the foreign key: nothing of the call remains.
                      ProcedureCase{R"({"name": "add_order", "params": [999, "x", 1]})", 1008},
                      ProcedureCase{R"({"name": "add_order", "params": [1, "x", -1]})", 1008}));

// The bounds of one answer: SQLite's length limit on each value and row,
// and a cap on the bytes of the rows gathered for the answer.

RequestHandler::Options withLimits(size_t maxAnswerBytes, int sqliteMaxLength = ServiceLimits::kDefaultSqliteMaxLength)
{
    // Options not set here keep their defaults, so a test that uses this helper meets just the
    // limit it chose.
    RequestHandler::Options options;
    options.maxAnswerBytes = maxAnswerBytes;
    options.sqliteMaxLength = sqliteMaxLength;
    return options;
}

// n rows of about 100 bytes each.
json manyRows(int n)
{
    // printf pads i with zeros to 90 digits. A row with a one-digit i is written as 110 bytes and
    // one with two digits as 111, so 60 rows take 9 * 110 + 51 * 111 = 6651 bytes, and 6712 with
    // commas and brackets. That fits a limit of 10000 once but not twice.
    return {{"sql", "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?) "
                    "SELECT i, printf('%090d', i) AS padding FROM k"},
            {"params", {n}}};
}

bool mentions(const json& answer, const std::string& part)
{
    // The answer must hold a string under "message": indexing a const json does not add a missing
    // key, and get throws on another type.
    return answer["message"].get<std::string>().find(part) != std::string::npos;
}

TEST(AnswerLimit, CountsTheRowsAsTheAnswerWritesThem)
{
    // Escapes, control characters, Chinese, a BLOB, numbers and null: the
    // count is the JSON text of "rows", to the byte.
    const json select = {
        {"sql", "SELECT id, name, ? AS odd, x'00ff10' AS bytes, id * 1.25 AS real, -id AS negative, NULL AS missing "
                "FROM customers ORDER BY id"},
        {"params", {"quote \" backslash \\ tab \t line \n bell \x07 \u4e2d"}}};
    DemoService unlimited;
    const json answer = unlimited.operation("Select", select);
    ASSERT_EQ(answer["code"], 0) << answer.dump();
    const size_t rowsText = answer["rows"].dump().size();

    // The limit is inclusive: an answer of exactly that size passes, and one byte less refuses it.
    // A count that was off by a single byte would fail one of the two checks.
    DemoService exact(std::chrono::seconds(3600), withLimits(rowsText));
    EXPECT_EQ(exact.operation("Select", select)["code"], 0);
    DemoService oneShort(std::chrono::seconds(3600), withLimits(rowsText - 1));
    const json refused = oneShort.operation("Select", select);
    EXPECT_EQ(refused["code"], 1017) << refused.dump();
    EXPECT_FALSE(refused.contains("rows"));
}

TEST(AnswerLimit, SelectPastItIsRefusedWithItsCode)
{
    DemoService service(std::chrono::seconds(3600), withLimits(10000));
    const json answer = service.operation("Select", manyRows(1000));
    EXPECT_EQ(answer["code"], 1017) << answer.dump();
    EXPECT_EQ(answer["message"].get<std::string>().rfind("应答数据过大: ", 0), 0u) << answer.dump();
    EXPECT_TRUE(mentions(answer, "limit of 10000 bytes")) << answer.dump();
    EXPECT_FALSE(answer.contains("rows"));
    // The same service answers again after a refusal, so the count starts anew with each request.
    // Fifty rows take 5592 bytes.
    EXPECT_EQ(service.operation("Select", manyRows(50))["code"], 0);
}

TEST(AnswerLimit, CountsTheRowsOfEveryStatementOfARequest)
{
    DemoService service(std::chrono::seconds(3600), withLimits(10000));
    const json each = {{"statements", {manyRows(60), manyRows(60)}}};
    // One statement of 60 rows stays under the limit by itself, so the refusals below can come
    // only from the sum of two.
    ASSERT_EQ(service.operation("Batch", {{"statements", {manyRows(60)}}})["code"], 0);
    for (const char* operation : {"Batch", "BatchTransaction"}) {
        const json answer = service.operation(operation, each);
        EXPECT_EQ(answer["code"], 1017) << operation << " " << answer.dump();
        EXPECT_TRUE(mentions(answer, "statements[1]")) << answer.dump();
        // Past the limit even a plain Batch gives up its whole answer, unlike the failures it
        // reports one by one.
        EXPECT_FALSE(answer.contains("results"));
    }
}

TEST(AnswerLimit, BatchTransactionPastItLeavesNothingBehind)
{
    DemoService service(std::chrono::seconds(3600), withLimits(10000));
    const json answer = service.operation(
        "BatchTransaction",
        {{"statements",
          {{{"sql", "INSERT INTO customers(name) VALUES (?)"}, {"params", {"孙七"}}},
           {{"sql", "UPDATE orders SET amount = 0"}},
           manyRows(1000),
           {{"sql", "DELETE FROM orders"}}}}});
    // The limit is met in the third statement, after an insert and an update have already run, so
    // the counts below prove a rollback and not an early refusal.
    EXPECT_EQ(answer["code"], 1017) << answer.dump();
    EXPECT_TRUE(mentions(answer, "statements[2]")) << answer.dump();
    EXPECT_EQ(service.countRows("customers"), 5);
    EXPECT_EQ(service.countRows("orders WHERE amount = 0"), 0);
    EXPECT_EQ(service.countRows("orders"), 5);
    // The service writes again at once: nothing holds the write lock.
    EXPECT_EQ(service.operation("Insert", {{"sql", "INSERT INTO customers(name) VALUES ('after')"}})["code"], 0);
}

TEST(AnswerLimit, ProcedurePastItLeavesNothingBehind)
{
    // add_order inserts, then answers the new row: that row passes 60 bytes.
    DemoService service(std::chrono::seconds(3600), withLimits(60));
    const json answer = service.operation("Procedure", {{"name", "add_order"}, {"params", {2, "书", 12.5}}});
    EXPECT_EQ(answer["code"], 1017) << answer.dump();
    // The index 1 means that the insert at index 0 had already run when the limit was met, so it
    // had to be undone.
    EXPECT_TRUE(mentions(answer, "statements[1]")) << answer.dump();
    EXPECT_EQ(service.countRows("orders"), 5);
}

TEST(AnswerLimit, WriteWithReturningPastItKeepsNothing)
{
    // Outside a transaction SQLite would keep what a write statement stopped
    // half-way had changed; the service rolls it back.
    DemoService service(std::chrono::seconds(3600), withLimits(150));
    const json returning = {{"sql", "INSERT INTO customers(name, city) SELECT name || ' II', city FROM customers "
                                    "RETURNING id, name, city"}};
    // SQLite makes the changes of a RETURNING statement before it hands out the first row. The
    // five new customers therefore exist by the time their rows are found to pass 150 bytes.
    const json insert = service.operation("Insert", returning);
    EXPECT_EQ(insert["code"], 1017) << insert.dump();
    EXPECT_EQ(service.countRows("customers"), 5);

    const json update = service.operation("Update", {{"sql", "UPDATE orders SET amount = 1 RETURNING *"}});
    EXPECT_EQ(update["code"], 1017) << update.dump();
    EXPECT_EQ(service.countRows("orders WHERE amount = 1"), 0);

    // In a batch the statements before commit on their own, as always; the
    // one past the limit is rolled back and the batch ends there.
    const json batch = service.operation(
        "Batch", {{"statements",
                   {{{"sql", "INSERT INTO customers(name) VALUES ('first')"}},
                    returning,
                    {{"sql", "INSERT INTO customers(name) VALUES ('never')"}}}}});
    EXPECT_EQ(batch["code"], 1017) << batch.dump();
    EXPECT_TRUE(mentions(batch, "statements[1]")) << batch.dump();
    // The five customers and 'first'; the five copies made by the RETURNING insert are gone.
    EXPECT_EQ(service.countRows("customers"), 6);
    EXPECT_EQ(service.countRows("customers WHERE name = 'never'"), 0);

    // Under the limit the same kind of statement commits with its rows.
    const json small = service.operation(
        "Insert", {{"sql", "INSERT INTO customers(name) VALUES (?) RETURNING id"}, {"params", {"周八"}}});
    ASSERT_EQ(small["code"], 0) << small.dump();
    // The id read through RETURNING and the one the service reports must name the same row.
    EXPECT_EQ(small["rows"][0]["id"], small["lastInsertId"]);
    EXPECT_EQ(service.countRows("customers"), 7);
}

TEST(SqliteLengthLimit, RefusesAParameterLongerThanIt)
{
    DemoService service(std::chrono::seconds(3600), withLimits(ServiceLimits::kDefaultMaxAnswerBytes, 1024));
    // The answer cap stays at its default, so what refuses here is the SQLite limit of 1024 bytes.
    // It applies to the whole row as well, and 900 characters leave room for the other columns.
    const json fits = service.operation(
        "Insert", {{"sql", "INSERT INTO customers(name) VALUES (?)"}, {"params", {std::string(900, 'x')}}});
    ASSERT_EQ(fits["code"], 0) << fits.dump();

    // One byte over the limit is enough. The value is refused while it is bound, so the message
    // names the parameter and the insert does not run.
    const json longer = service.operation(
        "Insert", {{"sql", "INSERT INTO customers(name) VALUES (?)"}, {"params", {std::string(1025, 'x')}}});
    EXPECT_EQ(longer["code"], 1008) << longer.dump();
    EXPECT_TRUE(mentions(longer, "parameter 1: string or blob too big")) << longer.dump();
    EXPECT_TRUE(mentions(longer, "length limit is 1024 bytes")) << longer.dump();

    const json procedure = service.operation(
        "Procedure", {{"name", "add_order"}, {"params", {{"customer_id", 1}, {"item", std::string(2000, 'y')},
                                                         {"amount", 1}}}});
    EXPECT_EQ(procedure["code"], 1008) << procedure.dump();
    // For a procedure the message gives the declared name beside the position, since the caller
    // may have passed the values by name.
    EXPECT_TRUE(mentions(procedure, "\"item\": parameter 2: string or blob too big")) << procedure.dump();
    // The sixth customer is the one of 900 characters that fitted.
    EXPECT_EQ(service.countRows("customers"), 6);
    EXPECT_EQ(service.countRows("orders"), 5);
}

TEST(SqliteLengthLimit, RefusesAValueTheStatementMakesLongerThanIt)
{
    DemoService service(std::chrono::seconds(3600), withLimits(ServiceLimits::kDefaultMaxAnswerBytes, 1024));
    // The statement has no parameter, so the check at binding cannot catch this value; the limit
    // has to act while SQLite computes it.
    const json blob = service.operation("Select", {{"sql", "SELECT zeroblob(2000) AS b"}});
    EXPECT_EQ(blob["code"], 1008) << blob.dump();
    EXPECT_TRUE(mentions(blob, "string or blob too big (the SQLite length limit is 1024 bytes)")) << blob.dump();

    // Grown in place, a value stops at the limit and the row keeps its last value.
    const json seed = service.operation("Update", {{"sql", "UPDATE customers SET city = ? WHERE id = 5"},
                                                   {"params", {std::string(600, 'z')}}});
    ASSERT_EQ(seed["code"], 0) << seed.dump();
    // Doubling gives 1200 bytes, past 1024, although the stored 600 fit.
    const json grown = service.operation("Update", {{"sql", "UPDATE customers SET city = city || city WHERE id = 5"}});
    EXPECT_EQ(grown["code"], 1008) << grown.dump();
    EXPECT_EQ(service.countRows("customers WHERE length(city) = 600"), 1);
    // After two refusals the connection still answers, so a value that is too long spoils only its
    // own statement.
    EXPECT_EQ(service.operation("Select", {{"sql", "SELECT 1 AS one"}})["code"], 0);
}

} // namespace
