/*
 * Runs the utility subcommands: each handler turns the invocation's arguments into UTF-8, makes
 * one library call, prints what came back and returns an exit status. The HTTP and FTP handlers
 * take a Before snapshot right ahead of the call, so that an error record or log line found
 * afterwards can be told from older ones. A zero from an HTTP call goes to zeroResult and the
 * result of an FTP call to transferResult, which choose the failure text. Where readSource
 * supplies the input it runs first, and its failure ends in kExitUsage without a library call.
 */
#include "utilitycommands.h"

#include "answerbuffer.h"
#include "dovEdIdeZerOrurovazo.h"
#include "input.h"
#include "invocation.h"
#include "lasterrorrecord.h"
#include "logtail.h"
#include "output.h"
#include "subcommand.h"

#include <limits>

namespace {

QString nameOf(const Invocation& invocation) { return QString::fromUtf8(invocation.spec->name); }

// Returned by value: callers take constData() inside the library call's own expression, so the
// temporary bytes live until that call returns. The index must exist in the argument list.
QByteArray argumentBytes(const Invocation& invocation, int index) { return invocation.arguments.at(index).toUtf8(); }

// The library loads its log library at the first DBInit, as it does for the
// service subcommands; without it the utilities' failures would leave no
// words anywhere. A blank address loads it without a request: the address
// is refused at once (which the record and the log note, before the call).
struct LogLibraryLoaded
{
    LogLibraryLoaded() { DBInit(nullptr); }
};

// The record and the log's end as they are before the utility runs: taken
// once the log library is loaded (its base), so that its refusal of the
// blank address is not among what the utility's call did.
struct Before : LogLibraryLoaded
{
    // C++ builds the base before any member, so DBInit has returned by the time these two are
    // taken.
    const LastErrorRecord record = LastErrorRecord::read();
    const LogTail log;
};

} // namespace

int UtilityCommands::zeroResult(const Invocation& invocation, const LastErrorRecord& before, const LogTail& log)
{
    const LastErrorRecord after = LastErrorRecord::read();
    // A record equal to the earlier one counts as a leftover and is not blamed on this call; the
    // log is asked next.
    if (after.present && after != before) {
        Output::failure(nameOf(invocation), after.code, before);
        return kExitFailure;
    }
    const QStringList why = log.failureLines();
    if (!why.isEmpty()) {
        Output::error(nameOf(invocation), QStringLiteral("result 0: the request failed: ") + why.join(QStringLiteral("; ")));
        return kExitFailure;
    }
    // Neither source has anything to tell, so the possible causes cannot be told apart and the
    // text names them all.
    Output::error(nameOf(invocation), QStringLiteral("result 0: an empty file, no size, or a failed request "
                                                     "(nothing was recorded or logged as a failure)"));
    return kExitFailure;
}

int UtilityCommands::httpSize(const Invocation& invocation)
{
    const Before before;
    const long long size = DoGetHttpFileSize(argumentBytes(invocation, 0).constData());
    if (size == 0)
        return zeroResult(invocation, before.record, before.log);
    Output::bytes(QByteArray::number(size) + '\n');
    return kExitSuccess;
}

int UtilityCommands::httpGet(const Invocation& invocation)
{
    AnswerBuffer buffer(invocation.settings.bufferSize);
    const Before before;
    const long long copied = DoGetHttpFileContent(argumentBytes(invocation, 0).constData(), buffer.data(), buffer.size());
    if (copied == 0)
        return zeroResult(invocation, before.record, before.log);
    // Nothing is appended here, unlike the newline in httpSize, so the content keeps its exact
    // bytes.
    Output::bytes(buffer.first(copied));
    return kExitSuccess;
}

int UtilityCommands::transferResult(const Invocation& invocation, int result, const QString& success,
                                     const LastErrorRecord& before, const LogTail& log)
{
    // The log is searched only for a nonzero result; for 0 the caller's success text is the whole
    // output.
    if (result != 0) {
        Output::transferFailure(nameOf(invocation), result, before, log.failureLines());
        return kExitFailure;
    }
    Output::text(success + QLatin1Char('\n'));
    return kExitSuccess;
}

