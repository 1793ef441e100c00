/*
 * Gives benchmarks their figures and a blocking way to talk to the service. While waiting for a
 * reply, createAccount runs a local event loop and BareClient::get pumps events between socket
 * reads, passing its growing buffer to takeResponse. Failures come back as false or empty bytes,
 * not as errors.
 */
#include "BenchSupport.h"

#include "HttpResponse.h"
#include "state/ParseReply.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <unistd.h>

#include <algorithm>
#include <fstream>

double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    // statm counts in pages: 2560 resident pages of 4096 bytes give 10 MB. An unreadable file
    // gives 0.
    return resident * double(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // An even count takes the upper middle, not a mean: 4 values give the third smallest.
    return values.empty() ? 0 : values[values.size() / 2];
}

QString valueOf(const QByteArray &reply, const char *key)
{
    return PublicFunc::ReplyValue(QString::fromUtf8(reply), QLatin1String(key)).value_or(QString());
}

bool createAccount(const QString &base, const QString &name)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("name"), name);
    form.addQueryItem(QStringLiteral("password"), QStringLiteral("motdepasse"));
    form.addQueryItem(QStringLiteral("confirm"), QStringLiteral("motdepasse"));
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(base + QStringLiteral("/newspage/1/index.html")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    QNetworkReply *reply = manager.post(request, form.toString(QUrl::FullyEncoded).toUtf8());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Success is judged by the page's text, not the HTTP status, so a failed request gives false.
    const bool created = QString::fromUtf8(reply->readAll()).contains(QStringLiteral("已创建"));
    delete reply;
    return created;
}

QByteArray BareClient::get(const QString &path)
{
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        m_socket.connectToHost(m_base.host(), quint16(m_base.port()));
        m_socket.waitForConnected(5000);
    }
    m_socket.write("GET " + path.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray buffer;
    for (;;) {
        if (const std::optional<QByteArray> body = takeResponse(buffer))
            return *body;
        // Restarted on each pass, so the 5 seconds limit each silence, not the whole reply.
        QElapsedTimer waited;
        waited.start();
        while (m_socket.bytesAvailable() == 0 && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (m_socket.bytesAvailable() == 0)
            return {};
        buffer += m_socket.readAll();
    }
}
