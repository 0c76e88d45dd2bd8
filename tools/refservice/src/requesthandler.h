#pragma once

#include "answerdelay.h"
#include "outcome.h"
#include "servicelimits.h"

#include <chrono>
#include <string>
#include <vector>

class ServiceConfig;
class TokenStore;
struct ServiceDefinition;

struct HttpRequest
{
    std::string method;
    std::string path; // decoded, without the query
    std::string token; // the "Token" header; empty when absent
    std::string body;
};

struct HttpReply
{
    int status = 200;
    std::string body;
    std::string allow; // for 405: the method the path takes
    int serviceCode = 0;
};

// Everything the service answers, independent of the HTTP server: the path
// decides the operation, the operation checks the service id, the client
// type and the token, reads the body and answers a JSON envelope. Failures
// of the service come with HTTP status 200 and their code; only an unknown
// path (404) and a wrong method (405) change the status. Safe to call from
// many threads at once: every request opens its own database connection.
// What one request may make it hold is bounded: values and rows by the
// connection's length limit, the rows of an answer by maxAnswerBytes.
class RequestHandler
{
public:
    struct Options
    {
        std::chrono::milliseconds statementTimeLimit{5000};
        std::chrono::milliseconds answerDelay{0}; // before each database operation
        // The rows gathered for one answer, as the answer writes them.
        size_t maxAnswerBytes = ServiceLimits::kDefaultMaxAnswerBytes;
        // SQLITE_LIMIT_LENGTH of every connection the handler opens.
        int sqliteMaxLength = ServiceLimits::kDefaultSqliteMaxLength;
    };

    RequestHandler(const ServiceConfig& config, TokenStore& tokens, Options options);

    HttpReply handle(const HttpRequest& request) const;

    // Ends every running answer delay at once and skips later ones.
    void cancelDelays();

private:
    HttpReply route(const HttpRequest& request, const std::vector<std::string>& segments) const;
    Outcome serverList() const;
    Outcome serviceInfo(const std::string& serviceId, const std::string& token) const;
    Outcome databaseInfo(const std::string& serviceId, const std::string& token) const;
    Outcome channels(const std::string& serviceId) const;
    Outcome login(const std::string& serviceId, const std::string& clientType, const std::string& body) const;
    Outcome operation(const std::string& name, const std::string& serviceId, const std::string& clientType,
                      const std::string& token, const std::string& body) const;

    // The service, or the failure: unknown service id (1005), and with a
    // client type given, one the service does not have (1012).
    Outcome findService(const std::string& serviceId, const std::string* clientType,
                        const ServiceDefinition** service) const;

    const ServiceConfig& m_config;
    TokenStore& m_tokens;
    const Options m_options;
    AnswerDelay m_delay;
};
