// What client statements may do: each operation runs only statements of its
// kind, one at a time, with bound parameters; batches and procedures keep
// their promises about transactions.
#include "database.h"
#include "servicetestsupport.h"
#include "statement.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

struct RefusedCase
{
    const char* operation;
    const char* sql;
    const char* params; // JSON array text
    int code;
    const char* messagePart;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& refused)
{
    return out << refused.operation << ": " << refused.sql;
}

class RefusedStatement : public ::testing::TestWithParam<RefusedCase>
{
};

TEST_P(RefusedStatement, IsAnsweredWithItsCodeAndChangesNothing)
{
    const RefusedCase& refused = GetParam();
    DemoService service;
    const json answer =
        service.operation(refused.operation, {{"sql", refused.sql}, {"params", json::parse(refused.params)}});
    EXPECT_EQ(answer["code"], refused.code) << answer.dump();
    EXPECT_NE(answer["message"].get<std::string>().find(refused.messagePart), std::string::npos) << answer.dump();
    EXPECT_FALSE(answer.contains("rows"));
    EXPECT_EQ(service.countRows("customers"), 5);
    EXPECT_EQ(service.countRows("orders"), 5);
}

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

TEST_P(AuthorizerRefuses, ClientStatementsButNotTheServicesOwn)
{
    TempDir dir;
    Database database(dir.file("a.sqlite"), Database::OpenMode::CreateIfMissing, 1000);
    ASSERT_TRUE(database.isOpen());
    ASSERT_TRUE(database.execute("CREATE TABLE t(x)", nullptr));
    {
        Statement client(database, GetParam());
        EXPECT_NE(client.prepareResult(), SQLITE_OK);
        EXPECT_NE(database.lastRefusal(), "") << database.errorMessage();
    }
    Database::ServiceScope scope(database);
    Statement own(database, GetParam());
    EXPECT_EQ(own.prepareResult(), SQLITE_OK) << database.errorMessage();
}

INSTANTIATE_TEST_SUITE_P(Statements, AuthorizerRefuses,
                         ::testing::Values("ATTACH DATABASE ':memory:' AS other", "PRAGMA journal_mode = DELETE",
                                           "PRAGMA user_version = 7", "CREATE TABLE u(y)", "DROP TABLE t",
                                           "ALTER TABLE t ADD COLUMN y", "CREATE TRIGGER g AFTER INSERT ON t BEGIN "
                                                                       "DELETE FROM t; END",
                                           "CREATE TEMP VIEW v AS SELECT 1", "BEGIN", "COMMIT", "SAVEPOINT s",
                                           "SELECT load_extension('x')"));

TEST(StatementParameters, SqlInAParameterStaysData)
{
    DemoService service;
    const std::string hostile = "x'); DROP TABLE orders; DELETE FROM customers; --";
    const json inserted = service.operation(
        "Insert", {{"sql", "INSERT INTO customers(name, city) VALUES (?, ?)"}, {"params", {hostile, "' OR 1=1 --"}}});
    ASSERT_EQ(inserted["code"], 0) << inserted.dump();
    const json selected = service.operation(
        "Select", {{"sql", "SELECT name, city FROM customers WHERE name = ?"}, {"params", {hostile}}});
    ASSERT_EQ(selected["code"], 0) << selected.dump();
    ASSERT_EQ(selected["rows"].size(), 1u);
    EXPECT_EQ(selected["rows"][0]["name"], hostile);
    EXPECT_EQ(selected["rows"][0]["city"], "' OR 1=1 --");
    EXPECT_EQ(service.countRows("orders"), 5);
    EXPECT_EQ(service.countRows("customers"), 6);
}

