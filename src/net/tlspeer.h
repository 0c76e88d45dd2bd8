#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <curl/curl.h>

// The TLS side of one HTTPS exchange through libcurl: whom it trusts, as a
// Qt host's requests trust, and why a peer's certificate was refused, in
// Qt's words and Qt's order.
//
// Trust: libcurl's default store and the CAs that SSL_CERT_FILE and
// SSL_CERT_DIR name (TlsTrust). A Qt host whose default QSslConfiguration
// holds a CA list of its own trusts only that list (and the environment's
// CAs), as its own requests do.
//
// Reasons: the peer's chain and every problem OpenSSL found with it are
// noted during the handshake (all of them, as Qt notes them, not only the
// first); a refused handshake reads them as QSslError texts, after Qt's
// own host-name check.
class TlsPeer
{
public:
    TlsPeer() = default;
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    // Sets the handle's trust and the noting of the chain. The peer must
    // outlive the transfer.
    void ApplyTo(CURL* handle);

    // The reasons the peer's certificate was refused for hostName; empty
    // when nothing was noted.
    QStringList Reasons(const QString& hostName) const;

private:
    static CURLcode onContext(CURL* handle, void* context, void* peer);
    static int onVerify(int preverified, struct x509_store_ctx_st* store);
    void noteChain(struct x509_store_ctx_st* store);

    struct Problem
    {
        int code;
        int depth;
    };
    QByteArray m_blob;           // the CA list handed to libcurl, while it runs
    QList<QByteArray> m_chain;   // DER, the peer's certificate first
    QList<Problem> m_problems;
};
