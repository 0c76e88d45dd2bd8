#pragma once

#include <QByteArray>
#include <QString>

class QLoggingCategory;

namespace AnswerLog {

// The login answer as it may be logged: every value of a "token" member, at
// any depth, and every other occurrence of such a value, replaced by
// kTokenMask. An answer without a "token" member comes back unchanged; one
// that is not JSON has anything shaped like a token member masked.
QString MaskTokens(const QString& answer);

inline constexpr const char* kTokenMask = "******";

// The longest login answer written to the log (masked); a longer one is
// named by its length only.
inline constexpr int kLoggedLoginAnswer = 1024 * 1024;
// The data operations' answers go to Qt's debug output in pieces of at
// most this many bytes, cut between characters.
inline constexpr int kDebugPiece = 1024 * 1024;

// The level-1 line of a login answer. Never throws: logging must not cost
// the host the call.
void WriteLoginAnswer(const QString& answer) noexcept;

// A data operation's answer, as text up to its first zero byte, to Qt's
// debug output under category, when that is enabled. In pieces, so that a
// huge answer never needs a second full copy; never throws.
void WriteDataAnswer(const QLoggingCategory& (*category)(), const QByteArray& answer) noexcept;

} // namespace AnswerLog
