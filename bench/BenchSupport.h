#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpSocket>
#include <QUrl>

#include <vector>

// What the client benchmarks share: the baseline client, accounts, and the figures.

// The process's resident memory in MB.
double residentMegabytes();
double median(std::vector<double> values);

// The value of a key in a reply of the service, or the empty text.
QString valueOf(const QByteArray &reply, const char *key);

// Creates an account (password "motdepasse") through the service's account page.
bool createAccount(const QString &base, const QString &name);

// One keep-alive connection that sends a GET and waits for its whole reply, nothing more: the
// least a client can do. It waits by running the events of this thread, so that a proxy in the
// same thread goes on.
class BareClient {
public:
    explicit BareClient(const QUrl &base) : m_base(base) {}
    QByteArray get(const QString &path);

private:
    QUrl m_base;
    QTcpSocket m_socket;
};
