#pragma once

#include <QString>

// The library writes each data operation's answer to Qt's debug output
// (category dovEdIdeZerOrurovazo.answer). dbtool prints answers itself, so
// it keeps the start of that copy, to show the service's own message beside
// a service code, and lets it through to standard error only when the
// logging rules ask for it (QT_LOGGING_RULES).
namespace AnswerCopy {

// Before the first library call, after the logging rules are set.
void install();

// The "message" of the answer last seen when it is a JSON object whose
// "code" is code; empty otherwise.
QString serviceMessage(int code);

} // namespace AnswerCopy
