/*
 * Describes a demo service as data and prepares its SQLite file. ensure() opens a connection of
 * its own, turns on WAL, then looks for tables and fills the file inside one transaction. The
 * procedures in serviceDefinition() use the tables of kSchemaAndRows, so the two have to change
 * together.
 */
#include "demodatabase.h"

#include "database.h"
#include "statement.h"

namespace {

// Customers go in before orders, because this connection enforces foreign keys and each
// customer_id must find its row. The script holds no BEGIN or COMMIT, since ensure() runs it
// inside its own transaction.
const char* const kSchemaAndRows = R"sql(
CREATE TABLE customers(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  city TEXT
);
CREATE TABLE orders(
  id INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(id),
  item TEXT NOT NULL,
  amount REAL NOT NULL CHECK (amount >= 0),
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX orders_by_customer ON orders(customer_id);
INSERT INTO customers(id, name, city) VALUES
  (1, '张伟', '北京'),
  (2, '王芳', '上海'),
  (3, '李娜', '广州'),
  (4, '刘洋', '深圳'),
  (5, 'Alice Smith', 'London');
INSERT INTO orders(id, customer_id, item, amount, created_at) VALUES
  (1, 1, '茶叶', 128.0, '2024-01-05 09:30:00'),
  (2, 1, '瓷器', 560.5, '2024-02-11 14:00:00'),
  (3, 2, '丝绸', 899.0, '2024-03-02 10:15:00'),
  (4, 3, '月饼', 66.0, '2024-09-10 18:45:00'),
  (5, 5, 'Tea set', 45.0, '2024-04-20 11:00:00');
)sql";

bool hasTables(Database& database, bool* result, std::string* error)
{
    Database::ServiceScope scope(database);
    Statement count(database, "SELECT count(*) FROM sqlite_schema WHERE type = 'table'");
    // A plain count(*) yields one row even for an empty file, so anything but SQLITE_ROW is a
    // failure; *result is then left unset.
    if (count.prepareResult() != SQLITE_OK || sqlite3_step(count.handle()) != SQLITE_ROW) {
        *error = database.errorMessage();
        return false;
    }
    *result = sqlite3_column_int64(count.handle(), 0) > 0;
    return true;
}

} // namespace

namespace DemoDatabase {

ServiceDefinition serviceDefinition(const std::string& databasePath)
{
    ServiceDefinition service;
    service.id = "demo";
    service.name = "演示数据库";
    service.description = "Customers and their orders, for trying the client library";
    service.databasePath = databasePath;
    service.clientTypes = {{"app", "应用客户端"}, {"admin", "管理客户端"}};
    // The two statements of add_order belong on one connection, in this order: last_insert_rowid()
    // is kept per connection and names the row just inserted.
    service.procedures = {
        {"add_order",
         "Adds an order for a customer and answers the new order",
         {"customer_id", "item", "amount"},
         {"INSERT INTO orders(customer_id, item, amount) VALUES (:customer_id, :item, :amount)",
          "SELECT id, customer_id, item, amount, created_at FROM orders WHERE id = last_insert_rowid()"}},
        {"customer_orders",
         "The orders of one customer, oldest first",
         {"customer_id"},
         {"SELECT o.id, c.name, o.item, o.amount, o.created_at FROM orders o"
          " JOIN customers c ON c.id = o.customer_id WHERE o.customer_id = :customer_id ORDER BY o.id"}},
    };
    return service;
}

bool ensure(const std::string& databasePath, int busyTimeoutMs, int maxLength, std::string* error)
{
    Database database(databasePath, Database::OpenMode::CreateIfMissing, busyTimeoutMs, maxLength);
    if (!database.isOpen()) {
        *error = "cannot open " + databasePath + ": " + database.openError();
        return false;
    }
    // Comes before BEGIN, since SQLite cannot switch to WAL inside a transaction.
    if (!database.enableWriteAheadLog(error))
        return false;
    // Looking and filling in one write transaction: two services started on
    // one new file at once fill it once.
    if (!database.execute("BEGIN IMMEDIATE", error))
        return false;
    bool filled = false;
    // Stops at the first failure. A file that already has a table skips the script but still
    // commits, which ends the transaction.
    const bool done = hasTables(database, &filled, error) && (filled || database.execute(kSchemaAndRows, error))
        && database.execute("COMMIT", error);
    // Some errors make SQLite roll back by itself, which turns autocommit on again. The null keeps
    // a failing ROLLBACK from replacing the first reason in error.
    if (!done && !sqlite3_get_autocommit(database.handle()))
        database.execute("ROLLBACK", nullptr);
    return done;
}

} // namespace DemoDatabase
