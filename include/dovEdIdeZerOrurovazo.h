/*
 * dovEdIdeZerOrurovazo - client of a remote HTTP/JSON database service,
 * with HTTP file download, FTP upload and delete, and pinyin initials.
 *
 * Every function is synchronous. Text arguments are zero-terminated UTF-8
 * strings; a null pointer reads as an empty string. Results are copied into
 * buffers that the caller owns, without a terminating zero byte: pass zero-
 * filled buffers if you want zero-terminated text.
 *
 * Qt hosts and hosts without Qt. A Qt host (one that created its
 * QCoreApplication or QApplication before its first call) has every function
 * run on the calling thread, which must be the application object's, waiting
 * in a local event loop there. Changed: the library, first made for Qt
 * hosts, now also serves hosts without Qt. In a process without a Qt
 * application object (a C, Go or Rust program, a Python ctypes script) the
 * functions that need Qt (all but DBGetLastError, DBGetLastErrorEx, the
 * DoCurl... functions, DoWord2Pyjc and DoGetResultText, which run on the
 * calling thread) run on one Qt thread of the library's own, with an
 * application object of its own, started by the first such call and kept
 * for the process, while the calling thread blocks. Results, texts and log lines are a Qt host's; the
 * log library ZarAvo.so is looked for beside the executable either way. Once
 * that thread exists the library stays loaded until the process ends
 * (dlclose leaves it in place). The library's application object sets the
 * process's LC_CTYPE from the environment, as any Qt application does; the
 * other locale categories stay the host's. The library's thread runs Qt's
 * own event dispatcher, not GLib's, so a host that runs GLib's default main
 * context (a GTK program) keeps its GLib sources on its own thread.
 *
 * -8 (DOVED_NO_APPLICATION) remains only where the library cannot help
 * itself, recorded with a text that says which: the host created its own
 * application object after the library had made one (create it before the
 * first call); the process runs the other Qt major (this build of Qt 5 in a
 * Qt 6 process, or the reverse: the text names the package to use); the
 * caller is a child made by fork() after the library's thread started in
 * its parent (that thread is not in the child); or the library's thread
 * could not be started.
 *
 * Log library. The first DBInit loads the file that the environment
 * variable ZARAVO_LIBRARY names, or, when it is unset or empty, ZarAvo.so
 * from the folder of the executable's real path (where a link leads). The
 * variable serves a host whose program lies elsewhere: a Python script in a
 * venv, whose bin/python is a link to the system's interpreter, sets
 * ZARAVO_LIBRARY=$VIRTUAL_ENV/bin/ZarAvo.so (a relative path is taken from
 * the current folder). A named file that is missing or does not load means
 * no log, without trying the executable's folder instead, and every
 * function works the same. Lines go to $ZARAVO_LOG_DIR/DuVidEruZazuzariz.log,
 * or into logs beside the file loaded. A set-user-ID or set-group-ID host
 * ignores both variables.
 *
 * Result codes: the enumeration DovedResult below (its names are for the
 * host's code; the functions return int). The numbers never change meaning.
 * DoGetResultText names any code in English for a person to read;
 * DBGetLastErrorReason names the recorded failure by the reason it was
 * recorded for, where one code has several (-2, -3, -4, -8, and 1).
 *
 * Answer debug output. The data operations (DBDoInterface,
 * DBDoInterfaceEx, DBDoProgressInterface) write every answer they receive,
 * rows included, and a refused one with the service's own message, to Qt's
 * debug output under the logging category "dovEdIdeZerOrurovazo.answer".
 * It is on by default; where the host installs no Qt message handler (every
 * host without Qt, and a Qt host that leaves Qt's default) it goes to
 * standard error. To switch it off, set QT_LOGGING_RULES to
 * "dovEdIdeZerOrurovazo.answer.debug=false" in the environment before the
 * first call (setenv in a C host, os.environ in Python), or in a Qt host
 * call QLoggingCategory::setFilterRules with the same rule. The log library
 * ZarAvo.so gets none of it.
 *
 * Answers are bounded. A call holds at most its buffer's size plus 64 KiB of
 * an answer (1 MiB for the DBInit probe and the HEAD of DoGetHttpFileSize),
 * counted after inflating a gzip or deflate answer; a longer answer is
 * cancelled as it arrives (or at its head, when its Content-Length says
 * so) and the call fails as one whose answer does not fit (-3, the
 * function's too-small text; where that text gives the answer's length it
 * says "超过<limit>").
 *
 * At most once. A request with a body (the login and the DBDo... data
 * operations) reaches the service at most once per call: when the
 * connection ends before the answer starts the call fails (205) instead of
 * sending it again. Any failure after sending (a transport code, -3, -5,
 * -101..-103) means the service may have carried the operation out: do not
 * simply repeat an insert. The one exception is no repeat: a request the
 * service refused with an HTTP authentication challenge (401) was not
 * carried out, and goes once more with the credentials of the address.
 *
 * HTTP authentication. Credentials in an address or HTTP URL,
 * "http://user:password@host/" (percent-encode ":", "@" and "/" inside
 * them), answer the service's 401 challenge once: Basic and Digest (MD5).
 * Without credentials, with refused ones, or for a scheme the network layer
 * does not answer, the call fails with 204 (AuthenticationRequiredError;
 * the HTTP file functions log it). Passwords are never logged.
 *
 * Framing. An answer whose Content-Length headers differ, or hold anything
 * but one number in digits, cannot tell where it ends: every function that
 * reads an answer fails with 399 (ProtocolFailure; logged only by the HTTP
 * file functions), its buffer untouched.
 *
 * Timeouts. The first event ends a call: a timeout that fired first is -5
 * even when the answer arrives afterwards, while host code started inside
 * the wait still holds it; an answer that came first is the result. A call
 * returns at its timeout (SetHttpTimeOut; 10000 ms for the HTTP file
 * functions) whatever the peer sends, an answer head that never ends
 * included, and nothing of it runs on afterwards: a call that gives up
 * resets the connections it opened. A connection that other code of the
 * host opens to the same address and port while the call waits is taken
 * for the call's own.
 *
 * Threads. A Qt host calls from one thread at a time, the thread of the
 * application object. A host without Qt may call from any of its threads:
 * their calls run one after another on the library's thread. A host that
 * calls from two threads at once corrupts nothing and each call gets its
 * own result, but the last-error record then holds whichever failure was
 * recorded last (always a code with its own text).
 */
