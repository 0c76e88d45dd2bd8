/*
 * Sets which CAs a libcurl transfer trusts and records what OpenSSL finds wrong with the peer's
 * certificate, to be told later in Qt's words. ApplyTo runs before the transfer; libcurl then
 * calls onContext, which ties this object to the SSL_CTX, and OpenSSL calls onVerify during the
 * handshake, which fills m_chain and m_problems. Reasons turns both into texts once the handshake
 * is over.
 */
#include "net/tlspeer.h"

#include "net/tlstrust.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace {

// Where each SSL_CTX of the library's transfers keeps its TlsPeer.
int peerIndex()
{
    // One index serves the whole process: onContext stores under it and onVerify looks up under
    // it, so a fresh index on each call would lose the peer.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Qt's reading of OpenSSL's verification codes (QSslSocket's backend).
QSslError::SslError qtError(int code)
{
    // The result only picks the wording of a reason; a code without a case of its own still gives
    // a reason, the unspecified one.
    switch (code) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        return QSslError::UnableToGetIssuerCertificate;
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        return QSslError::UnableToDecryptCertificateSignature;
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return QSslError::UnableToDecodeIssuerPublicKey;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return QSslError::CertificateSignatureFailed;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QSslError::CertificateNotYetValid;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QSslError::CertificateExpired;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        return QSslError::InvalidNotBeforeField;
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return QSslError::InvalidNotAfterField;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return QSslError::SelfSignedCertificate;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return QSslError::SelfSignedCertificateInChain;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return QSslError::UnableToGetLocalIssuerCertificate;
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QSslError::UnableToVerifyFirstCertificate;
    case X509_V_ERR_CERT_REVOKED:
        return QSslError::CertificateRevoked;
    case X509_V_ERR_INVALID_CA:
        return QSslError::InvalidCaCertificate;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        return QSslError::PathLengthExceeded;
    case X509_V_ERR_INVALID_PURPOSE:
        return QSslError::InvalidPurpose;
    case X509_V_ERR_CERT_UNTRUSTED:
        return QSslError::CertificateUntrusted;
    case X509_V_ERR_CERT_REJECTED:
        return QSslError::CertificateRejected;
    default:
        return QSslError::UnspecifiedError;
    }
}

QByteArray pemOf(const QList<QSslCertificate>& certificates)
{
    QByteArray pem;
    for (const QSslCertificate& certificate : certificates)
        pem += certificate.toPem();
    return pem;
}

} // namespace

void TlsPeer::ApplyTo(CURL* handle)
{
    // An empty list is Qt's "the system store, loaded on demand"; a list
    // the host set is all its requests trust.
    const QList<QSslCertificate> hostAuthorities = QSslConfiguration::defaultConfiguration().caCertificates();
    if (!hostAuthorities.isEmpty()) {
        m_blob = pemOf(hostAuthorities) + TlsTrust::ExtraCaPem();
        // The blob replaces libcurl's default CA file but not its folder, whose CAs would
        // otherwise stay trusted beside the host's list.
        curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    } else {
        m_blob = TlsTrust::CurlDefaultCaBlob(handle);
    }
    if (!m_blob.isEmpty()) {
        // With CURL_BLOB_NOCOPY libcurl keeps reading m_blob's own bytes, so m_blob must not
        // change or go away before the transfer ends. An empty m_blob sets nothing and leaves
        // libcurl's defaults.
        curl_blob pem{m_blob.data(), static_cast<size_t>(m_blob.size()), CURL_BLOB_NOCOPY};
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &pem);
    }
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &TlsPeer::onContext);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this);
}

CURLcode TlsPeer::onContext(CURL*, void* context, void* peer)
{
    SSL_CTX* const ssl = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_ex_data(ssl, peerIndex(), peer);
    // Every problem is noted and the check goes on, as Qt's own callback
    // does; libcurl refuses the peer afterwards from the verification's
    // result.
    SSL_CTX_set_verify(ssl, SSL_CTX_get_verify_mode(ssl), &TlsPeer::onVerify);
    return CURLE_OK;
}

int TlsPeer::onVerify(int preverified, X509_STORE_CTX* store)
{
    // The callback gets no user pointer, so the peer is reached from the store through the
    // connection to its SSL_CTX.
    SSL* const ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    TlsPeer* const peer = ssl ? static_cast<TlsPeer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), peerIndex())) : nullptr;
    if (!peer)
        return preverified;
    // No exception may unwind through OpenSSL's C code. If noting fails, OpenSSL's own verdict
    // stands.
    try {
        peer->noteChain(store);
        if (!preverified)
            peer->m_problems.append({X509_STORE_CTX_get_error(store), X509_STORE_CTX_get_error_depth(store)});
    } catch (...) {
        return preverified;
    }
    return 1;
}

void TlsPeer::noteChain(X509_STORE_CTX* store)
{
    // OpenSSL calls back several times in one verification; the first call copies the chain.
    if (!m_chain.isEmpty())
        return;
    const STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);
    const int count = sent ? sk_X509_num(sent) : 0;
    for (int i = 0; i < count; ++i) {
        X509* const certificate = sk_X509_value(sent, i);
        // The first i2d_X509 call only measures. The second writes and moves its pointer on, hence
        // the separate out.
        const int size = i2d_X509(certificate, nullptr);
        if (size <= 0)
            continue;
        QByteArray der(size, Qt::Uninitialized);
        unsigned char* out = reinterpret_cast<unsigned char*>(der.data());
        i2d_X509(certificate, &out);
        m_chain.append(der);
    }
}

QStringList TlsPeer::Reasons(const QString& hostName) const
{
    QStringList reasons;
    if (m_chain.isEmpty())
        return reasons;
    QList<QSslCertificate> chain;
    for (const QByteArray& der : m_chain)
        chain.append(QSslCertificate(der, QSsl::Der));
    // Only the host-name result is taken from this check, as the rest comes from the handshake: an
    // expired certificate for another host gives the mismatch first, then the expiry from
    // m_problems.
    for (const QSslError& error : QSslCertificate::verify({chain.first()}, hostName)) {
        if (error.error() == QSslError::HostNameMismatch)
            reasons.append(QSslError(QSslError::HostNameMismatch, chain.first()).errorString());
    }
    // value() gives a null certificate for a depth past the list, such as depth 1 when one
    // certificate was sent.
    for (const Problem& problem : m_problems)
        reasons.append(QSslError(qtError(problem.code), chain.value(problem.depth)).errorString());
    return reasons;
}
