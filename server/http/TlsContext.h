#pragma once

#include <QString>

#include <memory>

namespace boost::asio::ssl {
class context;
}

// What the server's side of a TLS connection is made of: its certificate (with the chain that
// leads to the authority), its key, and the protocol versions and ciphers it accepts.
class TlsContext {
public:
    // Reads the PEM files; none, with the reason, when they cannot serve together.
    static std::shared_ptr<boost::asio::ssl::context> load(const QString &certificateFile,
                                                           const QString &keyFile, QString *error);
};