#ifndef DOVEDIDEZERORUROVAZO_H
#define DOVEDIDEZERORUROVAZO_H

#ifdef __cplusplus
class QWidget;
#define DOVED_BEGIN_DECL extern "C" {
#define DOVED_END_DECL }
#else
#include <stdbool.h>
typedef struct QWidget QWidget; /* opaque: the library only passes it on */
#define DOVED_BEGIN_DECL
#define DOVED_END_DECL
#endif

#if defined(__GNUC__)
#define DOVED_API __attribute__((visibility("default")))
#else
#define DOVED_API
#endif

DOVED_BEGIN_DECL

/* Every result code of the service functions (DB...), and the codes that the
   other functions record. "Recorded": the last-error record holds the code
   and a text afterwards (DBGetLastError). Besides these, a service function
   returns Qt's network error code (QNetworkReply::NetworkError, 1..499) or
   the service's own non-zero "code" (1001..1016 and others), both recorded. */
enum DovedResult {
    DOVED_OK = 0,                   /* success; nothing recorded */
    DOVED_NOT_INITIALISED = -1,     /* DBInit has not run; nothing recorded */
    DOVED_MISSING_ARGUMENT = -2,    /* a required argument is missing or blank; recorded */
    DOVED_NOT_HTTP_URL = -2,        /* the same number from the HTTP file functions: the URL is not an
                                       http or https URL; recorded */
    DOVED_BUFFER_TOO_SMALL = -3,    /* buffer null, under 16 bytes, or too small for the result
                                       (also an answer cancelled past its limit); recorded */
    DOVED_NO_ADDRESS = -4,          /* blank service address, or no address accepted yet; recorded */
    DOVED_TIMEOUT = -5,             /* no answer within the timeout; recorded */
    DOVED_HTTP_STATUS_NOT_OK = -6,  /* HTTP status other than 200 without a network error; recorded */
    DOVED_UNSAFE_TEXT = -7,         /* a control character in the URL or token: not sent; recorded */
    DOVED_NO_APPLICATION = -8,      /* no Qt application object can serve the call (a host application
                                       made too late, a child of fork()): not sent; recorded */
    DOVED_QT_MAJOR_MISMATCH = -8,   /* the same number when the process runs the other Qt major than the
                                       library's build: not sent; recorded */
    DOVED_OUT_OF_MEMORY = -9,       /* memory for the call could not be had; recorded by every function,
                                       which returns its own failure result */
    DOVED_INTERNAL_ERROR = -10,     /* any other exception inside the call; handled as -9 */
    DOVED_ANSWER_NOT_JSON = -101,   /* the answer is not a JSON document; recorded */
    DOVED_ANSWER_WITHOUT_CODE = -102, /* the answer is an object without "code"; recorded */
    DOVED_ANSWER_NOT_OBJECT = -103, /* the answer is JSON but not an object; recorded */
    DOVED_LOGIN_WITHOUT_TOKEN = 1,  /* DBLogin: code 0 and no token; nothing recorded */
    DOVED_NOT_SENT_AGAIN = 205      /* the connection ended before an answer and the request was not
                                       sent again (the service may have run it); recorded */
};

