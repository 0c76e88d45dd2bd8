// refservice: the reference database service for the client library.
#include "commandline.h"
#include "shutdownsignals.h"

#include "database.h"
#include "demodatabase.h"
#include "refserver.h"
#include "requesthandler.h"
#include "serviceconfig.h"
#include "servicesettings.h"
#include "tokenstore.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

namespace {

// Messages go to standard error so that standard output holds nothing but the "listening on" line,
// which a starting script can read.
void logLine(const std::string& text)
{
    std::fprintf(stderr, "refservice: %s\n", text.c_str());
    std::fflush(stderr);
}

// The demo service on its own file, or the services of the file given; every
// database put in WAL mode before the first request.
std::optional<ServiceConfig> loadServices(const ServiceSettings& settings)
{
    std::string error;
    // An empty services file selects the demo service. This branch returns on its own, so the loop
    // below runs only for services from a file.
    if (settings.servicesFile.empty()) {
        if (!DemoDatabase::ensure(settings.databasePath, settings.statementTimeoutMs, settings.sqliteMaxLength,
                                  &error)) {
            logLine("demo database: " + error);
            return std::nullopt;
        }
        return ServiceConfig({DemoDatabase::serviceDefinition(settings.databasePath)});
    }
    std::optional<ServiceConfig> config = ServiceConfig::fromFile(settings.servicesFile, &error);
    if (!config) {
        logLine(error);
        return std::nullopt;
    }
    // Tries each database at startup, so a bad path stops the service here instead of failing a
    // later request. One unusable database is enough to refuse the whole file.
    for (const ServiceDefinition& service : config->services()) {
        Database database(service.databasePath, Database::OpenMode::ExistingFile, settings.statementTimeoutMs,
                          settings.sqliteMaxLength);
        // The order matters: the log mode is set only on an open database, and only that call
        // fills error. The message below therefore takes openError() when the opening itself
        // failed.
        if (!database.isOpen() || !database.enableWriteAheadLog(&error)) {
            // A schema whose text passes the length limit does not load.
            const bool tooBig = database.isOpen() && sqlite3_errcode(database.handle()) == SQLITE_TOOBIG;
            logLine("service \"" + service.id + "\": cannot use " + service.databasePath + ": "
                    + (database.isOpen() ? error : database.openError())
                    + (tooBig ? " (--sqlite-max-length is " + std::to_string(settings.sqliteMaxLength) + ")" : ""));
            return std::nullopt;
        }
    }
    return config;
}

std::string hostForDisplay(const std::string& address)
{
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// Compares the text as it was given and serves only the warning in main(); it does not change what
// is bound.
bool isWildcard(const std::string& address)
{
    return address == "0.0.0.0" || address == "::" || address == "*";
}

} // namespace

int main(int argc, char** argv)
{
    // Comes first because the parsing below takes the arguments and the version from the
    // application object.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("refservice"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DOVED_VERSION));

    ServiceSettings settings;
    int exitCode = 0;
    if (CommandLine::parse(QCoreApplication::arguments(), &settings, &exitCode) != CommandLine::Result::Run)
        return exitCode;

    // A client that hangs up mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Shared with the signal callback, which may run while main() is elsewhere, hence atomic. It
    // stays null until the server is bound, and a signal before that finds no server to stop. It
    // is declared ahead of shutdownSignals so that it outlives the callback that refers to it.
    std::atomic<RefServer*> runningServer{nullptr};
    ShutdownSignals shutdownSignals([&runningServer](int signal) {
        logLine(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        if (RefServer* server = runningServer.load())
            server->stop();
    });

    const std::optional<ServiceConfig> config = loadServices(settings);
    if (!config)
        return 1;
    // The token store, handler and server are declared in the order in which they use each other.
    // They are destroyed in reverse, so the server goes before the handler, and the handler before
    // the tokens and the configuration.
    TokenStore tokens{std::chrono::seconds(settings.tokenLifetimeSeconds)};
    RequestHandler::Options options;
    options.statementTimeLimit = std::chrono::milliseconds(settings.statementTimeoutMs);
    options.answerDelay = std::chrono::milliseconds(settings.delayMs);
    options.maxAnswerBytes = settings.maxAnswerBytes;
    options.sqliteMaxLength = settings.sqliteMaxLength;
    RequestHandler handler(*config, tokens, options);
    RefServer server(handler, settings.maxBodyBytes, RefServer::standardErrorLog(),
                     {settings.tlsCertificate, settings.tlsPrivateKey});
    // Checked before binding, so a bad certificate or key ends the program without the port being
    // taken.
    if (!server.isValid()) {
        logLine("cannot serve HTTPS with " + settings.tlsCertificate + " and " + settings.tlsPrivateKey
                + ": unreadable, not PEM, or a key of another certificate");
        return 1;
    }
    if (!settings.tlsCertificate.empty())
        logLine("serving HTTPS with " + settings.tlsCertificate);

    if (isWildcard(settings.listenAddress))
        logLine("warning: listening on every interface; anyone who reaches this machine can log in");
    // The result is the port really bound, which differs from the setting when that is 0; zero or
    // less means failure.
    const int port = server.bind(settings.listenAddress, settings.port);
    if (port <= 0) {
        logLine("cannot listen on " + hostForDisplay(settings.listenAddress) + ":" + std::to_string(settings.port));
        return 1;
    }
    std::printf("listening on %s:%d\n", hostForDisplay(settings.listenAddress).c_str(), port);
    // Standard output is buffered when it goes to a pipe or a file; without the flush, a program
    // waiting for this line would not see it while the server runs.
    std::fflush(stdout);

    runningServer = &server;
    // Covers a signal that arrived before the line above: its callback found a null pointer and
    // stopped nothing. Publishing the pointer first and asking second leaves no gap between the
    // two.
    if (shutdownSignals.received() != 0)
        server.stop();
    const bool served = server.run();
    // The watcher may still be inside stop(); the server must outlive it.
    shutdownSignals.finish();
    // Cleared only after finish(), when the callback is done with the pointer, and before the
    // server is destroyed at the end of main().
    runningServer = nullptr;
    logLine(served ? "stopped" : "the server stopped with an error");
    return served ? 0 : 1;
}
