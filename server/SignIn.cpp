#include "SignIn.h"

#include "Passwords.h"
#include "Stores.h"
#include "Texts.h"

#include <QDateTime>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace {

constexpr int SecretLength = 32;
constexpr qsizetype MaxVerified = 200000;
constexpr int MaxPasswordLength = 64;

// The first lock-out is a few refusal delays long, and doubles up to a minute's worth of them.
Throttle::Policy policyFor(int freeFailures, std::chrono::milliseconds refusalDelay)
{
    Throttle::Policy policy;
    policy.freeFailures = freeFailures;
    policy.firstLock = refusalDelay * 5;
    policy.longestLock = refusalDelay * 60;
    return policy;
}

} // namespace

SignIn::SignIn(Stores &stores, QByteArray secret, Settings settings)
    : m_stores(stores), m_secret(std::move(secret)), m_settings(settings),
      // A name is locked after a few failures; an address, shared by a class behind one
      // router, after more.
      m_names(policyFor(5, settings.refusalDelay)), m_addresses(policyFor(20, settings.refusalDelay)),
      m_decoy(Passwords::hash(QString::number(QRandomGenerator::system()->generate64()))),
      m_resetsSeen(QDateTime::currentMSecsSinceEpoch()), m_workers(settings.workers, &Stores::closeLocal),
      m_signUpWorkers(1, &Stores::closeLocal, WorkerPool::Lowest)
{}

SignIn::~SignIn() { waitForDone(); }

void SignIn::waitForDone()
{
    m_workers.waitForDone();
    m_signUpWorkers.waitForDone();
}

std::optional<QByteArray> SignIn::secretFromFile(const QString &path, QString *error)
{
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1").arg(path);
            return std::nullopt;
        }
        const QByteArray secret = file.readAll();
        if (secret.size() == SecretLength)
            return secret;
        *error = QStringLiteral("%1 is not a sign-in secret").arg(path);
        return std::nullopt;
    }
    QByteArray secret(SecretLength, Qt::Uninitialized);
    QRandomGenerator::system()->generate(secret.begin(), secret.end());
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(secret) != SecretLength || !file.flush()) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return std::nullopt;
    }
    return secret;
}

void SignIn::loadVerified()
{
    const QList<Store::Verified> tags = m_stores.local().verifiedTags();
    QWriteLocker lock(&m_lock);
    for (const Store::Verified &verified : tags)
        m_verified.insert(verified.tag, {verified.user, verified.address});
}

QByteArray SignIn::tagOf(const QString &nameKey, const QString &password) const
{
    return QMessageAuthenticationCode::hash(nameKey.toUtf8() + '\0' + password.toUtf8(), m_secret,
                                            QCryptographicHash::Sha256);
}

void SignIn::remember(const QByteArray &tag, qint64 user, const QString &address)
{
    QWriteLocker lock(&m_lock);
    if (m_verified.size() >= MaxVerified)
        m_verified.clear(); // they are in the database still, and come back on the next restart
    m_verified.insert(tag, {user, address});
}

void SignIn::forgetResetPasswords()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 seen = m_resetsSeen.load();
    if (now - seen < 1000 || !m_resetsSeen.compare_exchange_strong(seen, now))
        return;
    // From a little before the last look: a reset that committed while that look read is not
    // missed, and forgetting a tag twice costs only a derivation.
    const QList<qint64> users = m_stores.local().passwordResetsSince(seen - 1000);
    if (users.isEmpty())
        return;
    QWriteLocker lock(&m_lock);
    m_verified.removeIf([&users](const auto &entry) { return users.contains(entry.value().user); });
}

void SignIn::check(const QString &name, const QString &password, const QString &address, Done done)
{
    try {
        forgetResetPasswords();
    } catch (const StoreError &fault) {
        done({std::nullopt, false, {}, fault});
        return;
    }
    const auto now = Throttle::Clock::now();
    Texts::NameFault fault;
    const QString nameKey = Texts::nameKey(Texts::normalizedName(name, &fault));
    if (fault != Texts::NameFault::None || password.size() > MaxPasswordLength) {
        // No account has such a name or password: a guess all the same, counted against the address.
        m_addresses.failed(address, now);
        done(refusal());
        return;
    }
    const QByteArray tag = tagOf(nameKey, password);
    const bool locked = m_names.isLocked(nameKey, now) || m_addresses.isLocked(address, now);
    {
        QReadLocker lock(&m_lock);
        const auto found = m_verified.constFind(tag);
        if (found != m_verified.cend() && (!locked || found->address == address)) {
            const qint64 user = found->user;
            const bool sameAddress = found->address == address;
            lock.unlock();
            if (!sameAddress) {
                // Where its owner is now must hold after a restart too: a lock spares that address.
                remember(tag, user, address);
                try {
                    m_stores.local().rememberVerified(user, tag, address);
                } catch (const StoreError &) {
                    // The sign-in stands; only where it was used is not kept for the next run.
                }
            }
            done({user, false, {}, std::nullopt});
            return;
        }
    }
    if (locked) {
        done(refusal());
        return;
    }

    std::optional<Store::Credentials> stored;
    try {
        stored = m_stores.local().credentials(nameKey);
    } catch (const StoreError &fault) {
        done({std::nullopt, false, {}, fault}); // a fault is no failed guess: nothing is counted
        return;
    }
    // The attempt counts as a failure of the name until the derivation says otherwise, so that
    // many guesses sent at once are throttled like guesses sent one after another.
    m_names.failed(nameKey, now);
    if (!stored) {
        m_addresses.failed(address, now);
        // A derivation in the same queue as a known name's: when the answer comes does not tell
        // whether the name exists, however busy the workers are.
        m_workers.start([this, password, done = std::move(done)] {
            Passwords::verify(password, m_decoy);
            done({std::nullopt, true, m_settings.refusalDelay, std::nullopt});
        });
        return;
    }
    m_workers.start([this, stored = *stored, nameKey, password, address, tag, done = std::move(done)] {
        if (!Passwords::verify(password, {stored.salt, stored.key, stored.iterations})) {
            m_addresses.failed(address, Throttle::Clock::now());
            done({std::nullopt, true, m_settings.refusalDelay, std::nullopt});
            return;
        }
        m_names.succeeded(nameKey);
        remember(tag, stored.user, address);
        try {
            m_stores.local().rememberVerified(stored.user, tag, address);
        } catch (const StoreError &fault) {
            done({std::nullopt, true, {}, fault});
            return;
        }
        done({stored.user, true, {}, std::nullopt});
    });
}

qint64 SignIn::countSignUp(const QString &address)
{
    return m_stores.local().countSignUp(address, m_settings.signUpsPerHour);
}

void SignIn::createUser(const QString &name, const QString &password, const std::array<int, 3> &allowance,
                        const QString &address, Created done)
{
    m_signUpWorkers.start([this, name, password, allowance, address, done = std::move(done)] {
        const QString nameKey = Texts::nameKey(name);
        const QByteArray tag = tagOf(nameKey, password);
        qint64 user = 0;
        Store::NewUser result;
        try {
            result = m_stores.local().createUser(name, nameKey, Texts::lookalikeKey(name), password, 0,
                                                 allowance, tag, address, &user);
        } catch (const StoreError &fault) {
            done(fault);
            return;
        }
        if (result == Store::NewUser::Created)
            remember(tag, user, address);
        done(result);
    });
}
