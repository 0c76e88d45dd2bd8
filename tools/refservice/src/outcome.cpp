/*
 * Builds the results of service work and flattens them into one JSON answer object.
 */
#include "outcome.h"

#include <utility>

Outcome Outcome::success(Json data)
{
    Outcome outcome;
    // An array, a number or null becomes an empty object, because toAnswer() merges members by
    // key.
    outcome.m_data = data.is_object() ? std::move(data) : Json::object();
    return outcome;
}

Outcome Outcome::failure(ServiceCode code, std::string detail)
{
    Outcome outcome;
    outcome.m_code = code;
    outcome.m_detail = std::move(detail);
    return outcome;
}

Json Outcome::toAnswer() const
{
    Json answer = Json::object();
    answer["code"] = serviceCodeNumber(m_code);
    answer["message"] = ok() ? std::string() : serviceMessage(m_code, m_detail);
    if (ok()) {
        for (auto it = m_data.begin(); it != m_data.end(); ++it) {
            // Keeps a data member of either name from overwriting the outcome's own.
            if (it.key() != "code" && it.key() != "message")
                answer[it.key()] = it.value();
        }
    }
    return answer;
}
