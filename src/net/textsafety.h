#pragma once

#include <QString>

// Rules for outside text that reaches a log line, a request header, a URL or
// an FTP command.
namespace TextSafety {

// The text with the password part of every "scheme://user:password@" it
// contains removed ("scheme://user@"); everything else as passed. Used on
// URLs and on error texts of the network layers, which quote whole URLs.
QString RemoveUrlPassword(const QString& text);

// True when the text holds a C0 control character (CR and LF among them) or
// DEL: such text could end a request line, a header or an FTP command and
// start another.
bool HasControlCharacter(const QString& text);
bool HasControlCharacter(const QByteArray& bytes);

} // namespace TextSafety
