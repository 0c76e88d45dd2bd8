// Every path of the service through the library: the directory queries,
// login and the seven database operations, answered by the real service.
#include "e2efixture.h"

using TestUtil::q;

namespace {

// The answer is read as C text: QByteArray stops at the first zero byte, so the unused zeros
// behind it never reach the JSON parser. The callers fill their buffers with zeros beforehand.
// Text that is not a JSON object gives an empty object, whose missing members the checks then see
// as -1 or as empty.
QJsonObject parse(const std::vector<char>& buffer)
{
    return QJsonDocument::fromJson(QByteArray(buffer.data())).object();
}

// Keeps the order of the list, so callers compare order as well as content. An entry without a
// string id becomes an empty string instead of being skipped, which makes a comparison fail.
QStringList idsOf(const QJsonArray& list)
{
    QStringList ids;
    for (const QJsonValue& entry : list)
        ids << entry.toObject().value(QStringLiteral("id")).toString();
    return ids;
}

} // namespace

class Paths : public EndToEndTest
{
};

TEST_F(Paths, ServerListNamesTheDemoServiceAndItsClientTypes)
{
    std::vector<char> buffer(64 * 1024, '\0');
    // The return value and the answer's "code" are checked separately: a directory query can
    // return 0 and still deliver an answer in which the service refuses.
    ASSERT_EQ(DBGetServerList(buffer.data(), static_cast<int>(buffer.size())), 0);
    const QJsonObject answer = parse(buffer);
    // The default of -1 matters: a missing "code" would otherwise read as 0 and pass for success.
    EXPECT_EQ(answer.value(QStringLiteral("code")).toInt(-1), 0);
    const QJsonArray services = answer.value(QStringLiteral("services")).toArray();
    // An ASSERT, since services[0] below needs an element to exist.
    ASSERT_EQ(idsOf(services), QStringList{q("demo")});
    EXPECT_EQ(idsOf(services[0].toObject().value(QStringLiteral("clientTypes")).toArray()),
              (QStringList{q("app"), q("admin")}));
}

TEST_F(Paths, ServerInfoWithTokenDescribesTheServiceAndItsProcedures)
{
    const std::string token = login();
    std::vector<char> buffer(64 * 1024, '\0');
    ASSERT_EQ(DBGetServerInfo("demo", token.c_str(), buffer.data(), static_cast<int>(buffer.size())), 0);
    const QJsonObject answer = parse(buffer);
    EXPECT_EQ(answer.value(QStringLiteral("code")).toInt(-1), 0);
    const QJsonObject info = answer.value(QStringLiteral("service")).toObject();
    EXPECT_EQ(info.value(QStringLiteral("id")).toString(), q("demo"));
    QStringList procedures;
    for (const QJsonValue& procedure : info.value(QStringLiteral("procedures")).toArray())
        procedures << procedure.toObject().value(QStringLiteral("name")).toString();
    // Looks for one procedure and prints the whole list on failure, so further procedures in the
    // demo service do not break the test.
    EXPECT_TRUE(procedures.contains(q("customer_orders"))) << procedures.join(q(",")).toStdString();
}

TEST_F(Paths, ChannelListNeedsNoToken)
{
    std::vector<char> buffer(64 * 1024, '\0');
    ASSERT_EQ(DBGetChannelList("demo", buffer.data(), static_cast<int>(buffer.size())), 0);
    const QJsonObject answer = parse(buffer);
    EXPECT_EQ(answer.value(QStringLiteral("code")).toInt(-1), 0);
    EXPECT_EQ(idsOf(answer.value(QStringLiteral("channels")).toArray()), (QStringList{q("app"), q("admin")}));
}

TEST_F(Paths, DatabaseInfoListsTablesWithColumns)
{
    const std::string token = login();
    std::vector<char> buffer(64 * 1024, '\0');
    ASSERT_EQ(DoGetDBInfo("demo", token.c_str(), buffer.data(), static_cast<int>(buffer.size())), 0);
    const QJsonObject answer = parse(buffer);
    EXPECT_EQ(answer.value(QStringLiteral("code")).toInt(-1), 0);
    // Stays empty when no table is called "customers", so the comparison below also fails for a
    // missing table.
    QStringList columnsOfCustomers;
    for (const QJsonValue& table : answer.value(QStringLiteral("tables")).toArray()) {
        if (table.toObject().value(QStringLiteral("name")).toString() != q("customers"))
            continue;
        for (const QJsonValue& column : table.toObject().value(QStringLiteral("columns")).toArray())
            columnsOfCustomers << column.toObject().value(QStringLiteral("name")).toString();
    }
    EXPECT_EQ(columnsOfCustomers, (QStringList{q("id"), q("name"), q("city")}));
}

