#include "servicecommands.h"

#include "answerbuffer.h"
#include "dovEdIdeZerOrurovazo.h"
#include "input.h"
#include "invocation.h"
#include "lasterrorrecord.h"
#include "logtail.h"
#include "output.h"
#include "subcommand.h"

namespace {

// Needs invocation.spec, which DbTool::runSubcommand sets before it calls a handler.
QString nameOf(const Invocation& invocation) { return QString::fromUtf8(invocation.spec->name); }

// Called by the library inside its wait, on this thread, after two seconds.
// dbtool has no window to show, so it only tells the user.
void reportStillWaiting(QWidget*)
{
    Output::errorText(QStringLiteral("dbtool: still waiting for the service...\n"));
}

} // namespace

// Prints the error itself on failure, so callers just return kExitFailure.
bool ServiceCommands::openService(const Invocation& invocation)
{
    const Settings& settings = invocation.settings;
    // DBInit probes the address with the library's own 10 s timeout: the
    // timeout can only be set once the client exists.
    if (DBInit(settings.url.toUtf8().constData()) != 0) {
        // DBInit's result only says that it failed; the code to report is in the last-error
        // record.
        Output::recordedFailure(nameOf(invocation));
        return false;
    }
    // A separate flag is needed because 0 and negative numbers are valid timeouts. When none was
    // given, the library's own stays in force.
    if (settings.hasTimeout)
        SetHttpTimeOut(settings.timeoutMs);
    return true;
}

int ServiceCommands::deliver(const Invocation& invocation, int code, const AnswerBuffer& buffer,
                             const LastErrorRecord& before)
{
    if (code != 0) {
        Output::failure(nameOf(invocation), code, before);
        return kExitFailure;
    }
    Output::answer(buffer.text(), invocation.settings.pretty);
    return kExitSuccess;
}

// Opening already probes the address, so it is the whole check and no buffer is needed.
int ServiceCommands::init(const Invocation& invocation)
{
    if (!openService(invocation))
        return kExitFailure;
    Output::text(QStringLiteral("the service at %1 answers\n").arg(invocation.settings.url));
    return kExitSuccess;
}

int ServiceCommands::serverList(const Invocation& invocation)
{
    if (!openService(invocation))
        return kExitFailure;
    AnswerBuffer buffer(invocation.settings.bufferSize);
    const LastErrorRecord before = LastErrorRecord::read();
    return deliver(invocation, DBGetServerList(buffer.data(), buffer.size()), buffer, before);
}

int ServiceCommands::serverInfo(const Invocation& invocation)
{
    if (!openService(invocation))
        return kExitFailure;
    const Settings& settings = invocation.settings;
    AnswerBuffer buffer(settings.bufferSize);
    const LastErrorRecord before = LastErrorRecord::read();
    const int code = DBGetServerInfo(settings.serviceId.toUtf8().constData(), settings.token.toUtf8().constData(),
                                     buffer.data(), buffer.size());
    return deliver(invocation, code, buffer, before);
}

int ServiceCommands::channels(const Invocation& invocation)
{
    if (!openService(invocation))
        return kExitFailure;
    AnswerBuffer buffer(invocation.settings.bufferSize);
    const LastErrorRecord before = LastErrorRecord::read();
    const int code = DBGetChannelList(invocation.settings.serviceId.toUtf8().constData(), buffer.data(), buffer.size());
    return deliver(invocation, code, buffer, before);
}

int ServiceCommands::dbInfo(const Invocation& invocation)
{
    if (!openService(invocation))
        return kExitFailure;
    const Settings& settings = invocation.settings;
    AnswerBuffer buffer(settings.bufferSize);
    const LastErrorRecord before = LastErrorRecord::read();
    const int code = DoGetDBInfo(settings.serviceId.toUtf8().constData(), settings.token.toUtf8().constData(),
                                 buffer.data(), buffer.size());
    return deliver(invocation, code, buffer, before);
}

int ServiceCommands::login(const Invocation& invocation)
{
    if (!openService(invocation))
        return kExitFailure;
    const Settings& settings = invocation.settings;
    AnswerBuffer buffer(settings.bufferSize);
    const LastErrorRecord before = LastErrorRecord::read();
    const LogTail log;
    const int code = DBLogin(settings.clientIp.toUtf8().constData(), settings.serviceId.toUtf8().constData(),
                             settings.clientType.toUtf8().constData(), buffer.data(), buffer.size());
    if (code != 0) {
        // An unrecorded 1 is DBLogin's own: the service said code 0 but sent
        // no token. A recorded 1 is the network's refused connection.
        Output::failure(nameOf(invocation), code, before,
                        {QStringLiteral("the service answered code 0 without a token"),
                         QStringLiteral("DOVED_LOGIN_WITHOUT_TOKEN: DBLogin's own 1, which records nothing")},
                        &log);
        return kExitFailure;
    }
    Output::bytes(buffer.text() + '\n');
    return kExitSuccess;
}

int ServiceCommands::operation(const Invocation& invocation)
{
    QByteArray body;
    QString problem;
    if (!Input::body(invocation, &body, &problem)) {
        Output::error(nameOf(invocation), problem);
        return kExitUsage;
    }
    if (!openService(invocation))
        return kExitFailure;
    AnswerBuffer buffer(invocation.settings.bufferSize);
    const LastErrorRecord before = LastErrorRecord::read();
    return deliver(invocation, runOperation(invocation, body.constData(), buffer), buffer, before);
}

int ServiceCommands::runOperation(const Invocation& invocation, const char* body, AnswerBuffer& buffer)
{
    const Settings& settings = invocation.settings;
    // Named copies keep the pointers valid whichever of the three calls below is made.
    const QByteArray serviceId = settings.serviceId.toUtf8();
    const QByteArray clientType = settings.clientType.toUtf8();
    const QByteArray token = settings.token.toUtf8();
    // The subcommand's spec carries the kind, which is how one handler serves all the database
    // operations.
    const int kind = invocation.spec->operationKind;
    // Settings::read refuses --progress together with --process-input, so the order of these two
    // tests decides nothing.
    if (settings.progress)
        return DBDoProgressInterface(serviceId.constData(), clientType.constData(), token.constData(), kind, body,
                                     buffer.data(), buffer.size(), nullptr, &reportStillWaiting);
    if (settings.processInput)
        return DBDoInterfaceEx(serviceId.constData(), clientType.constData(), token.constData(), kind, body,
                               buffer.data(), buffer.size(), false);
    return DBDoInterface(serviceId.constData(), clientType.constData(), token.constData(), kind, body, buffer.data(),
                         buffer.size());
}
