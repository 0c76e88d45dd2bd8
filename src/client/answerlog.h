#pragma once

#include <QString>

namespace AnswerLog {

// The login answer as it may be logged: every value of a "token" member, at
// any depth, and every other occurrence of such a value, replaced by
// kTokenMask. An answer without a "token" member comes back unchanged; one
// that is not JSON has anything shaped like a token member masked.
QString MaskTokens(const QString& answer);

inline constexpr const char* kTokenMask = "******";

} // namespace AnswerLog
