#pragma once

#include <QString>

class QCommandLineParser;

// Groups of options; each subcommand takes the groups it needs.
enum OptionGroup : unsigned {
    kAddressOptions = 1u << 0,  // --url, --timeout
    kServiceOption = 1u << 1,   // --service
    kClientTypeOption = 1u << 2, // --type
    kTokenOption = 1u << 3,     // --token
    kBodyOptions = 1u << 4,     // --file, --progress, --process-input
    kPrettyOption = 1u << 5,    // --pretty
    kBufferOption = 1u << 6,    // --buffer-size
    kFtpLoginOptions = 1u << 7, // --user, --password
    kClientIpOption = 1u << 8,  // --client-ip
    kEveryOptionGroup = ~0u,
};

// The values of a subcommand's options, each from its option, else from its
// environment variable, else the default.
class Settings
{
public:
    static constexpr int kDefaultBufferSize = 16 * 1024 * 1024;

    static void addOptions(QCommandLineParser& parser, unsigned groups);
    // False with a message when a value is unusable (a timeout that is not
    // a number, a buffer size under 1).
    bool read(const QCommandLineParser& parser, unsigned groups, QString* error);

    QString url = QStringLiteral("http://127.0.0.1:8089/");
    bool hasTimeout = false;
    int timeoutMs = 0;
    QString serviceId;
    QString clientType;
    QString token;
    QString bodyFile;
    bool progress = false;
    bool processInput = false;
    bool pretty = false;
    int bufferSize = kDefaultBufferSize;
    QString ftpUser;
    QString ftpPassword;
    QString clientIp;

private:
    bool readAddress(const QCommandLineParser& parser, QString* error);
    bool readBufferSize(const QCommandLineParser& parser, QString* error);
    void readIdentity(const QCommandLineParser& parser, unsigned groups);
};
