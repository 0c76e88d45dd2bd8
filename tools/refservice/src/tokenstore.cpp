/*
 * Issues random tokens and checks them against the service and client type they were granted for.
 * The grants and the next sweep time are shared under one mutex. Old grants are removed only while
 * issuing, so size also counts expired ones not yet swept.
 */
#include "tokenstore.h"

#include "base64.h"
#include "randomsource.h"

#include <algorithm>
#include <array>
#include <utility>

// Members initialise in declaration order, so m_clock must stay declared before m_nextSweep, which
// calls it.
TokenStore::TokenStore(std::chrono::seconds lifetime, Clock clock)
    : m_lifetime(lifetime)
    , m_clock(std::move(clock))
    , m_nextSweep(m_clock())
{
}

std::optional<std::string> TokenStore::issue(const std::string& serviceId, const std::string& clientType)
{
    std::array<unsigned char, kTokenBytes> bytes{};
    if (!RandomSource::fill(bytes.data(), bytes.size()))
        return std::nullopt;
    std::string token = Base64::encodeUrlSafe(bytes.data(), bytes.size());
    const auto now = m_clock();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Must run with the mutex held, since it erases from the shared map.
    forgetLongExpired(now);
    m_grants[token] = Grant{serviceId, clientType, now + m_lifetime};
    return token;
}

ServiceCode TokenStore::check(const std::string& token, const std::string& serviceId,
                              const std::string& clientType) const
{
    if (token.empty())
        return ServiceCode::TokenMissing;
    const auto now = m_clock();
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_grants.find(token);
    if (found == m_grants.end())
        return ServiceCode::TokenUnknown;
    const Grant& grant = found->second;
    if (now >= grant.expiresAt)
        return ServiceCode::TokenExpired;
    if (grant.serviceId != serviceId || (!clientType.empty() && grant.clientType != clientType))
        return ServiceCode::TokenClientMismatch;
    return ServiceCode::Ok;
}

size_t TokenStore::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_grants.size();
}

void TokenStore::forgetLongExpired(std::chrono::steady_clock::time_point now)
{
    if (now < m_nextSweep)
        return;
    // A lifetime of 3600 s sweeps at most once a minute, one of 30 s at most every 30 s.
    m_nextSweep = now + std::min<std::chrono::steady_clock::duration>(m_lifetime, std::chrono::minutes(1));
    for (auto it = m_grants.begin(); it != m_grants.end();) {
        // With a lifetime of 3600 s, a token issued at 0 expires at 3600 and may be erased from
        // 7200 on.
        if (now >= it->second.expiresAt + m_lifetime)
            it = m_grants.erase(it);
        else
            ++it;
    }
}
