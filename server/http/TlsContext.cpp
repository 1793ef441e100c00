#include "TlsContext.h"

#include <QFile>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>

#include <openssl/ssl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace ssl = boost::asio::ssl;

namespace {

// TLS 1.2 only with forward secrecy and authenticated encryption (ECDHE with AES-GCM or
// ChaCha20-Poly1305); TLS 1.3 keeps OpenSSL's own suites, which are all of that kind.
constexpr char Tls12Ciphers[] = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// A certificate chain or a key is a few kilobytes; nothing sensible comes near this.
constexpr qint64 MaxFileBytes = 1024 * 1024;

QString failure(const char *what, const QString &file, const boost::system::error_code &ec)
{
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(what), file, QString::fromStdString(ec.message()));
}

// The whole of a regular file, read once. The reload runs on the thread that handles signals, so
// nothing here may wait: a FIFO or a device put in the file's place is refused, never read.
std::optional<QByteArray> readRegularFile(const QString &name, QString *error)
{
    const auto refuse = [&](const QString &why) {
        *error = QStringLiteral("cannot read %1: %2").arg(name, why);
        return std::nullopt;
    };
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    struct FileCloser {
        int fd;
        ~FileCloser() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(status.st_mode))
        return refuse(QStringLiteral("not a regular file"));
    if (status.st_size > MaxFileBytes)
        return refuse(QStringLiteral("larger than %1 bytes").arg(MaxFileBytes));
    QByteArray contents;
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return refuse(QString::fromLocal8Bit(std::strerror(errno)));
        if (got == 0)
            return contents;
        contents.append(chunk, got);
        if (contents.size() > MaxFileBytes) // it grew while being read
            return refuse(QStringLiteral("larger than %1 bytes").arg(MaxFileBytes));
    }
}

} // namespace

std::shared_ptr<ssl::context> TlsContext::load(const QString &certificateFile, const QString &keyFile,
                                               QString *error)
{
    // Read here rather than by OpenSSL, whose words for a file it cannot open say nothing of the
    // file, and which would block on a FIFO.
    const std::optional<QByteArray> certificate = readRegularFile(certificateFile, error);
    if (!certificate)
        return nullptr;
    const std::optional<QByteArray> key = readRegularFile(keyFile, error);
    if (!key)
        return nullptr;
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
    context->use_certificate_chain(boost::asio::buffer(certificate->constData(), size_t(certificate->size())),
                                   ec);
    if (ec) {
        *error = failure("cannot read the certificate", certificateFile, ec);
        return nullptr;
    }
    context->use_private_key(boost::asio::buffer(key->constData(), size_t(key->size())), ssl::context::pem,
                             ec);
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
