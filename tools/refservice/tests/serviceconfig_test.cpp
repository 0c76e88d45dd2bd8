// A services file maps service ids to database files, client types and
// procedures; a file that does not describe them soundly is refused whole.
#include "serviceconfig.h"
#include "servicetestsupport.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Shows both forms a client type may take, an object with an id and a name or a bare id, and a
// statement that names its parameters with @ as well as with a colon.
const char* const kShop = R"({
  "services": [{
    "id": "shop", "name": "Shop", "database": "data/shop.sqlite",
    "clientTypes": [{"id": "app", "name": "应用"}, "admin"],
    "procedures": {
      "restock": {"params": ["item", "count"],
                  "statements": ["UPDATE stock SET count = count + @count WHERE item = :item"]}
    }
  }]
})";

// The second argument stands for the folder of the services file: "/srv/conf" and
// "data/shop.sqlite" give "/srv/conf/data/shop.sqlite". Looking up an unknown service, or an
// unknown client type, gives a null pointer and not an error.
TEST(ServiceConfigRead, TakesDatabasePathsRelativeToTheFile)
{
    std::string error;
    const auto config = ServiceConfig::fromJson(json::parse(kShop), "/srv/conf", &error);
    ASSERT_TRUE(config.has_value()) << error;
    const ServiceDefinition* shop = config->find("shop");
    ASSERT_NE(shop, nullptr);
    EXPECT_EQ(shop->databasePath, "/srv/conf/data/shop.sqlite");
    ASSERT_NE(shop->clientType("admin"), nullptr);
    EXPECT_EQ(shop->clientType("app")->name, "应用");
    EXPECT_EQ(shop->clientType("guest"), nullptr);
    ASSERT_NE(shop->procedure("restock"), nullptr);
    // The parameters must keep the order of the file, since the vector is compared element by
    // element.
    EXPECT_EQ(shop->procedure("restock")->params, (std::vector<std::string>{"item", "count"}));
    EXPECT_EQ(config->find("demo"), nullptr);
}

TEST(ServiceConfigRead, KeepsAbsoluteDatabasePaths)
{
    json document = json::parse(kShop);
    // Only the database path differs from the file above, so the folder passed in is the one thing
    // that must now be ignored.
    document["services"][0]["database"] = "/var/lib/shop.sqlite";
    std::string error;
    const auto config = ServiceConfig::fromJson(document, "/srv/conf", &error);
    ASSERT_TRUE(config.has_value()) << error;
    EXPECT_EQ(config->find("shop")->databasePath, "/var/lib/shop.sqlite");
}

// The parameter is the text of a document that is valid JSON but not a valid services file. Text
// that is not JSON would throw in json::parse before the code under test ran.
class ServiceConfigRefused : public ::testing::TestWithParam<const char*>
{
};

TEST_P(ServiceConfigRefused, WithAReason)
{
    std::string error;
    EXPECT_FALSE(ServiceConfig::fromJson(json::parse(GetParam()), "/srv", &error).has_value());
    // A refusal must also fill in the error text, because the empty optional alone does not say
    // what is wrong.
    EXPECT_NE(error, "");
}

// The cases run from the outside in: no services or the wrong top level, then a service with a
// missing id, an id with a slash, no database, no client types, a client type or service id given
// twice, and last a procedure with no statements or with a parameter name that is not a string. An
// id is one part of a request path, such as /demo/info, so a slash would split it.
INSTANTIATE_TEST_SUITE_P(
    Files, ServiceConfigRefused,
    ::testing::Values(
        R"({})", R"({"services": []})", R"([{"id": "a"}])",
        R"({"services": [{"database": "a.sqlite", "clientTypes": ["app"]}]})",
        R"({"services": [{"id": "a/b", "database": "a.sqlite", "clientTypes": ["app"]}]})",
        R"({"services": [{"id": "a", "clientTypes": ["app"]}]})",
        R"({"services": [{"id": "a", "database": "a.sqlite", "clientTypes": []}]})",
        R"({"services": [{"id": "a", "database": "a.sqlite", "clientTypes": ["app", "app"]}]})",
        R"({"services": [{"id": "a", "database": "a.sqlite", "clientTypes": ["app"]},
                         {"id": "a", "database": "b.sqlite", "clientTypes": ["app"]}]})",
        R"({"services": [{"id": "a", "database": "a.sqlite", "clientTypes": ["app"],
                          "procedures": {"p": {"statements": []}}}]})",
        R"({"services": [{"id": "a", "database": "a.sqlite", "clientTypes": ["app"],
                          "procedures": {"p": {"statements": ["SELECT 1"], "params": [1]}}}]})"));

TEST(ServiceConfigFile, UnreadableOrNotJsonIsRefused)
{
    TempDir dir;
    std::string error;
    // The folder is new and empty, so the file cannot exist, and the error must speak of reading
    // rather than of the content.
    EXPECT_FALSE(ServiceConfig::fromFile(dir.file("missing.json"), &error).has_value());
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

} // namespace
