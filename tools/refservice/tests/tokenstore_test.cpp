// Tokens: random, bound to the service and client type they were issued
// for, and valid for their lifetime only.
#include "servicetestsupport.h"
#include "tokenstore.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using std::chrono::seconds;

TEST(TokenStoreIssue, TokensAreLongRandomAndUrlSafe)
{
    ManualClock clock;
    TokenStore store(seconds(60), clock.function());
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::optional<std::string> token = store.issue("demo", "app");
        ASSERT_TRUE(token.has_value());
        // 24 random bytes: 32 characters of the URL-safe alphabet, no padding.
        ASSERT_EQ(token->size(), 32u);
        EXPECT_EQ(token->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        EXPECT_TRUE(seen.insert(*token).second) << "a token came twice";
    }
}

TEST(TokenStoreCheck, BindsTheServiceAndClientType)
{
    ManualClock clock;
    TokenStore store(seconds(60), clock.function());
    const std::string token = *store.issue("demo", "app");
    EXPECT_EQ(store.check(token, "demo", "app"), ServiceCode::Ok);
    // The directory queries name a service only.
    EXPECT_EQ(store.check(token, "demo", ""), ServiceCode::Ok);
    EXPECT_EQ(store.check(token, "demo", "admin"), ServiceCode::TokenClientMismatch);
    EXPECT_EQ(store.check(token, "other", "app"), ServiceCode::TokenClientMismatch);
    EXPECT_EQ(store.check(token, "other", ""), ServiceCode::TokenClientMismatch);
    EXPECT_EQ(store.check("", "demo", "app"), ServiceCode::TokenMissing);
    EXPECT_EQ(store.check(token + "x", "demo", "app"), ServiceCode::TokenUnknown);
    EXPECT_EQ(store.check(token.substr(1), "demo", "app"), ServiceCode::TokenUnknown);
}

TEST(TokenStoreCheck, ExpiresAfterItsLifetimeAndIsForgottenOneLifetimeLater)
{
    ManualClock clock;
    TokenStore store(seconds(60), clock.function());
    const std::string token = *store.issue("demo", "app");
    clock.advance(seconds(59));
    EXPECT_EQ(store.check(token, "demo", "app"), ServiceCode::Ok);
    clock.advance(seconds(1));
    EXPECT_EQ(store.check(token, "demo", "app"), ServiceCode::TokenExpired);
    // Expiry comes before the binding: an expired token admits nothing.
    EXPECT_EQ(store.check(token, "demo", "admin"), ServiceCode::TokenExpired);

    clock.advance(seconds(60));
    const std::string fresh = *store.issue("demo", "app"); // a login sweeps the long expired
    EXPECT_EQ(store.check(token, "demo", "app"), ServiceCode::TokenUnknown);
    EXPECT_EQ(store.check(fresh, "demo", "app"), ServiceCode::Ok);
    EXPECT_EQ(store.size(), 1u);
}

} // namespace
