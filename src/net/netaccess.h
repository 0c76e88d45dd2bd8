#pragma once

#include "net/answerbuffer.h"
#include "net/publicdef.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class QWidget;

// One synchronous HTTP exchange on the calling thread, through libcurl.
// Each call owns its handle, connection, event loop and timers; nothing is
// kept between calls.
//
// true: the reply finished (whatever its error and status) and the record
// holds the outcome. false: nothing was sent (blank URL) or the timeout
// fired; the failure is in the last-error record and the record unchanged.
// A request that cannot be sent safely (control characters in the URL or
// the token) or cannot be waited for (no Qt application object) finishes
// at once, unsent, as a transport failure with the code in nError.
//
// bodyLimit: the most answer bytes the caller can use, counted as the reply
// delivers them (inflated, when the answer came compressed). A longer answer
// is cancelled as soon as it passes the limit: the call returns true with
// bBodyOverLimit set and nothing in baBody. Memory for the answer that
// cannot be had ends the reply too, and the call throws std::bad_alloc once
// out of the event loop. A POST or PUT goes out once at most: a connection
// that ends before the answer starts fails the call instead of sending the
// request again; only a request the service refused with an authentication
// challenge goes once more, answering it with the URL's credentials.
//
// The first event ends the call (Exchange::Ending): a timeout that fired
// first is a timeout whatever arrives later, while host code run inside the
// wait holds it; an answer that finished first is the answer. A call that
// gives up (timeout, limit, memory, host quit) closes its own connection
// and touches no other of the process.
namespace NetAccess {

//
// receiveInto: the buffer the caller will copy the body to, zero where the
// body will lie. A large body may be received there at once instead of
// being held and copied; the record then refers to those bytes, and they
// are zero again unless MoveBodyInto delivers them (net/answerbuffer.h).
// Host code that runs inside the wait may see them arrive: a caller whose
// host must not see a partly written buffer (the progress callback) passes
// none.
bool Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QByteArray& body,
            const QString& token, int timeout, bool holdBackUserInput,
            qint64 bodyLimit = AnswerLimit::kWithoutBuffer, CallerBuffer receiveInto = {});

// Sends the object in compact JSON; an empty object sends no body.
bool Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QJsonObject& body,
            const QString& token, int timeout, bool holdBackUserInput,
            qint64 bodyLimit = AnswerLimit::kWithoutBuffer);

// As the byte variant, always holding user input back; after two whole
// seconds of waiting calls callback(widget) once, when callback is set.
bool Access(stNAMReply& reply, NetAccessMode mode, const QString& url, const QByteArray& body,
            const QString& token, int timeout, QWidget* widget, void (*callback)(QWidget*),
            qint64 bodyLimit = AnswerLimit::kWithoutBuffer);

} // namespace NetAccess
