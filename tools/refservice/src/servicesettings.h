#pragma once

#include "servicelimits.h"

#include <cstddef>
#include <string>

// What one run of the service is told on its command line.
struct ServiceSettings
{
    std::string listenAddress = "127.0.0.1";
    std::string tlsCertificate; // PEM certificate (and chain) for HTTPS; empty: plain HTTP
    std::string tlsPrivateKey;  // PEM private key of that certificate
    int port = 8089;                                    // 0: a free port
    std::string databasePath = "refservice-demo.sqlite"; // the demo service's file
    std::string servicesFile;                           // empty: the demo service
    int tokenLifetimeSeconds = 3600;
    size_t maxBodyBytes = 1024 * 1024;
    int statementTimeoutMs = 5000;
    int delayMs = 0;
    size_t maxAnswerBytes = ServiceLimits::kDefaultMaxAnswerBytes; // rows gathered for one answer
    int sqliteMaxLength = ServiceLimits::kDefaultSqliteMaxLength;  // SQLITE_LIMIT_LENGTH of every connection
};
