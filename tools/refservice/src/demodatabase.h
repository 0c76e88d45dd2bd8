#pragma once

#include "serviceconfig.h"

#include <string>

// The demo service that runs when no services file is given: service id
// "demo", client types "app" and "admin", tables customers and orders, and
// the procedures "add_order" and "customer_orders".
namespace DemoDatabase {

ServiceDefinition serviceDefinition(const std::string& databasePath);

// Creates the file with its tables and rows when it holds no table yet;
// leaves an existing database as it is. Either way the file is left in WAL
// mode. False, with the reason in error, when that fails. The connection
// has the length limit maxLength, as every connection of the service.
bool ensure(const std::string& databasePath, int busyTimeoutMs, int maxLength, std::string* error);

} // namespace DemoDatabase
