// What the service must never do to the data: keep half of a failed batch
// transaction, run text from a parameter as SQL, or write through a Select.
#include "e2efixture.h"

using TestUtil::q;

// Compares table contents before and after failing or refused requests to show that such calls
// change nothing. SetUp logs in for each test, everything() takes the snapshot, and a table of
// mismatched statements runs through the derived suite. SQL fragments are also sent as parameters,
// stored and read back to show that they stay plain data.
class DataIntegrity : public EndToEndTest
{
protected:
    void SetUp() override
    {
        EndToEndTest::SetUp();
        // GTEST_SKIP and a fatal assertion leave only the base SetUp, so both must be checked here
        // before logging in.
        if (!IsSkipped() && !HasFatalFailure())
            token = login();
    }

    // Both queries sort by id, so two snapshots compare equal when the tables are unchanged.
    QJsonArray everything()
    {
        QJsonArray tables;
        tables.append(rows(token, q("SELECT * FROM customers ORDER BY id")));
        tables.append(rows(token, q("SELECT * FROM orders ORDER BY id")));
        return tables;
    }

    std::string token;
};

TEST_F(DataIntegrity, FailedBatchTransactionLeavesNothingBehind)
{
    const QJsonArray before = everything();
    const Answer answer = call(kBatchTransaction, R"js({"statements":[
        {"sql":"INSERT INTO customers(name, city) VALUES (?, ?)","params":["吴磊","重庆"]},
        {"sql":"UPDATE orders SET amount = 0"},
        {"sql":"DELETE FROM orders WHERE customer_id = 2"},
        {"sql":"INSERT INTO customers(name) VALUES (NULL)"}]})js",
                               token);
    EXPECT_EQ(answer.code, 1008);
    // Positions count from 0, so statements[3] is the fourth statement, whose NULL name is
    // refused. The three before it alter both tables, so equal snapshots mean they were rolled
    // back.
    EXPECT_NE(TestUtil::lastError().text.find("statements[3]"), std::string::npos) << TestUtil::lastError().text;
    EXPECT_EQ(everything(), before);
}

TEST_F(DataIntegrity, BatchRunsEachStatementOnItsOwn)
{
    const Answer answer = call(kBatch, R"js({"statements":[
        {"sql":"INSERT INTO customers(name) VALUES (?)","params":["郑爽"]},
        {"sql":"INSERT INTO customers(name) VALUES (NULL)"},
        {"sql":"SELECT name FROM customers WHERE name = ?","params":["郑爽"]}]})js",
                               token);
    // In a plain batch the outer code stays 0 although the second statement fails; the failure
    // shows in that statement's own result.
    ASSERT_EQ(answer.code, 0) << TestUtil::lastError().text;
    const QJsonArray results = answer.json().value(QStringLiteral("results")).toArray();
    ASSERT_EQ(results.size(), 3);
    // The default of -1 keeps a missing code from passing as 0.
    EXPECT_EQ(results[0].toObject().value(QStringLiteral("code")).toInt(-1), 0);
    EXPECT_EQ(results[1].toObject().value(QStringLiteral("code")).toInt(-1), 1008);
    EXPECT_EQ(results[2].toObject().value(QStringLiteral("rows")).toArray().size(), 1);
    EXPECT_EQ(rows(token, q("SELECT id FROM customers WHERE name = ?"), {q("郑爽")}).size(), 1);
}

TEST_F(DataIntegrity, SqlInAParameterStaysData)
{
    const QStringList hostile{q("x'); DROP TABLE customers; --"), q("' OR '1'='1"),
                              q("\"; DELETE FROM orders; --"), q("Robert'); DELETE FROM customers WHERE ('1'='1")};
    const int customers = rows(token, q("SELECT id FROM customers")).size();
    const QJsonArray orders = rows(token, q("SELECT * FROM orders ORDER BY id"));
    for (const QString& name : hostile) {
        const Answer inserted =
            call(kInsert, statement(q("INSERT INTO customers(name, city) VALUES (?, ?)"), {name, name}), token);
        ASSERT_EQ(inserted.code, 0) << name.toStdString() << ": " << TestUtil::lastError().text;
        const QJsonArray found = rows(token, q("SELECT name, city FROM customers WHERE name = ?"), {name});
        ASSERT_EQ(found.size(), 1) << name.toStdString();
        // The row is found by name and checked by city, so the text must survive both being stored
        // and being compared as a parameter.
        EXPECT_EQ(found[0].toObject().value(QStringLiteral("city")).toString(), name);
    }
    EXPECT_EQ(rows(token, q("SELECT id FROM customers")).size(), customers + hostile.size());
    EXPECT_EQ(rows(token, q("SELECT * FROM orders ORDER BY id")), orders);
    // Pasted into the SQL, this text would make the condition true for every row; as data it
    // matches none.
    EXPECT_TRUE(rows(token, q("SELECT id FROM customers WHERE name = ?"), {q("nobody' OR '1'='1")}).isEmpty());
}

struct RefusedCase
{
    const char* name;
    // The request kind passed to call(): 1 for Select, 2 for Update, 3 for Delete, 4 for Insert.
    int kind;
    const char* sql;
};
DOVED_PRINT_AS_NAME(RefusedCase)

class RefusedStatements : public DataIntegrity, public ::testing::WithParamInterface<RefusedCase>
{
};

// Besides plain mismatches, some rows put the write behind a WITH clause, a comment or a first
// harmless statement, so looking at the first word or the first statement is not enough to judge
// them.
const RefusedCase kRefusedCases[] = {
    {"SelectCarryingDelete", 1, "DELETE FROM orders"},
    {"SelectCarryingUpdate", 1, "UPDATE customers SET name = 'x'"},
    {"SelectCarryingInsert", 1, "INSERT INTO customers(name) VALUES ('x')"},
    {"SelectCarryingDrop", 1, "DROP TABLE orders"},
    {"SelectWithDeleteBehindWith", 1, "WITH t AS (SELECT 1) DELETE FROM orders"},
    {"SelectFollowedByDelete", 1, "SELECT 1; DELETE FROM orders"},
    {"SelectBehindComment", 1, "/* SELECT */ DELETE FROM orders"},
    {"UpdateCarryingDelete", 2, "DELETE FROM orders"},
    {"DeleteCarryingUpdate", 3, "UPDATE customers SET name = 'x'"},
    {"InsertCarryingDelete", 4, "DELETE FROM orders"},
    {"InsertFollowedByDrop", 4, "INSERT INTO customers(name) VALUES ('x'); DROP TABLE orders"},
};

TEST_P(RefusedStatements, AreRefusedAndChangeNothing)
{
    const RefusedCase& c = GetParam();
    const QJsonArray before = everything();
    EXPECT_EQ(call(c.kind, statement(QString::fromUtf8(c.sql)), token).code, 1011);
    EXPECT_EQ(TestUtil::lastError().text, "参数格式错误");
    EXPECT_EQ(everything(), before);
}

INSTANTIATE_TEST_SUITE_P(OnlyItsOwnKind, RefusedStatements, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });
