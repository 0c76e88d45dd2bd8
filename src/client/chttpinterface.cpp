#include "client/chttpinterface.h"

#include "client/answerenvelope.h"
#include "client/answerlog.h"
#include "client/answerrules.h"
#include "frame/lasterror.h"
#include "frame/zaravoapi.h"
#include "net/answerbuffer.h"
#include "net/netaccess.h"
#include "net/textsafety.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>

#include <cstring>
#include <functional>

// The answers of the data operations go to Qt's debug output under their own
// category, so a host can silence them with
// QT_LOGGING_RULES="dovEdIdeZerOrurovazo.answer.debug=false".
Q_LOGGING_CATEGORY(lcServiceAnswer, "dovEdIdeZerOrurovazo.answer", QtDebugMsg)

// Every text an operation records or logs beyond its guards. Texts are UTF-8;
// a tooSmall text with "%1" and "%2" gets the buffer size and the result's
// length.
struct CHttpInterface::OperationTexts
{
    const char* timeout;
    const char* summary;
    const char* parseError = nullptr;
    const char* notObject = nullptr;
    const char* noCode = nullptr;
    const char* tooSmall = nullptr;
    const char* requestLine = nullptr;
    const char* success = nullptr;
};

namespace {

using namespace AnswerRules;

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

void writeLog(int level, const char* format, const QString& value)
{
    CZarAvoApi::DoWriteLog(level, text(format).arg(value));
}

// A URL in a log line never shows its password.
void writeUrlLog(int level, const char* format, const QString& url)
{
    writeLog(level, format, TextSafety::RemoveUrlPassword(url));
}

int recordLocal(const char* message, int code, FailureReason reason = FailureReason::OfTheCode)
{
    return LastError::SetErrorInfo(text(message), code, QString(), 200, reason);
}

// Guard: a required text argument; a null host pointer arrives as empty.
int requireText(const QString& value, const char* message)
{
    return value.trimmed().isEmpty() ? recordLocal(message, DOVED_MISSING_ARGUMENT, FailureReason::BlankArgument) : 0;
}

// Guard: the destination buffer must exist and hold at least 16 bytes.
int requireBuffer(const char* buffer, int size, const char* message)
{
    return IsUsableBuffer(buffer, size) ? 0 : recordLocal(message, DOVED_BUFFER_TOO_SMALL, FailureReason::BufferGuard);
}

// A failure found in an answer is recorded only after the data operations
// have logged their request.
int record(const Failure& failure)
{
    return LastError::SetErrorInfo(failure.detail, failure.code,
                                   failure.summary ? text(failure.summary) : QString(), 200, failure.reason);
}


const char* dataPath(int kind)
{
    switch (kind) {
    case 2: return "/Update";
    case 3: return "/Delete";
    case 4: return "/Insert";
    case 5: return "/Procedure";
    case 6: return "/Batch";
    case 7: return "/BatchTransaction";
    default: return "/Select";
    }
}

} // namespace

// One database operation: its arguments, the name its log lines start with
// and how its request is sent.
struct CHttpInterface::DataCall
{
    QString serviceId;
    QString clientType;
    QString token;
    int kind;
    const char* body;
    char* buffer;
    int size;
    const char* logName; // "DBDoInterface" or "DBDoProgressInterface"
    std::function<bool(stNAMReply&, const QString& url, const QByteArray& body, int timeout, qint64 limit)> send;
};

// What the answer to one request may hold: limit bytes at most, for a
// caller's buffer of bufferSize bytes (none for the address probe).
struct CHttpInterface::AnswerRoom
{
    int bufferSize;
    qint64 limit;

    static AnswerRoom forBuffer(int size) { return {size, AnswerLimit::ForBuffer(size)}; }
    static AnswerRoom withoutBuffer() { return {0, AnswerLimit::kWithoutBuffer}; }
};

// Reply rule: 0 when an answer with HTTP status 200 arrived whole without a
// transport error; otherwise the failure is recorded and its code returned.
// An answer that passed its limit is refused as one that does not fit.
int CHttpInterface::judgeReply(bool answered, const stNAMReply& reply, const OperationTexts& texts,
                               const AnswerRoom& room)
{
    if (!answered)
        return recordLocal(texts.timeout, DOVED_TIMEOUT);
    if (reply.bBodyOverLimit)
        return record(TooLong(room.limit, room.bufferSize, texts.tooSmall));
    if (reply.nError != 0 || reply.nHttpStatus != 200) {
        const int code = reply.nError != 0 ? reply.nError : DOVED_HTTP_STATUS_NOT_OK;
        // The engine's own refusals (-7) come back as the transport's code.
        const FailureReason reason = code > 0 ? FailureReason::Transport : FailureReason::OfTheCode;
        return LastError::SetErrorInfo(reply.strError, code, text(texts.summary), reply.nHttpStatus, reason);
    }
    return 0;
}

