#pragma once

#include <QString>
#include <QStringList>

class QUrl;

// Rules for outside text that reaches a log line, a request header, a URL or
// an FTP command.
namespace TextSafety {

// The one rule for a URL that is shown (a log line, an error text): the
// text with the password part of every "scheme://user:password@" it holds
// removed ("scheme://user@"), everything else as passed. The authority runs
// to the first "/", "?" or "#", whatever lies between (blanks, control
// characters, ":", "@", non-ASCII text), and the password from the first ":"
// of its user information to its last "@": wider than what Qt or libcurl
// read as the password, never narrower. Also used on error texts of the
// network layers, which quote whole URLs.
QString RemoveUrlPassword(const QString& text);

// A URL as an error text of the library quotes it: Qt's form of the URL as
// parsed, without its password; but where Qt read the authority otherwise
// than it is written (a password holding a raw "/", "?" or "#", which Qt
// takes for the end of the authority), Qt's form would quote pieces of the
// password as path or query: then the URL as written, without its password.
QString ShownUrl(const QUrl& parsed, const QString& written);

// The passwords one call knows, in every form in which a text may quote
// them: as written, percent-decoded, percent-encoded, and as Qt shows a
// URL's password (decoded in its error texts, encoded in toString()). For
// free texts (errors of Qt, libcurl or the server) that may quote a
// password outside the shape of a URL, or in a URL decoded beyond
// recognition ("ftp://user:pa ss@host/" for "pa%20ss").
class PasswordMask
{
public:
    // A password as the caller gave it.
    void AddPassword(const QString& password);
    // The password in the user information of a URL text, as written and as
    // Qt parses it.
    void AddUrl(const QString& url);

    // The text with every known form replaced by kPasswordMask, then
    // RemoveUrlPassword's rule.
    QString Apply(const QString& text) const;

private:
    QStringList m_forms;
};

inline constexpr const char* kPasswordMask = "******";

// True when the text holds a C0 control character (CR and LF among them) or
// DEL: such text could end a request line, a header or an FTP command and
// start another.
bool HasControlCharacter(const QString& text);
bool HasControlCharacter(const QByteArray& bytes);

} // namespace TextSafety