bool UtilityCommands::readSource(const Invocation& invocation, QByteArray* data)
{
    QString problem;
    if (!Input::source(invocation.arguments.at(0), data, &problem)) {
        Output::error(nameOf(invocation), problem);
        return false;
    }
    // Keeps the size within an int: 2147483647 bytes pass, one more is refused before any call.
    if (data->size() > std::numeric_limits<int>::max()) {
        Output::error(nameOf(invocation), QStringLiteral("the data is too large for one upload"));
        return false;
    }
    return true;
}

int UtilityCommands::curlPut(const Invocation& invocation)
{
    QByteArray data;
    if (!readSource(invocation, &data))
        return kExitUsage;
    const Settings& settings = invocation.settings;
    // Taken after the input has been read, so log lines written while waiting for input are not
    // put down to the upload.
    const Before before;
    const int result = DoCurlUploadFtpFileContent(settings.ftpUser.toUtf8().constData(),
                                                  settings.ftpPassword.toUtf8().constData(), data.constData(),
                                                  data.size(), argumentBytes(invocation, 1).constData());
    return transferResult(invocation, result, QStringLiteral("uploaded %1 bytes").arg(data.size()), before.record,
                          before.log);
}

int UtilityCommands::curlPutFile(const Invocation& invocation)
{
    const Settings& settings = invocation.settings;
    const Before before;
    // Argument 0 goes to the library as a name, not as content. Nothing is read here, so this
    // handler has no kExitUsage path.
    const int result = DoCurlUploadFtpFile(settings.ftpUser.toUtf8().constData(), settings.ftpPassword.toUtf8().constData(),
                                           argumentBytes(invocation, 0).constData(),
                                           argumentBytes(invocation, 1).constData());
    return transferResult(invocation, result, QStringLiteral("uploaded"), before.record, before.log);
}

int UtilityCommands::curlDelete(const Invocation& invocation)
{
    const Settings& settings = invocation.settings;
    const Before before;
    const int result = DoCurlDeleteFtpFile(settings.ftpUser.toUtf8().constData(), settings.ftpPassword.toUtf8().constData(),
                                           argumentBytes(invocation, 0).constData());
    return transferResult(invocation, result, QStringLiteral("deleted"), before.record, before.log);
}

int UtilityCommands::qtPut(const Invocation& invocation)
{
    QByteArray data;
    if (!readSource(invocation, &data))
        return kExitUsage;
    const Before before;
    // Unlike the curl handlers, this passes no user or password from the settings, only the data,
    // its size and the target.
    const int result = DoUploadFtpFileContent(data.constData(), data.size(), argumentBytes(invocation, 1).constData());
    return transferResult(invocation, result, QStringLiteral("uploaded %1 bytes").arg(data.size()), before.record,
                          before.log);
}

int UtilityCommands::qtPutFile(const Invocation& invocation)
{
    const Before before;
    const int result =
        DoUploadFtpFile(argumentBytes(invocation, 0).constData(), argumentBytes(invocation, 1).constData());
    return transferResult(invocation, result, QStringLiteral("uploaded"), before.record, before.log);
}

int UtilityCommands::pinyin(const Invocation& invocation)
{
    QByteArray text = argumentBytes(invocation, 0);
    // A lone "-" makes readSource read argument 0 as a source and replace text with the result;
    // for other text the && skips that read and the argument itself is converted.
    if (text == "-" && !readSource(invocation, &text))
        return kExitUsage;
    AnswerBuffer buffer(invocation.settings.bufferSize);
    // No snapshot is taken for this call: a nonzero result gets one fixed message, without a look
    // at the record or the log.
    if (DoWord2Pyjc(text.constData(), buffer.data(), buffer.size()) != 0) {
        Output::error(nameOf(invocation), QStringLiteral("error 1: not converted (the buffer needs at least 9 "
                                                         "bytes and more than the result)"));
        return kExitFailure;
    }
    Output::answer(buffer.text(), false);
    return kExitSuccess;
}
