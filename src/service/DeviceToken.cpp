/*
 * Keeps one random token per user in a local file and decides which addresses may receive it.
 * DeviceToken() loads it once per run through DeviceTokenIn(), which reuses a well-formed file or
 * writes a new one. IsServiceAddress() compares an address with the configured service.
 */
#include "DeviceToken.h"

#include "state/AppState.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <array>
#include <cstdio>

namespace PublicFunc {
namespace {

// Upper-case digits are refused too, as toHex() writes lower case.
bool isToken(const QByteArray &text)
{
    if (text.size() != 32)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

QByteArray newToken()
{
    std::array<quint32, 4> bits{};
    QRandomGenerator::system()->generate(bits.begin(), bits.end());
    return QByteArray(reinterpret_cast<const char *>(bits.data()), sizeof bits).toHex();
}

} // namespace

QByteArray DeviceTokenIn(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("device-token"));
    {
        // Closed before a new one replaces it: Windows replaces no file that is open.
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly)) {
            // Reading 64 bytes leaves room for the line end, which trimmed() removes, and bounds
            // the read of an oversized file.
            const QByteArray token = existing.read(64).trimmed();
            if (isToken(token))
                return token;
        }
    }
    const QByteArray token = newToken();
    QSaveFile file(path);
    // The order matters: the folder must exist before the file opens, and the permissions are set
    // before commit() puts the file in place. A failure at any step still returns the new token.
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(token + '\n') < 0
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !file.commit())
        std::fprintf(stderr, "Pravolo: cannot keep the device token in %s: this run uses one of its own\n",
                     qPrintable(path));
    return token;
}

bool IsServiceAddress(const QUrl &address)
{
    const QUrl service(AppState.DomainUrl);
    return service.isValid() && !service.host().isEmpty()
           && address.scheme().compare(service.scheme(), Qt::CaseInsensitive) == 0
           && address.host().compare(service.host(), Qt::CaseInsensitive) == 0
           && address.port(address.scheme() == u"https" ? 443 : 80)
                  == service.port(service.scheme() == u"https" ? 443 : 80);
}

QByteArray DeviceToken()
{
    static const QByteArray token =
        DeviceTokenIn(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    return token;
}

} // namespace PublicFunc
