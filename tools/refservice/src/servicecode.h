#pragma once

#include <string>
#include <vector>

// Codes the service puts in the "code" member of its answers. The client
// library knows them by number, so a number, once given, keeps its meaning.
enum class ServiceCode : int {
    Ok = 0,
    InternalError = 1002,        // the service itself failed (detail says how)
    UnknownService = 1005,       // no service with this id
    TokenMissing = 1006,         // no "Token" header
    TokenUnknown = 1007,         // a token the service never issued (or forgot)
    DatabaseError = 1008,        // SQLite refused or failed the statement (detail: its message)
    ProcedureNameMissing = 1009, // Procedure body without a name
    ProcedureUnknown = 1010,     // no procedure of that name
    BadRequestBody = 1011,       // body not JSON, not of the expected shape, or a statement of the wrong kind
    UnknownClientType = 1012,    // the service has no such client type
    TokenClientMismatch = 1013,  // token issued for another service or client type
    TokenExpired = 1015,         // token past its lifetime
    // The client library gives 1001 to 1016 their meanings; the service's
    // own codes follow them.
    AnswerTooLarge = 1017,       // the rows of one answer pass --max-answer
};

int serviceCodeNumber(ServiceCode code);

// The fixed text of a code; the answer's message is this text, followed by
// the detail of the case when there is one.
std::string serviceCodeText(ServiceCode code);
std::string serviceMessage(ServiceCode code, const std::string& detail);

// Every code the service sends, with its text and what it means, in the
// order of their numbers.
struct ServiceCodeEntry
{
    ServiceCode code;
    const char* text;    // UTF-8
    const char* meaning; // English
};
std::vector<ServiceCodeEntry> serviceCodes();
