#pragma once

#include <cstddef>

// How much one request may make the service hold: the defaults and bounds
// of the settings --sqlite-max-length and --max-answer.
namespace ServiceLimits {

// SQLITE_LIMIT_LENGTH of every connection: the longest text, BLOB or row
// SQLite makes or takes. Half the answer limit, so that one value at this
// limit (text, or a BLOB as base64, 4/3 of its bytes) still fits in an
// answer; eight times the default request body, so that any value a client
// sends in one request fits with room to grow.
constexpr int kDefaultSqliteMaxLength = 8 * 1024 * 1024;
// The limit holds for the schema's text too: below this hardly any schema
// loads (the demo's does). A database whose schema does not load under the
// limit is refused at start.
constexpr int kLeastSqliteMaxLength = 1024;
// SQLite's own largest (SQLITE_MAX_LENGTH); higher asks would be cut silently.
constexpr int kMostSqliteMaxLength = 1000000000;

// The rows gathered for one answer, counted as the answer writes them (the
// JSON text of its "rows" arrays). Far beyond the demos and tests, while a
// few answers at the limit at once still fit in a developer's memory.
constexpr size_t kDefaultMaxAnswerBytes = 16 * 1024 * 1024;

} // namespace ServiceLimits
