/*
 * Turns a ServiceCode into the number, the text and the message that an answer carries, working
 * from one constant table. The message is built on the text lookup, so changing a table row
 * changes the messages made from it. The same table is handed out as a list, which the help test
 * compares with the output of --help.
 */
#include "servicecode.h"

#include <array>
#include <utility>
#include <vector>

namespace {

// The texts the client library shows for these codes, so that the service's
// own message and the host's last-error text agree, and what each code
// means (the manual page lists them from here).
constexpr std::array<ServiceCodeEntry, 13> kCodeTexts{{
    {ServiceCode::Ok, "", "success"},
    {ServiceCode::InternalError, "服务内部错误",
     "the service itself failed: its database cannot be opened, the random source failed, or a procedure uses a "
     "parameter it does not declare"},
    {ServiceCode::UnknownService, "数据库不存在", "no service with this id"},
    {ServiceCode::TokenMissing, "票据不能为空", "no Token header, or an empty one"},
    {ServiceCode::TokenUnknown, "票据非法", "a token this service did not issue (or issued long ago and has forgotten)"},
    {ServiceCode::DatabaseError, "数据库操作失败",
     "SQLite refused or failed the statement; the message carries SQLite's text (a syntax error, a constraint, a "
     "lock, the time limit, a value past --sqlite-max-length)"},
    {ServiceCode::ProcedureNameMissing, "业务名称不能为空", "a Procedure body without a name"},
    {ServiceCode::ProcedureUnknown, "业务名称非法", "no procedure of that name"},
    {ServiceCode::BadRequestBody, "参数格式错误",
     "the body is not JSON or not of the expected shape, or a statement is not of the operation's kind (a "
     "misspelt first word included), not alone, or not permitted; the message says which"},
    {ServiceCode::UnknownClientType, "客户端类型错误", "the service has no such client type"},
    {ServiceCode::TokenClientMismatch, "票据和客户端类型不匹配",
     "the token was issued for another client type or another service"},
    {ServiceCode::TokenExpired, "票据过期", "the token has expired"},
    {ServiceCode::AnswerTooLarge, "应答数据过大",
     "the rows of the answer pass --max-answer (the client library has no text of its own for this code of "
     "the service's)"},
}};

} // namespace

int serviceCodeNumber(ServiceCode code)
{
    return static_cast<int>(code);
}

std::string serviceCodeText(ServiceCode code)
{
    for (const ServiceCodeEntry& entry : kCodeTexts) {
        if (entry.code == code)
            return entry.text;
    }
    // A code without a row ends here with an empty text, the same result as Ok, whose row holds an
    // empty text.
    return {};
}

// DatabaseError with "no such table: t" gives "数据库操作失败: no such table: t". The separator appears
// only when both parts exist, so Ok with a detail gives the detail alone.
std::string serviceMessage(ServiceCode code, const std::string& detail)
{
    std::string text = serviceCodeText(code);
    if (detail.empty())
        return text;
    if (text.empty())
        return detail;
    return text + ": " + detail;
}

std::vector<ServiceCodeEntry> serviceCodes()
{
    // Row order is the order callers see, so a new row belongs at the place of its number.
    return {kCodeTexts.begin(), kCodeTexts.end()};
}