CHttpInterface::CHttpInterface(QObject* parent)
    : QObject(parent)
{
    CZarAvoApi::DoWriteLog(1, QStringLiteral("启动：超时时间默认10秒"));
}

CHttpInterface::~CHttpInterface() = default;

int CHttpInterface::SetHttpTimeOut(int msec)
{
    {
        const std::lock_guard<std::mutex> lock(m_settingsMutex);
        m_nTimeOut = msec;
    }
    if (msec > 0)
        CZarAvoApi::DoWriteLog(6, QStringLiteral("设置超时时间(单位毫秒)：%1").arg(msec));
    else
        CZarAvoApi::DoWriteLog(6, QStringLiteral("设置超时时间(单位毫秒)：%1，小于等于零表示不配置超时").arg(msec));
    return msec;
}

int CHttpInterface::SetDBUrl(QString address)
{
    static const OperationTexts texts{"初始化失败，连接超时!", "初始化失败", nullptr, nullptr, nullptr,
                                      "初始化失败，服务地址的应答超过%1字节!"};
    if (address.trimmed().isEmpty())
        return recordLocal("初始化失败，传入服务地址为空!", DOVED_NO_ADDRESS, FailureReason::BlankAddress);
    writeUrlLog(6, "初始化服务地址：%1", address);
    if (!address.endsWith(QLatin1Char('/')))
        address += QLatin1Char('/');
    const QString probeUrl = address + QStringLiteral("getserverlist");
    writeUrlLog(1, "调试地址：%1", probeUrl);

    stNAMReply reply;
    if (const int code = sendJson(reply, NAM_GET, probeUrl, QJsonObject(), QString(), texts,
                                  AnswerRoom::withoutBuffer(), settings().timeout))
        return code;
    {
        const std::lock_guard<std::mutex> lock(m_settingsMutex);
        m_bInited = true;
        m_strDBUrl = address;
    }
    writeUrlLog(6, "初始化成功：%1", address);
    return 0;
}

CHttpInterface::Settings CHttpInterface::settings() const
{
    const std::lock_guard<std::mutex> lock(m_settingsMutex);
    return {m_strDBUrl, m_nTimeOut, m_bInited};
}

int CHttpInterface::requireInitialised(const Settings& current, const char* message)
{
    return current.initialised ? 0 : recordLocal(message, DOVED_NO_ADDRESS, FailureReason::AddressNotAccepted);
}

int CHttpInterface::sendJson(stNAMReply& reply, NetAccessMode mode, const QString& url, const QJsonObject& body,
                             const QString& token, const OperationTexts& texts, const AnswerRoom& room,
                             int timeout)
{
    const bool answered = NetAccess::Access(reply, mode, url, body, token, timeout, true, room.limit);
    return judgeReply(answered, reply, texts, room);
}

int CHttpInterface::runDirectoryQuery(const QString& url, const QString& token, const OperationTexts& texts,
                                      char* buffer, int size, int timeout)
{
    writeUrlLog(6, texts.requestLine, url);
    stNAMReply reply;
    if (const int code = sendJson(reply, NAM_GET, url, QJsonObject(), token, texts, AnswerRoom::forBuffer(size),
                                  timeout))
        return code;
    if (const Failure tooSmall = CheckFits(reply.baBody.size(), size, texts.tooSmall); tooSmall.code)
        return record(tooSmall);
    MoveBodyInto(reply, buffer);
    CZarAvoApi::DoWriteLogAfterResult(6, [&] { return text(texts.success); });
    return 0;
}

int CHttpInterface::GetSerList(char* buffer, int size)
{
    static const OperationTexts texts{"获取服务失败，连接超时!", "获取服务失败", nullptr, nullptr, nullptr,
                                      "获取服务失败，内存地址太小(%1<=%2)!", "获取服务参数：%1", "获取服务成功"};
    const Settings current = settings();
    if (const int code = requireInitialised(current, "获取服务失败，未初始化服务地址!"))
        return code;
    if (const int code = requireBuffer(buffer, size, "获取服务失败，内存地址小于16!"))
        return code;
    return runDirectoryQuery(current.address + QStringLiteral("getserverlist"), QString(), texts, buffer, size,
                             current.timeout);
}