/* Called once, with the host's widget, when a DBDoProgressInterface call has
   waited two seconds. Runs on the calling thread inside the wait (in a host
   without Qt: called by the waiting thread itself). */
typedef void (*DBProgressCallback)(QWidget* widget);

/* ---- Initialisation and settings ---- */

/* First call: loads the log library when present (ZarAvo.so from the
   application directory, or the file that ZARAVO_LIBRARY names) and
   creates the client. Every call then probes "<address>/getserverlist"
   and stores the address when the probe answers HTTP 200.
   0 accepted, 1 rejected (see DBGetLastError), -1 no client. */
DOVED_API int DBInit(const char* address);

/* Request timeout in milliseconds for the service functions (10000 at
   start; 0 or less waits without limit). 1 when the stored value is
   non-zero, 0 when it is 0, -1 before DBInit. */
DOVED_API int SetHttpTimeOut(int msec);

/* ---- Service functions (need DBInit) ----
   Each returns -1 before DBInit (nothing recorded) and otherwise records
   every failure (DBGetLastError), except DBLogin's 1. Buffer rule: a result
   of n bytes is copied only into a buffer of more than n bytes (a buffer of
   exactly n is too small: -3), with no terminating zero, and the buffer is
   left untouched on every failure. Guards: size at least 16 (DBGetServerInfo:
   more than 0). A failure after the request went out (a network error code,
   -3, -5, -6, -101..-103, 205) may follow an operation the service carried
   out. */

/* Logs in for a token: POST <address><serviceId>/<clientType>/login with
   {"clientIp": clientIp or "127.0.0.1"}. On success the token's bytes and
   one zero byte are copied into buffer (the bytes must be fewer than size).
   1: the answer has code 0 and no token (nothing recorded, logged only). */
DOVED_API int DBLogin(const char* clientIp, const char* serviceId,
                      const char* clientType, char* buffer, int size);

/* GET <address>getserverlist; the answer's bytes, as received, into buffer. */
DOVED_API int DBGetServerList(char* buffer, int size);

/* GET <address><serviceId>/info with the "Token" header (none for an empty
   token); the answer's bytes into buffer. Empty texts are allowed; -2 for a
   null pointer or a size of 0 or less. */
DOVED_API int DBGetServerInfo(const char* serviceId, const char* token,
                              char* buffer, int size);

/* GET <address><serviceId>/getchannels; the answer's bytes into buffer. */
DOVED_API int DBGetChannelList(const char* serviceId, char* buffer, int size);

/* GET <address><serviceId>/info/ with the "Token" header; the answer's bytes
   into buffer. A blank service id or token is -2 even before DBInit. */
DOVED_API int DoGetDBInfo(const char* serviceId, const char* token,
                          char* buffer, int size);

/* Database operation: POST <address><serviceId>/<clientType>/<kind path>
   with body as the request body and the "Token" header. kind: 1 Select,
   2 Update, 3 Delete, 4 Insert, 5 Procedure, 6 Batch, 7 BatchTransaction,
   any other value Select. Success is code 0 in the answer, which is then
   copied whole, byte for byte, into buffer (-3 when it does not fit: the
   service has carried the operation out; do not repeat an insert). User
   input events are held back while the call waits. The request reaches the
   service at most once (see "At most once" above). */
DOVED_API int DBDoInterface(const char* serviceId, const char* clientType,
                            const char* token, int kind, const char* body,
                            char* buffer, int size);

/* As DBDoInterface; user input is processed during the wait when
   holdBackUserInput is false. */
DOVED_API int DBDoInterfaceEx(const char* serviceId, const char* clientType,
                              const char* token, int kind, const char* body,
                              char* buffer, int size, bool holdBackUserInput);

/* As DBDoInterface; after two seconds of waiting, callback(widget) is called
   once (when callback is not null). */
DOVED_API int DBDoProgressInterface(const char* serviceId,
                                    const char* clientType, const char* token,
                                    int kind, const char* body, char* buffer,
                                    int size, QWidget* widget,
                                    DBProgressCallback callback);

/* ---- Last error (work without DBInit; reading never changes it) ---- */

/* Copies the text of the last recorded failure (UTF-8, no terminating zero;
   a buffer of exactly its length is enough) and writes its code.
   0 copied, 1 nothing copied (no failure yet, null pointer, buffer small). */
