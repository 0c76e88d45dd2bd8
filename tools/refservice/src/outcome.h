#pragma once

#include "servicecode.h"

#include <nlohmann/json.hpp>

#include <string>

// Answers keep their members in the order written: "code" and "message"
// first, row objects in column order.
using Json = nlohmann::ordered_json;

// The result of one piece of service work: a code, the detail of a failure,
// and on success the members that go into the answer beside "code" and
// "message".
class Outcome
{
public:
    Outcome() = default;
    static Outcome success(Json data = Json::object());
    static Outcome failure(ServiceCode code, std::string detail);

    bool ok() const { return m_code == ServiceCode::Ok; }
    ServiceCode code() const { return m_code; }
    const std::string& detail() const { return m_detail; }
    const Json& data() const { return m_data; }
    Json& data() { return m_data; }

    // {"code": n, "message": "...", <data members>}; a failure carries no
    // data, so a failed login never carries a "token".
    Json toAnswer() const;

private:
    ServiceCode m_code = ServiceCode::Ok;
    std::string m_detail;
    Json m_data = Json::object();
};
