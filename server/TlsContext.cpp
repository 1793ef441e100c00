#include "TlsContext.h"

#include <QFile>

#include <boost/asio/ssl/context.hpp>

#include <openssl/ssl.h>

namespace ssl = boost::asio::ssl;

namespace {

// TLS 1.2 only with forward secrecy and authenticated encryption (ECDHE with AES-GCM or
// ChaCha20-Poly1305); TLS 1.3 keeps OpenSSL's own suites, which are all of that kind.
constexpr char Tls12Ciphers[] = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

QString failure(const char *what, const QString &file, const boost::system::error_code &ec)
{
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(what), file, QString::fromStdString(ec.message()));
}

} // namespace

std::shared_ptr<ssl::context> TlsContext::load(const QString &certificateFile, const QString &keyFile,
                                               QString *error)
{
    // OpenSSL's own words for a file it cannot open say nothing of the file.
    for (const QString &name : {certificateFile, keyFile}) {
        if (QFile file(name); !file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(name, file.errorString());
            return nullptr;
        }
    }
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    SSL_CTX *native = context->native_handle();
    context->set_options(ssl::context::default_workarounds | ssl::context::no_compression
                         | ssl::context::single_dh_use);
    // Older versions carry known weaknesses, and every client of the service speaks 1.2 or later.
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1
        || SSL_CTX_set_cipher_list(native, Tls12Ciphers) != 1) {
        *error = QStringLiteral("cannot set up TLS");
        return nullptr;
    }
    boost::system::error_code ec;
    context->use_certificate_chain_file(certificateFile.toStdString(), ec);
    if (ec) {
        *error = failure("cannot read the certificate", certificateFile, ec);
        return nullptr;
    }
    context->use_private_key_file(keyFile.toStdString(), ssl::context::pem, ec);
    if (ec) {
        *error = failure("cannot read the key", keyFile, ec);
        return nullptr;
    }
    if (SSL_CTX_check_private_key(native) != 1) {
        *error =
            QStringLiteral("the key %1 does not belong to the certificate %2").arg(keyFile, certificateFile);
        return nullptr;
    }
    return context;
}
