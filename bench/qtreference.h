#pragma once

#include <QByteArray>
#include <QString>

// The floor under the library's HTTP cases: the same exchange written
// directly against Qt, a network access manager made for the one request,
// without the library's logging, timers, envelope or copy.
namespace QtReference {

// Returns the HTTP status (0 when none came); the body goes to answer.
int Post(const QString& url, const QByteArray& body, const QByteArray& token, QByteArray& answer);

} // namespace QtReference