TEST(StatementAnswers, CarryRowsChangesAndInsertIds)
{
    DemoService service;
    const json inserted = service.operation(
        "Insert", {{"sql", "INSERT INTO customers(name, city) VALUES (?, ?)"}, {"params", {"赵六", nullptr}}});
    ASSERT_EQ(inserted["code"], 0) << inserted.dump();
    EXPECT_EQ(inserted["message"], "");
    EXPECT_EQ(inserted["changes"], 1);
    EXPECT_EQ(inserted["lastInsertId"], 6);

    const json updated = service.operation(
        "Update", {{"sql", "UPDATE orders SET amount = amount + ? WHERE customer_id = ?"}, {"params", {1.5, 1}}});
    EXPECT_EQ(updated["changes"], 2) << updated.dump();
    EXPECT_FALSE(updated.contains("lastInsertId"));

    const json selected = service.operation(
        "Select", {{"sql", "SELECT id, name, city, ? AS flag, x'00ff' AS bytes, 2.5 AS half FROM customers "
                           "WHERE id >= ? ORDER BY id"},
                   {"params", {true, 5}}});
    ASSERT_EQ(selected["code"], 0) << selected.dump();
    EXPECT_EQ(selected["columns"], json({"id", "name", "city", "flag", "bytes", "half"}));
    ASSERT_EQ(selected["rows"].size(), 2u);
    EXPECT_EQ(selected["rows"][1],
              json({{"id", 6}, {"name", "赵六"}, {"city", nullptr}, {"flag", 1}, {"bytes", "AP8="}, {"half", 2.5}}));
    EXPECT_FALSE(selected.contains("changes"));

    const json deleted =
        service.operation("Delete", {{"sql", "DELETE FROM customers WHERE id = ?"}, {"params", {6}}});
    EXPECT_EQ(deleted["changes"], 1) << deleted.dump();
}

TEST(StatementTimeLimit, EndsARunawayStatement)
{
    RequestHandler::Options options;
    options.statementTimeLimit = std::chrono::milliseconds(200);
    DemoService service(std::chrono::seconds(3600), options);
    const json answer = service.operation(
        "Select", {{"sql", "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n"}});
    EXPECT_EQ(answer["code"], 1008) << answer.dump();
    EXPECT_NE(answer["message"].get<std::string>().find("limit of 200 ms"), std::string::npos) << answer.dump();
}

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
    EXPECT_NE(answer["message"].get<std::string>().find("statements[2]"), std::string::npos) << answer.dump();
    EXPECT_FALSE(answer.contains("results"));
    EXPECT_EQ(service.countRows("customers"), 5);
    EXPECT_EQ(service.countRows("orders WHERE amount = 0"), 0);
    EXPECT_EQ(service.countRows("orders"), 5);
}

TEST(BatchTransaction, RollsBackOnARefusedStatementAndCommitsWhenAllSucceed)
{
    DemoService service;
    const json refused = service.operation(
        "BatchTransaction",
        {{"statements", {{{"sql", "INSERT INTO customers(name) VALUES ('a')"}}, {{"sql", "DROP TABLE orders"}}}}});
    EXPECT_EQ(refused["code"], 1011) << refused.dump();
    EXPECT_NE(refused["message"].get<std::string>().find("statements[1]"), std::string::npos);
    EXPECT_EQ(service.countRows("customers"), 5);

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
    ASSERT_EQ(answer["code"], 0) << answer.dump();
    const json& results = answer["results"];
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0]["code"], 0);
    EXPECT_EQ(results[1]["code"], 1008);
    EXPECT_EQ(results[2]["code"], 1011);
    EXPECT_EQ(results[3]["rows"][0]["n"], 6);
    EXPECT_EQ(service.countRows("customers"), 6);
}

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
    EXPECT_EQ(byName["results"][1]["rows"][0]["item"], "书");
    const json inOrder = service.operation("Procedure", {{"name", "add_order"}, {"params", {2, "笔", 3}}});
    ASSERT_EQ(inOrder["code"], 0) << inOrder.dump();

    const json orders = service.operation("Procedure", {{"name", "customer_orders"}, {"params", {{"customer_id", 2}}}});
    ASSERT_EQ(orders["code"], 0) << orders.dump();
    const json& rows = orders["results"][0]["rows"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["name"], "王芳");
    EXPECT_EQ(rows[2]["item"], "笔");
}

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

} // namespace
