/*
 * Holds the code, reason and text of the latest failure together under one mutex, so that a reader
 * never gets the code of one failure with the text of another. SetErrorInfo and RecordOutOfMemory
 * overwrite the record; GetLastError copies out its text and code, while GetLastReason turns its
 * code and reason into a static English sentence. An empty text, not a special code, marks that
 * there is nothing to read.
 */
#include "frame/lasterror.h"

#include "dovEdIdeZerOrurovazo.h"
#include "frame/processhooks.h"
#include "frame/resulttext.h"
#include "frame/zaravoapi.h"

#include <cstring>
#include <mutex>
#include <new>

namespace {

struct Record
{
    std::mutex mutex; // guards the three below
    int code = -1;
    FailureReason reason = FailureReason::OfTheCode;
    QString text;
};

Record& record()
{
    return ProcessHooks::Lasting<Record>();
}

void freeLockInChild()
{
    // A fresh mutex is built over the old one instead of unlocking it: its holder may be a thread
    // that does not exist in the child, and only the holder may unlock.
    new (&record().mutex) std::mutex;
}

// Static text: assigning it takes no memory.
const QString& outOfMemoryText()
{
    static const QString text = QStringLiteral("内存不足，调用未能完成!");
    return text;
}

// Both made as the library is loaded, while memory is still to be had.
[[maybe_unused]] const bool kReady = (record(), outOfMemoryText(), ProcessHooks::ResetInChild(freeLockInChild), true);

// Texts that replace the service's own message for the codes the service
// itself sends. Codes absent here keep the summary (or the detail, below).
struct ServiceCodeText
{
    int code;
    const char* text; // UTF-8; nullptr: keep the detail
};

const ServiceCodeText kServiceCodeTexts[] = {
    {1001, "用户或密码有误，登录失败!"},
    {1002, nullptr},
    {1003, "用户或密码有误，登录失败!"},
    {1004, "用户或密码有误，登录失败!"},
    {1005, "数据库不存在"},
    {1006, "票据不能为空"},
    {1007, "票据非法"},
    {1008, nullptr},
    {1009, "业务名称不能为空"},
    {1010, "业务名称非法"},
    {1011, "参数格式错误"},
    {1012, "客户端类型错误"},
    {1013, "票据和客户端类型不匹配"},
    {1014, "客户端类型不匹配"},
    {1015, "票据过期"},
    {1016, "仅仅管理员可以登录"},
};

} // namespace

int LastError::SetErrorInfo(const QString& detail, int code, const QString& summary, int status,
                            FailureReason reason)
{
    CZarAvoApi::DoWriteLog(2, QStringLiteral("错误码：%1，StatusCode: %2，%3")
                                  .arg(code).arg(status).arg(detail));
    // An empty summary bypasses the code table: 1005 with a summary stores the table's text,
    // without one it stores detail.
    const QString stored = summary.isEmpty() ? detail : GetErrorMsg(detail, code, summary);
    {
        Record& current = record();
        // The lock covers the three assignments only; the log calls before and after run without
        // it.
        const std::lock_guard<std::mutex> lock(current.mutex);
        current.code = code;
        current.reason = reason;
        current.text = stored;
    }
    if (!summary.isEmpty())
        CZarAvoApi::DoWriteLog(2, QStringLiteral("错误信息转换为：%1").arg(stored));
    return code;
}

int LastError::RecordOutOfMemory() noexcept
{
    Record& current = record();
    const std::lock_guard<std::mutex> lock(current.mutex);
    current.code = DOVED_OUT_OF_MEMORY;
    current.reason = FailureReason::OfTheCode;
    current.text = outOfMemoryText();
    return DOVED_OUT_OF_MEMORY;
}

QString LastError::GetErrorMsg(const QString& detail, int code, const QString& summary)
{
    for (const ServiceCodeText& entry : kServiceCodeTexts) {
        // The table wins over a given summary; a null text, as for 1002, lets the service's own
        // detail through.
        if (entry.code == code)
            return entry.text ? QString::fromUtf8(entry.text) : detail;
    }
    return summary.isEmpty() ? QStringLiteral("服务访问失败") : summary;
}

int LastError::GetLastError(char* buffer, int size, int* code)
{
    QString text;
    int storedCode;
    {
        Record& current = record();
        const std::lock_guard<std::mutex> lock(current.mutex);
        // Copied under the lock, so that the checks, logging and conversion below run on a private
        // copy.
        text = current.text;
        storedCode = current.code;
    }
    if (text.isEmpty()) {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("GetLastError：没有错误信息"));
        return 1;
    }
    if (!code || !buffer) {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("GetLastError：指针参数为NULL"));
        return 1;
    }
    const QByteArray bytes = text.toUtf8();
    // An exact fit is accepted, as no terminating zero is written: six Chinese characters of three
    // bytes each need a size of 18.
    if (size < bytes.size()) {
        CZarAvoApi::DoWriteLog(2, QStringLiteral("GetLastError：参数缓存太小"));
        return 1;
    }
    std::memcpy(buffer, bytes.constData(), static_cast<size_t>(bytes.size()));
    *code = storedCode;
    return 0;
}

const char* LastError::GetLastReason() noexcept
{
    Record& current = record();
    const std::lock_guard<std::mutex> lock(current.mutex);
    // As GetLastError: an empty text is no failure to read.
    if (current.text.isEmpty())
        return CResultText::NothingRecorded();
    // The returned pointer is to static text, so it outlives the lock.
    return CResultText::GetReasonText(current.code, current.reason);
}
