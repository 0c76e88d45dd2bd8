#pragma once

#include "servicecode.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

// Tokens handed out by login: random text bound to one service id and one
// client type, valid for a fixed lifetime. Safe to use from many threads.
class TokenStore
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Random bytes in a token: 192 bits, 32 characters of base64url.
    static constexpr size_t kTokenBytes = 24;

    explicit TokenStore(std::chrono::seconds lifetime, Clock clock = &std::chrono::steady_clock::now);

    // A new token; nothing when the system's random source fails.
    std::optional<std::string> issue(const std::string& serviceId, const std::string& clientType);

    // Ok, or why the token does not admit a request to the service (and the
    // client type, unless it is empty: the directory queries name none).
    ServiceCode check(const std::string& token, const std::string& serviceId,
                      const std::string& clientType) const;

    std::chrono::seconds lifetime() const { return m_lifetime; }
    size_t size() const;

private:
    struct Grant
    {
        std::string serviceId;
        std::string clientType;
        std::chrono::steady_clock::time_point expiresAt;
    };

    // An expired token is remembered for one more lifetime, so that its
    // holder hears "expired" rather than "unknown"; then it is forgotten.
    // The sweep runs now and then, not on every login.
    void forgetLongExpired(std::chrono::steady_clock::time_point now);

    const std::chrono::seconds m_lifetime;
    const Clock m_clock;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Grant> m_grants;
    std::chrono::steady_clock::time_point m_nextSweep;
};