int CHttpInterface::GetServerInfo(const char* serviceId, const char* token, char* buffer, int size)
{
    static const OperationTexts texts{"获取服务信息失败，连接超时!", "获取服务信息失败", nullptr, nullptr, nullptr,
                                      "获取服务信息失败，内存地址太小(%1<=%2)!", "获取服务信息参数：%1",
                                      "获取服务信息成功"};
    const Settings current = settings();
    if (const int code = requireInitialised(current, "获取服务端信息失败，未初始化服务地址!"))
        return code;
    // This query only refuses null pointers and a size that is not positive;
    // empty texts and small buffers go on to the request and the copy rule.
    if (!serviceId || !token || !buffer || size <= 0)
        return recordLocal("获取服务端信息失败，参数无效!", DOVED_MISSING_ARGUMENT, FailureReason::InvalidArgument);
    const QString url = current.address + QString::fromUtf8(serviceId) + QStringLiteral("/info");
    return runDirectoryQuery(url, QString::fromUtf8(token), texts, buffer, size, current.timeout);
}

int CHttpInterface::GetChannelList(QString serviceId, char* buffer, int size)
{
    static const OperationTexts texts{"获取频道失败，连接超时!", "获取频道失败", nullptr, nullptr, nullptr,
                                      "获取频道失败，内存地址太小(%1<=%2)!", "获取频道参数：%1", "获取频道成功"};
    const Settings current = settings();
    if (const int code = requireInitialised(current, "获取频道失败，未初始化服务地址!"))
        return code;
    if (const int code = requireText(serviceId, "获取频道失败，传入服务id为空!"))
        return code;
    if (const int code = requireBuffer(buffer, size, "获取频道失败，内存地址小于16!"))
        return code;
    return runDirectoryQuery(current.address + serviceId + QStringLiteral("/getchannels"), QString(), texts,
                             buffer, size, current.timeout);
}

int CHttpInterface::GetDBInfo(QString serviceId, QString token, char* buffer, int size)
{
    static const OperationTexts texts{"获取数据库信息失败，连接超时!", "获取数据库信息失败", nullptr, nullptr, nullptr,
                                      "获取数据库信息失败，内存地址太小(%1<=%2)!", "获取数据库信息参数：%1",
                                      "获取数据库信息成功"};
    // The arguments are checked before the client's state.
    if (const int code = requireText(serviceId, "传入服务id为空!"))
        return code;
    if (const int code = requireText(token, "传入token为空!"))
        return code;
    const Settings current = settings();
    if (const int code = requireInitialised(current, "获取数据库信息失败，未初始化服务地址!"))
        return code;
    if (const int code = requireBuffer(buffer, size, "获取数据库信息失败，内存地址小于16!"))
        return code;
    return runDirectoryQuery(current.address + serviceId + QStringLiteral("/info/"), token, texts, buffer, size,
                             current.timeout);
}

int CHttpInterface::Login(QString clientIp, QString serviceId, QString clientType, char* buffer, int size)
{
    static const OperationTexts texts{"登录失败，连接超时!", "登录失败", "登录失败，解析json文件错误！",
                                      "登录失败，解析json对象错误！", "登录失败，解析json文件错误！返回没有code字段",
                                      "登陆失败，内存地址太小(%1<=%2)!", nullptr, "登录成功"};
    if (clientIp.isEmpty())
        clientIp = QStringLiteral("127.0.0.1");
    const Settings current = settings();
    if (const int code = requireInitialised(current, "登录失败，未初始化服务地址!"))
        return code;
    if (const int code = requireText(serviceId, "登录失败，传入服务id为空!"))
        return code;
    if (const int code = requireText(clientType, "登录失败，传入客户端类型为空!"))
        return code;
    if (const int code = requireBuffer(buffer, size, "登录失败，内存地址小于16!"))
        return code;

    QJsonObject body;
    body.insert(QStringLiteral("clientIp"), clientIp);
    CZarAvoApi::DoWriteLog(6, QStringLiteral("登录参数：服务ID:%1 IP:%2").arg(serviceId, clientIp));
    const QString url = current.address + serviceId + QLatin1Char('/') + clientType + QStringLiteral("/login");

    stNAMReply reply;
    if (const int code = sendJson(reply, NAM_POST, url, body, QString(), texts, AnswerRoom::forBuffer(size),
                                  current.timeout))
        return code;
    const QString answer = DecodeUtf8UpToZero(reply.baBody);
    AnswerLog::WriteLoginAnswer(answer);

    QJsonObject object;
    if (const Failure failure = CheckAnswerObject(answer, texts.parseError, texts.notObject, object); failure.code)
        return record(failure);

    // A token decides success, whatever else the answer holds; the host gets
    // its Latin-1 bytes and a zero byte.
    if (object.contains(QLatin1String("token"))) {
        if (const Failure tooSmall = CopyToken(object, buffer, size, texts.tooSmall); tooSmall.code)
            return record(tooSmall);
        CZarAvoApi::DoWriteLogAfterResult(6, [&] { return text(texts.success); });
        return 0;
    }
    if (const Failure failure = CheckServiceCode(object, texts.noCode, texts.summary); failure.code)
        return record(failure);
    // code 0 without a token: a failure the service did not explain; the
    // last-error record keeps what it held.
    CZarAvoApi::DoWriteLog(2, QStringLiteral("登录失败"));
    return DOVED_LOGIN_WITHOUT_TOKEN;
}