DOVED_API int DBGetLastError(char* buffer, int size, int* code);

/* As DBGetLastError; returns the code when the text was copied, else 0. */
DOVED_API int DBGetLastErrorEx(char* buffer, int size);

/* The English reading of the last recorded failure: the name of its code
   for the reason it was recorded and a short sentence, in the form of
   DoGetResultText ("DOVED_NOT_HTTP_URL: the URL is not an http or https
   URL ..."). Where DoGetResultText names every reason one code stands for,
   this names the one that holds: -2 from an HTTP file function is
   DOVED_NOT_HTTP_URL, -8 for the other Qt major DOVED_QT_MAJOR_MISMATCH, a
   recorded 1 Qt's ConnectionRefusedError (DBLogin's 1 is never recorded),
   and a service's code says whether the library knows its meaning. "no
   failure recorded" while DBGetLastError has nothing to copy. Static text,
   never null, never freed; reading it changes nothing and logs nothing.
   Needs neither DBInit nor an application object; any thread may call it,
   and gets the reading of whichever failure was recorded last. */
DOVED_API const char* DBGetLastErrorReason(void);

/* ---- HTTP files (no DBInit needed; 10000 ms timeout) ----
   The URL must begin with "http" (any case). Recorded: -2 not an http URL
   (DOVED_NOT_HTTP_URL), -3 (content) buffer null, under 16 bytes or too
   small, -5, -7, -8, -9. A network error or a status other than 200 is only
   logged (the record keeps what it held). 0 is also the result of an empty
   file. */

/* Content-Length of a HEAD answer: the length DoGetHttpFileContent would
   deliver. 0 on failure, without the header, or for a resource sent gzip-
   or deflate-encoded (it arrives inflated, of a length not known before). */
DOVED_API long long DoGetHttpFileSize(const char* url);

/* GET body into buffer (it must be strictly shorter than size); returns the
   number of bytes copied, 0 on failure. */
DOVED_API long long DoGetHttpFileContent(const char* url, char* buffer,
                                         int size);

/* ---- FTP through libcurl (no DBInit needed; 30 s limit) ----
   0 success, 1 failure; failures are only logged (-9 alone is recorded).
   Only ftp:// and ftps:// URLs (any case); any other
   scheme is refused before a connection is made or a file opened. Remote
   names go out as GBK. Empty user or password: anonymous login. Missing
   remote directories are created on upload. A local file that changes size
   during the upload fails. */
DOVED_API int DoCurlUploadFtpFileContent(const char* user,
                                         const char* password,
                                         const char* data, int length,
                                         const char* url);
DOVED_API int DoCurlUploadFtpFile(const char* user, const char* password,
                                  const char* localPath, const char* url);
DOVED_API int DoCurlDeleteFtpFile(const char* user, const char* password,
                                  const char* url);

/* ---- FTP through Qt's network access manager (no time limit) ----
   0 success, 1 failure; failures are only logged (-8 and -9 alone are
   recorded). Only ftp:// URLs (any case). Credentials travel in
   the URL. The file upload streams the file (any size); a file that changes
   size during the upload fails. */
DOVED_API int DoUploadFtpFileContent(const char* data, int length,
                                     const char* url);
DOVED_API int DoUploadFtpFile(const char* localPath, const char* url);

/* ---- Pinyin initials ----
   Every character U+4E00..U+9FA5 becomes its uppercase pinyin initial.
   size must be at least 9 and the UTF-8 result strictly shorter than size
   (no terminating zero). 0 success, 1 failure, only logged (-9 alone is
   recorded). Needs neither DBInit nor an application object: runs on the
   calling thread in every host. */
DOVED_API int DoWord2Pyjc(const char* text, char* buffer, int size);

/* ---- Result names ---- */

/* A static English text for a result code: its name and a short sentence,
   "DOVED_TIMEOUT: no answer within the timeout". Names every DovedResult,
   Qt's network error codes ("QNetworkReply::HostNotFoundError: ...") and
   the service codes 1001..1016 ("service code 1005: ..."); any other code
   gets one fixed text beginning "unknown code". A code recorded for
   several reasons reads as all of them (1 as both DOVED_LOGIN_WITHOUT_TOKEN
   and Qt's ConnectionRefusedError); DBGetLastErrorReason gives the one of
   the recorded failure. Never null;
   the text is never freed or changed. Needs neither DBInit nor an
   application object, records and logs nothing, and may be called from
   any thread. The recorded text of a failure (DBGetLastError) is the
   library's own and stays as it is. */
DOVED_API const char* DoGetResultText(int code);

DOVED_END_DECL

#endif /* DOVEDIDEZERORUROVAZO_H */
