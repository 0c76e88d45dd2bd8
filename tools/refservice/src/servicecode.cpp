/*
 * Gives service codes their numbers and fixed texts, and joins a text with the detail of a case
 * into one message. The texts sit in one constant table searched row by row.
 */
#include "servicecode.h"

#include <array>
#include <utility>

namespace {

struct CodeText
{
    ServiceCode code;
    const char* text;
};

// The texts the client library shows for these codes, so that the service's
// own message and the host's last-error text agree.
constexpr std::array<CodeText, 13> kCodeTexts{{
    {ServiceCode::Ok, ""},
    {ServiceCode::InternalError, "服务内部错误"},
    {ServiceCode::UnknownService, "数据库不存在"},
    {ServiceCode::TokenMissing, "票据不能为空"},
    {ServiceCode::TokenUnknown, "票据非法"},
    {ServiceCode::DatabaseError, "数据库操作失败"},
    {ServiceCode::ProcedureNameMissing, "业务名称不能为空"},
    {ServiceCode::ProcedureUnknown, "业务名称非法"},
    {ServiceCode::BadRequestBody, "参数格式错误"},
    {ServiceCode::UnknownClientType, "客户端类型错误"},
    {ServiceCode::TokenClientMismatch, "票据和客户端类型不匹配"},
    {ServiceCode::TokenExpired, "票据过期"},
    {ServiceCode::AnswerTooLarge, "应答数据过大"},
}};

} // namespace

int serviceCodeNumber(ServiceCode code)
{
    return static_cast<int>(code);
}

// A code without a row gives an empty text, just as Ok does, so a new code needs a row and a
// larger array size.
std::string serviceCodeText(ServiceCode code)
{
    for (const CodeText& entry : kCodeTexts) {
        if (entry.code == code)
            return entry.text;
    }
    return {};
}

// Leaves out the separator when either part is empty; Ok with a detail gives the detail alone.
std::string serviceMessage(ServiceCode code, const std::string& detail)
{
    std::string text = serviceCodeText(code);
    if (detail.empty())
        return text;
    if (text.empty())
        return detail;
    return text + ": " + detail;
}