int CHttpInterface::runDataOperation(const DataCall& call) const
{
    // The arguments are checked before the client's state.
    if (const int code = requireText(call.serviceId, "传入服务id为空!"))
        return code;
    if (const int code = requireText(call.clientType, "传入客户端类型为空!"))
        return code;
    if (const int code = requireText(call.token, "传入token为空!"))
        return code;
    static const OperationTexts texts{"服务调用失败，连接超时!", "服务调用失败", "解析json文件错误！",
                                      "解析json对象错误！", "解析json文件错误！返回没有code字段",
                                      "服务调用失败，缓存太小!"};
    // The request body is checked with the buffer, under the buffer's code.
    if (!call.body)
        return recordLocal("内存地址小于16!", DOVED_BUFFER_TOO_SMALL, FailureReason::NullRequestBody);
    if (const int code = requireBuffer(call.buffer, call.size, "内存地址小于16!"))
        return code;
    const Settings current = settings();
    if (const int code = requireInitialised(current, "服务调用失败，未初始化服务地址!"))
        return code;

    const QString name = text(call.logName);
    const QString url =
        current.address + call.serviceId + QLatin1Char('/') + call.clientType + text(dataPath(call.kind));
    const QString addressLine = name + QStringLiteral("地址: %1").arg(TextSafety::RemoveUrlPassword(url));
    CZarAvoApi::DoWriteLog(1, addressLine);

    const QByteArray body(call.body);
    const AnswerRoom room = AnswerRoom::forBuffer(call.size);
    stNAMReply reply;
    const bool answered = call.send(reply, url, body, current.timeout, room.limit);
    if (const int code = judgeReply(answered, reply, texts, room))
        return code;

    AnswerLog::WriteDataAnswer(lcServiceAnswer, reply.baBody);

    Failure failure = CheckEnvelope(AnswerEnvelope::Read(reply.baBody), texts.parseError, texts.notObject,
                                    texts.noCode, texts.summary);
    if (!failure.code)
        failure = CheckFits(reply.baBody.size(), call.size, texts.tooSmall);
    if (failure.code) {
        // Every refused answer is logged with the request it answered.
        CZarAvoApi::DoWriteLog(6, addressLine);
        CZarAvoApi::DoWriteLog(6, name + QStringLiteral("参数: %1").arg(QString::fromUtf8(call.body)));
        return record(failure);
    }
    MoveBodyInto(reply, call.buffer);
    CZarAvoApi::DoWriteLogAfterResult(1, [&]() -> QString { return name + QStringLiteral("成功"); });
    return 0;
}

int CHttpInterface::DBDoInterface(QString serviceId, QString clientType, QString token, int kind, const char* body,
                                  char* buffer, int size, bool holdBackUserInput)
{
    return runDataOperation({serviceId, clientType, token, kind, body, buffer, size, "DBDoInterface",
                             [&](stNAMReply& reply, const QString& url, const QByteArray& bytes, int timeout,
                                 qint64 limit) {
                                 return NetAccess::Access(reply, NAM_POST, url, bytes, token, timeout,
                                                          holdBackUserInput, limit, CallerBuffer{buffer, size});
                             }});
}

int CHttpInterface::DBDoProgressInterface(QString serviceId, QString clientType, QString token, int kind,
                                          const char* body, char* buffer, int size, QWidget* widget,
                                          void (*callback)(QWidget*))
{
    return runDataOperation({serviceId, clientType, token, kind, body, buffer, size, "DBDoProgressInterface",
                             [&](stNAMReply& reply, const QString& url, const QByteArray& bytes, int timeout,
                                 qint64 limit) {
                                 return NetAccess::Access(reply, NAM_POST, url, bytes, token, timeout, widget,
                                                          callback, limit);
                             }});
}