TEST_F(Paths, LoginGivesTokensOfAtLeast128BitsThatDiffer)
{
    const std::string first = login();
    const std::string second = login();
    // 16 random bytes are 22 characters of base64.
    EXPECT_GE(first.size(), 22u);
    EXPECT_NE(first, second);
    // The token of the second login is put to use, which shows that logging in twice still leaves
    // a working token.
    EXPECT_EQ(call(kSelect, statement(q("SELECT 1 AS one")), second).code, 0) << TestUtil::lastError().text;
}

struct OperationCase
{
    const char* name;
    int kind;
    const char* body;
    // Must be an array or an integer, the two forms the test can turn into a number.
    const char* member; // a member the answer must carry
    int expected;       // its value, or the length of an array
};
DOVED_PRINT_AS_NAME(OperationCase)

class Operations : public EndToEndTest, public ::testing::WithParamInterface<OperationCase>
{
};

// The expected numbers rest on the demo data: lastInsertId is 6 only if that is the next free
// customer id, and the Delete case needs two orders of customer 1. For "results" the number counts
// the entries of the outer array, not the rows inside them. The js delimiter is needed where SQL
// ends in a parenthesis before its quote, which would close a plain raw string.
const OperationCase kOperationCases[] = {
    {"Select", 1, R"js({"sql":"SELECT id, name FROM customers WHERE id <= ? ORDER BY id","params":[3]})js", "rows", 3},
    {"Update", 2, R"js({"sql":"UPDATE customers SET city = ? WHERE id IN (1, 2)","params":["天津"]})js", "changes", 2},
    {"Delete", 3, R"js({"sql":"DELETE FROM orders WHERE customer_id = ?","params":[1]})js", "changes", 2},
    {"Insert", 4, R"js({"sql":"INSERT INTO customers(name, city) VALUES (?, ?)","params":["陈静","成都"]})js",
     "lastInsertId", 6},
    {"Procedure", 5, R"js({"name":"customer_orders","params":{"customer_id":1}})js", "results", 1},
    {"ProcedureWithParamsInOrder", 5, R"js({"name":"add_order","params":[2,"茶具",88.5]})js", "results", 2},
    {"Batch", 6,
     R"js({"statements":[{"sql":"SELECT count(*) AS n FROM customers"},{"sql":"UPDATE customers SET city = NULL WHERE id = 5"}]})js",
     "results", 2},
    {"BatchTransaction", 7,
     R"js({"statements":[{"sql":"INSERT INTO customers(name) VALUES (?)","params":["周杰"]},{"sql":"DELETE FROM customers WHERE name = ?","params":["周杰"]}]})js",
     "results", 2},
};

TEST_P(Operations, AnswerCarriesTheOperationsResult)
{
    const OperationCase& c = GetParam();
    const Answer answer = call(c.kind, c.body, login());
    ASSERT_EQ(answer.code, 0) << TestUtil::lastError().text;
    const QJsonObject json = answer.json();
    EXPECT_EQ(json.value(QStringLiteral("code")).toInt(-1), 0);
    const QJsonValue value = json.value(QString::fromUtf8(c.member));
    // Turns both forms into one number: three rows give 3, a "changes" of 2 gives 2. A missing
    // member gives -1, which no case expects.
    const int actual = value.isArray() ? value.toArray().size() : value.toInt(-1);
    EXPECT_EQ(actual, c.expected) << answer.text;
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryKind, Operations, ::testing::ValuesIn(kOperationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each step is a request of its own under the same token and builds on the one before, so the
// ASSERTs stop the test at the first step that fails.
TEST_F(Paths, WritesAreVisibleToTheNextRequest)
{
    const std::string token = login();
    ASSERT_EQ(call(kInsert, statement(q("INSERT INTO customers(name, city) VALUES (?, ?)"), {q("孙丽"), q("西安")}),
                   token)
                  .code,
              0);
    ASSERT_EQ(call(kUpdate, statement(q("UPDATE customers SET city = ? WHERE name = ?"), {q("南京"), q("孙丽")}), token)
                  .code,
              0);
    // Finding 南京 instead of the inserted 西安 proves that the update reached the row, not just the
    // insert.
    QJsonArray found = rows(token, q("SELECT city FROM customers WHERE name = ?"), {q("孙丽")});
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].toObject().value(QStringLiteral("city")).toString(), q("南京"));
    // Also removes the row this test added.
    ASSERT_EQ(call(kDelete, statement(q("DELETE FROM customers WHERE name = ?"), {q("孙丽")}), token).code, 0);
    EXPECT_TRUE(rows(token, q("SELECT id FROM customers WHERE name = ?"), {q("孙丽")}).isEmpty());
}
