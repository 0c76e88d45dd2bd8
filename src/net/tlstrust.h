#pragma once

#include <QByteArray>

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

// The extra certificates as one PEM text (for libcurl's CA blob, which
// takes the place of libcurl's default bundle file but not of its default
// CA folder); empty when the environment names none.
const QByteArray& ExtraCaPem();

} // namespace TlsTrust
