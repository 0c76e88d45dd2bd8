#pragma once

#include <QByteArray>

#include <curl/curl.h>

class QNetworkRequest;

// CA certificates that a host names through the environment, trusted by the
// library's own requests on top of the system store, the way OpenSSL's
// tools read the same variables: SSL_CERT_FILE, a PEM bundle, and
// SSL_CERT_DIR, folders of PEM files separated by ":". The host's own TLS
// settings (Qt's default configuration, libcurl's defaults) stay as they
// are. Read once per process, on first use, from any thread; certificate
// checks stay on whatever the variables hold.
namespace TlsTrust {

// Gives the request a TLS configuration of its own: Qt's default one with
// the extra certificates beside the CAs it trusts. Leaves the request
// untouched when the environment names none.
void ApplyTo(QNetworkRequest& request);

// The extra certificates as one PEM text; empty when the environment names
// none.
const QByteArray& ExtraCaPem();

// libcurl's CA blob (CURLOPT_CAINFO_BLOB) that adds the extra certificates
// to libcurl's default trust, never puts them in its place. The blob takes
// the place of libcurl's default CA file, not of its default CA folder, so
// it holds: that file's certificates and the extra ones; with a folder and
// no file, the extra ones; with neither (or a file that cannot be read and
// no folder), the system store as Qt finds it and the extra ones, so that
// the system's CAs stay trusted on a libcurl that names none. defaultFile
// and defaultFolder are libcurl's compiled-in defaults, null for none or
// unknown. Empty when the environment names no extra CA.
QByteArray CurlCaBlob(const char* defaultFile, const char* defaultFolder);

// CurlCaBlob for libcurl's own defaults, as the handle tells them (libcurl
// 7.84.0 and later; null before), made once for the process. Empty when
// the environment names no extra CA.
const QByteArray& CurlDefaultCaBlob(CURL* handle);

} // namespace TlsTrust
