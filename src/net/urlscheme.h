#pragma once

#include <QString>

// The scheme of a URL text, read by RFC 3986: the one rule by which every
// operation of the library decides what protocol a caller's URL names.
namespace UrlScheme {

// The scheme a URL text begins with, in lower case: a letter, then letters,
// digits, "+", "-" or ".", up to the first ":". Empty when the text does not
// begin with one ("127.0.0.1:21/x", "//host/x", " ftp://x").
QString Of(const QString& url);

} // namespace UrlScheme
