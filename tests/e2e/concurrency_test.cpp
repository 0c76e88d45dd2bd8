// Several clients at once: separate dbtool processes against one service.
#include "e2efixture.h"

#include <memory>

using TestUtil::q;

// Starts twelve dbtool processes that each send one batchtx holding a customer and an order, then
// joins the two tables to see that none was lost or paired wrongly. The processes share one token
// and address through their environment, and the index i names both rows of a client.
class ConcurrentClients : public EndToEndTest
{
protected:
    // A customer and an order of theirs, in one transaction.
    static QString batchOfCustomerAndOrder(int i)
    {
        const std::string customer =
            statement(q("INSERT INTO customers(name) VALUES (?)"), {QStringLiteral("客户%1").arg(i)});
        // last_insert_rowid() belongs to the SQLite connection, so the order finds its customer
        // only when it runs right after that insert on the same connection.
        const std::string order =
            statement(q("INSERT INTO orders(customer_id, item, amount) VALUES (last_insert_rowid(), ?, ?)"),
                      {QStringLiteral("货物%1").arg(i), i});
        return QString::fromStdString(R"({"statements":[)" + customer + "," + order + "]}");
    }
};

TEST_F(ConcurrentClients, InsertsFromManyProcessesAllArrive)
{
    constexpr int kClients = 12;
    const std::string token = login();
    QProcessEnvironment environment = DbToolProcess::cleanEnvironment();
    environment.insert(QStringLiteral("DBTOOL_URL"), QString::fromStdString(service.baseUrl()));
    environment.insert(QStringLiteral("DBTOOL_TOKEN"), QString::fromStdString(token));

    std::vector<std::unique_ptr<DbToolProcess>> clients;
    for (int i = 0; i < kClients; ++i) {
        const QString body = batchOfCustomerAndOrder(i);
        clients.push_back(std::make_unique<DbToolProcess>());
        clients.back()->start({q("batchtx"), q("--service"), q("demo"), q("--type"), q("app"), body}, environment);
    }
    // Finishing starts only once all are launched, so that their requests can overlap.
    for (int i = 0; i < kClients; ++i) {
        const DbToolProcess::Result result = clients[static_cast<size_t>(i)]->finish();
        EXPECT_EQ(result.exitCode, 0) << "client " << i << ": " << result.errText();
    }

    const QJsonArray found = rows(token, q("SELECT c.name, o.item FROM customers c JOIN orders o"
                                           " ON o.customer_id = c.id WHERE c.name LIKE '客户%' ORDER BY o.amount"));
    ASSERT_EQ(found.size(), kClients);
    // amount holds i, so sorting by it puts client i at index i whatever order the inserts ran in.
    for (int i = 0; i < kClients; ++i) {
        const QJsonObject row = found[i].toObject();
        EXPECT_EQ(row.value(QStringLiteral("name")).toString(), QStringLiteral("客户%1").arg(i));
        EXPECT_EQ(row.value(QStringLiteral("item")).toString(), QStringLiteral("货物%1").arg(i));
    }
}
