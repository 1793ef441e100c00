#include "SignIn.h"

#include "Connections.h"
#include "Passwords.h"
#include "Stores.h"
#include "Texts.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>

namespace {

constexpr qsizetype MaxVerified = 200000;
constexpr int MaxPasswordLength = 64;

// HMAC-SHA256, the same bytes as QMessageAuthenticationCode's: a sign-in that is known already
// costs little more than this, so it is taken from OpenSSL, several times faster.
QByteArray hmacSha256(const QByteArray &message, const QByteArray &key)
{
    QByteArray tag(32, Qt::Uninitialized);
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()),
         reinterpret_cast<const unsigned char *>(message.constData()), std::size_t(message.size()),
         reinterpret_cast<unsigned char *>(tag.data()), &length);
    return tag;
}

// The first lock-out is a few refusal delays long, and doubles up to a minute's worth of them.
Throttle::Policy policyFor(int freeFailures, std::chrono::milliseconds refusalDelay)
{
    Throttle::Policy policy;
    policy.freeFailures = freeFailures;
    policy.firstLock = refusalDelay * 5;
    policy.longestLock = refusalDelay * 60;
    return policy;
}

// A name's budget of failures: past it the name stays locked for a month, but for its known
// devices, until a teacher sets a new password.
Throttle::Policy budgetPolicy(int failures)
{
    Throttle::Policy policy;
    policy.freeFailures = failures - 1; // the last one locks
    policy.firstLock = std::chrono::hours(24 * 30);
    policy.longestLock = policy.firstLock;
    policy.forgetAfter = policy.firstLock;
    return policy;
}

// Instances on several machines compare times by the wall clock.
qint64 wallMs() { return QDateTime::currentMSecsSinceEpoch(); }

// What the throttle counts an address by: for IPv6 its /64 network, which one machine usually
// holds whole, as the cap on connections does.
QString addressKey(const QString &address)
{
    return QString::fromStdString(Connections::keyOf(address.toStdString()));
}

// The processor time this thread has used: what a derivation costs whatever else the machine
// runs meanwhile, which would make its time on the clock a poor guide to the next ones'.
qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Runs a key derivation, and folds what it cost into the running figure of the last few.
template <typename Derivation> auto timed(std::atomic<qint64> &costNs, Derivation derivation)
{
    const qint64 started = threadCpuNs();
    auto result = derivation();
    const qint64 cost = threadCpuNs() - started;
    costNs.store((costNs.load() * 7 + cost) / 8);
    return result;
}

// 32 random bytes as 43 base64url characters, as a session's cookie is.
QByteArray newDoorToken()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// A check in flight that its instance never finished (it died) frees its name after this long.
constexpr qint64 LongestCheckMs = 30000;
constexpr int ChecksBetweenCleanups = 1000;

} // namespace

SignIn::SignIn(Stores &stores, QByteArray secret, Settings settings)
    : m_stores(stores), m_secret(std::move(secret)), m_settings(settings),
      // A name is locked after a few failures; an address, shared by a class behind one
      // router, after more.
      // On a shared database they count for every instance.
      m_names(policyFor(5, settings.refusalDelay), stores.isShared() ? &stores : nullptr,
              QStringLiteral("name")),
      m_addresses(policyFor(20, settings.refusalDelay), stores.isShared() ? &stores : nullptr,
                  QStringLiteral("address")),
      m_budget(budgetPolicy(settings.failuresPerName), &stores, QStringLiteral("budget")),
      m_lockWatch(stores),
      m_decoy(Passwords::hash(QString::number(QRandomGenerator::system()->generate64()))),
      m_resetsSeen(QDateTime::currentMSecsSinceEpoch()), m_derivationNs(0),
      m_workers(settings.workers, &Stores::closeLocal),
      m_signUpWorkers(1, &Stores::closeLocal, WorkerPool::Lowest)
{
    // What a derivation costs on this machine, until the real ones tell.
    const qint64 started = threadCpuNs();
    Passwords::verify(QString(), m_decoy);
    m_derivationNs = threadCpuNs() - started;
}

SignIn::~SignIn() { waitForDone(); }

void SignIn::countFailure(Throttle &throttle, const QString &key)
{
    try {
        throttle.failed(key, Throttle::Clock::now());
    } catch (const StoreError &) {
    }
    m_lockWatch.failureCounted(); // whatever of it was written
}

void SignIn::waitForDone()
{
    m_workers.waitForDone();
    m_signUpWorkers.waitForDone();
}

QByteArray SignIn::newSecret()
{
    QByteArray secret(SecretLength, Qt::Uninitialized);
    QRandomGenerator::system()->generate(secret.begin(), secret.end());
    return secret;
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
    const QByteArray secret = newSecret();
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
    const QList<SignInStore::Verified> tags = m_stores.local().signIns.verifiedTags();
    const QList<qint64> outdated = m_stores.local().accounts.verifiedWithOutdatedKeys();
    QWriteLocker lock(&m_lock);
    for (const SignInStore::Verified &verified : tags)
        m_verified.insert(verified.tag, verified.user);
    m_outdatedKeys = QSet<qint64>(outdated.cbegin(), outdated.cend());
}

std::optional<Passwords::Hashed> SignIn::verifyAndRenew(const QString &password,
                                                        const Passwords::Hashed &stored)
{
    return timed(m_derivationNs, [&]() -> std::optional<Passwords::Hashed> {
        if (!Passwords::verify(password, stored))
            return std::nullopt;
        // The password is known now: an outdated key is derived anew, in the same job.
        return Passwords::isOutdated(stored) ? Passwords::hash(password) : stored;
    });
}

void SignIn::storeRenewedKey(qint64 user, const Passwords::Hashed &old, const Passwords::Hashed &renewed)
{
    if (!Passwords::isOutdated(old))
        return; // renewed is old
    try {
        m_stores.local().accounts.replaceKey(user, old, renewed);
    } catch (const StoreError &) {
        return; // the old key stays, and is replaced at a later sign-in that derives it
    }
    QWriteLocker lock(&m_lock);
    m_outdatedKeys.remove(user);
}

void SignIn::renewKeyLater(qint64 user, const QString &nameKey, const QString &password)
{
    // A few at a time, on the sign-ups' thread: the user's next sign-in asks again.
    if (m_signUpWorkers.pending() >= MaxRenewalsQueued)
        return;
    {
        QWriteLocker lock(&m_lock);
        if (!m_outdatedKeys.remove(user))
            return;
    }
    m_signUpWorkers.start([this, user, nameKey, password] {
        try {
            const std::optional<AccountStore::Credentials> stored =
                m_stores.local().accounts.credentials(nameKey);
            // The tag may be of a password set anew since, which the stored key no longer is.
            if (!stored || stored->user != user || !Passwords::isOutdated(stored->hashed)
                || !Passwords::verify(password, stored->hashed))
                return;
            m_stores.local().accounts.replaceKey(user, stored->hashed, Passwords::hash(password));
        } catch (const StoreError &) {
            QWriteLocker lock(&m_lock);
            m_outdatedKeys.insert(user);
        }
    });
}

QByteArray SignIn::tagOf(const QString &nameKey, const QString &password) const
{
    return hmacSha256(nameKey.toUtf8() + '\0' + password.toUtf8(), m_secret);
}

void SignIn::remember(const QByteArray &tag, qint64 user)
{
    QWriteLocker lock(&m_lock);
    if (m_verified.size() >= MaxVerified)
        m_verified.clear(); // they are in the database still, and come back on the next restart
    m_verified.insert(tag, user);
}

QByteArray SignIn::deviceKey(const QByteArray &device) const
{
    if (device.isEmpty())
        return {};
    return hmacSha256("device\0" + device, m_secret);
}

bool SignIn::isKnownDevice(qint64 user, const QByteArray &deviceKey)
{
    if (deviceKey.isEmpty())
        return false;
    {
        QReadLocker lock(&m_lock);
        if (m_knownDevices.value(user).contains(deviceKey))
            return true;
    }
    if (!m_stores.local().signIns.isKnownDevice(user, deviceKey))
        return false;
    rememberKnownDevice(user, deviceKey, false);
    return true;
}

void SignIn::rememberKnownDevice(qint64 user, const QByteArray &deviceKey, bool othersForgotten)
{
    QWriteLocker lock(&m_lock);
    if (m_knownDeviceCount >= MaxVerified) {
        m_knownDevices.clear(); // the database has them still
        m_knownDeviceCount = 0;
    }
    QSet<QByteArray> &devices = m_knownDevices[user];
    // The database forgot some of the user's devices: which, it is asked again.
    if (othersForgotten || devices.size() >= MaxDevicesPerUser) {
        m_knownDeviceCount -= devices.size();
        devices.clear();
    }
    if (!devices.contains(deviceKey)) {
        devices.insert(deviceKey);
        ++m_knownDeviceCount;
    }
}

void SignIn::rememberDevice(qint64 user, const QByteArray &deviceKey)
{
    if (deviceKey.isEmpty())
        return;
    {
        QReadLocker lock(&m_lock);
        if (m_knownDevices.value(user).contains(deviceKey))
            return;
    }
    bool othersForgotten = false;
    try {
        othersForgotten = m_stores.local().signIns.rememberDevice(user, deviceKey, MaxDevicesPerUser);
    } catch (const StoreError &) {
        return; // the sign-in stands; the device is known from its next one
    }
    rememberKnownDevice(user, deviceKey, othersForgotten);
}

void SignIn::forgetResetPasswords()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 seen = m_resetsSeen.load();
    if (now - seen < 1000 || !m_resetsSeen.compare_exchange_strong(seen, now))
        return;
    // From a little before the last look: a reset that committed while that look read is not
    // missed, and forgetting a tag twice costs only a derivation.
    const QList<AccountStore::Reset> resets = m_stores.local().accounts.passwordResetsSince(seen - 1000);
    if (resets.isEmpty())
        return;
    QSet<qint64> users;
    for (const AccountStore::Reset &reset : resets) {
        users.insert(reset.user);
        m_names.succeeded(reset.nameKey); // the name starts afresh, as in the database
    }
    QWriteLocker lock(&m_lock);
    m_verified.removeIf([&users](const auto &entry) { return users.contains(entry.value()); });
    for (const qint64 user : users)
        m_knownDeviceCount -= m_knownDevices.take(user).size();
}

bool SignIn::derivationsBackedUp()
{
    const qint64 queuedNs = qint64(m_workers.pending()) * m_derivationNs.load() / m_workers.threads();
    return queuedNs > std::chrono::nanoseconds(m_settings.maxQueuedDerivations).count();
}

void SignIn::check(const QString &name, const QString &password, const QString &clientAddress,
                   const QByteArray &device, Done done)
{
    const QString address = addressKey(clientAddress);
    const qint64 arrivedMs = wallMs();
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
        countFailure(m_addresses, address);
        done(refusal());
        return;
    }
    const QByteArray tag = tagOf(nameKey, password);
    const QByteArray deviceKey = this->deviceKey(device);
    std::optional<qint64> known;
    bool outdated = false;
    {
        QReadLocker lock(&m_lock);
        const auto found = m_verified.constFind(tag);
        if (found != m_verified.cend()) {
            known = found.value();
            outdated = m_outdatedKeys.contains(*known);
        }
    }
    bool locked = false;
    std::optional<AccountStore::Credentials> stored;
    try {
        // Another instance may have verified it.
        if (!known && m_stores.isShared()) {
            if (const std::optional<SignInStore::Verified> verified =
                    m_stores.local().signIns.verified(tag)) {
                known = verified->user;
                remember(tag, verified->user);
            }
        }
        if (known) {
            // A lock refuses the right password as it refuses a wrong one, but from the devices
            // that signed in to the account before: those need not even ask whether it is locked.
            if (!isKnownDevice(*known, deviceKey)) {
                if (isLocked(nameKey, address, now, &m_lockWatch)) {
                    done(refusal());
                    return;
                }
                rememberDevice(*known, deviceKey);
            }
            done({*known, false, {}, std::nullopt});
            if (outdated)
                renewKeyLater(*known, nameKey, password);
            return;
        }
        locked = isLocked(nameKey, address, now);
        stored = m_stores.local().accounts.credentials(nameKey);
        if (locked && !(stored && isKnownDevice(stored->user, deviceKey))) {
            done(refusal());
            return;
        }
        // Guesses from many names and addresses at once could queue derivations for minutes,
        // which every sign-in would wait behind: past a few seconds of them, refused like a lock.
        if (derivationsBackedUp()) {
            done(refusal());
            return;
        }
        // One check in flight per name: the others are refused at once, without a derivation.
        // Made-up names leave ended checks behind: they go now and then.
        if (++m_claims % ChecksBetweenCleanups == 0)
            m_stores.local().signIns.forgetEndedChecks(arrivedMs);
        if (!m_stores.local().signIns.claimCheck(nameKey, arrivedMs, arrivedMs + LongestCheckMs)) {
            done(refusal());
            return;
        }
    } catch (const StoreError &fault) {
        done({std::nullopt, false, {}, fault}); // a fault is no failed guess: nothing is counted
        return;
    }
    // The attempt counts as a failure of the name until the derivation says otherwise, so that
    // many guesses sent at once are throttled like guesses sent one after another.
    countFailure(m_names, nameKey);
    derive(nameKey, password, address, clientAddress, deviceKey, stored, arrivedMs, std::move(done));
}

void SignIn::derive(const QString &nameKey, const QString &password, const QString &address,
                    const QString &clientAddress, const QByteArray &deviceKey,
                    const std::optional<AccountStore::Credentials> &stored, qint64 arrivedMs, Done done)
{
    const auto failed = [this, nameKey, arrivedMs](const Done &done, bool counted) {
        refuseAfterDerivation(nameKey, arrivedMs, counted, done);
    };
    if (!stored) {
        countFailure(m_addresses, address);
        // A derivation in the same queue as a known name's: when the answer comes does not tell
        // whether the name exists, however busy the workers are.
        m_workers.start([this, password, failed, done = std::move(done)] {
            timed(m_derivationNs, [&] { return Passwords::verify(password, m_decoy); });
            failed(done, false);
        });
        return;
    }
    m_workers.start([this, stored = *stored, nameKey, password, address, clientAddress, deviceKey, failed,
                     done = std::move(done)] {
        const std::optional<Passwords::Hashed> renewed = verifyAndRenew(password, stored.hashed);
        if (!renewed) {
            countFailure(m_addresses, address);
            failed(done, true);
            return;
        }
        storeRenewedKey(stored.user, stored.hashed, *renewed);
        const QByteArray tag = tagOf(nameKey, password);
        try {
            m_names.succeeded(nameKey);
            m_stores.local().signIns.holdCheck(nameKey, 0);
        } catch (const StoreError &) {
            // Its failures are forgotten, and its check ends, after a while all the same.
        }
        remember(tag, stored.user);
        rememberDevice(stored.user, deviceKey);
        try {
            m_stores.local().signIns.rememberVerified(stored.user, tag, clientAddress);
        } catch (const StoreError &fault) {
            done({std::nullopt, true, {}, fault});
            return;
        }
        done({stored.user, true, {}, std::nullopt});
    });
}

void SignIn::refuseAfterDerivation(const QString &nameKey, qint64 arrivedMs, bool counted, const Done &done)
{
    // A failure keeps the name's check until its refusal is answered: the next try comes no sooner.
    if (counted)
        countFailure(m_budget, nameKey);
    try {
        m_stores.local().signIns.holdCheck(nameKey, arrivedMs + m_settings.refusalDelay.count() * 9 / 10);
    } catch (const StoreError &) {
        // It ends by itself a little later.
    }
    done({std::nullopt, true, m_settings.refusalDelay, std::nullopt});
}

QByteArray SignIn::doorKey(const QByteArray &door) const
{
    return hmacSha256("teacher-door\0" + door, m_secret);
}

void SignIn::checkTeacher(const QString &name, const QString &password, const QString &clientAddress,
                          const QByteArray &door, TeacherDone teacherDone)
{
    const Done done = [teacherDone](const Result &result) { teacherDone(result, {}); };
    const QString address = addressKey(clientAddress);
    const qint64 arrivedMs = wallMs();
    Texts::NameFault fault;
    const QString normalized = Texts::nameKey(Texts::normalizedName(name, &fault));
    if (fault != Texts::NameFault::None || password.size() > MaxPasswordLength) {
        countFailure(m_addresses, address);
        done(refusal());
        return;
    }
    const QString nameKey = TeacherStore::throttleKey(normalized);
    std::optional<AccountStore::Credentials> stored;
    QByteArray knownDoor;
    // Through her own browser's door the name's failures, lock, budget and check in flight are
    // the door's own: a guesser's count on her name never reaches it.
    QString key = nameKey;
    try {
        stored = m_stores.local().teachers.credentials(normalized);
        if (stored && !door.isEmpty() && m_stores.local().teachers.isKnownDoor(stored->user, doorKey(door))) {
            knownDoor = doorKey(door);
            key = nameKey + QStringLiteral("\x01door:") + QString::fromLatin1(knownDoor.toHex());
        }
        const auto now = Throttle::Clock::now();
        const bool locked = knownDoor.isEmpty() ? isLocked(key, address, now)
                                                : Throttle::anyLocked({{m_names, key}, {m_budget, key}}, now);
        if (locked || derivationsBackedUp()
            || !m_stores.local().signIns.claimCheck(key, arrivedMs, arrivedMs + LongestCheckMs)) {
            done(refusal());
            return;
        }
    } catch (const StoreError &storeFault) {
        done({std::nullopt, false, {}, storeFault});
        return;
    }
    countFailure(m_names, key);
    m_workers.start([this, stored, key, knownDoor, password, address, arrivedMs, done, teacherDone] {
        const std::optional<Passwords::Hashed> renewed =
            verifyAndRenew(password, stored ? stored->hashed : m_decoy);
        if (!renewed || !stored) {
            if (knownDoor.isEmpty())
                countFailure(m_addresses, address);
            refuseAfterDerivation(key, arrivedMs, stored.has_value(), done);
            return;
        }
        try {
            if (Passwords::isOutdated(stored->hashed))
                m_stores.local().teachers.replaceKey(stored->user, stored->hashed, *renewed);
        } catch (const StoreError &) {
            // Her old key stays, and is replaced at her next sign-in.
        }
        try {
            m_names.succeeded(key);
            m_stores.local().signIns.holdCheck(key, 0);
        } catch (const StoreError &) {
            // Its failures are forgotten, and its check ends, after a while all the same.
        }
        QByteArray newDoor;
        if (knownDoor.isEmpty()) {
            // A door of the service's making, never one the browser brought: a token planted in
            // it beforehand opens nothing.
            newDoor = newDoorToken();
            try {
                m_stores.local().teachers.rememberDoor(stored->user, doorKey(newDoor), MaxDoorsPerTeacher);
            } catch (const StoreError &) {
                newDoor.clear(); // the sign-in stands; the browser gets a door at the next one
            }
        }
        teacherDone({stored->user, true, {}, std::nullopt}, newDoor);
    });
}

qint64 SignIn::countSignUp(const QString &address)
{
    return m_stores.local().signIns.countSignUp(addressKey(address), m_settings.signUpsPerHour);
}

void SignIn::createUser(const QString &name, const QString &password, const std::array<int, 3> &allowance,
                        const QString &address, Created done)
{
    m_signUpWorkers.start([this, name, password, allowance, address, done = std::move(done)] {
        const QString nameKey = Texts::nameKey(name);
        const QByteArray tag = tagOf(nameKey, password);
        qint64 user = 0;
        AccountStore::NewUser result;
        try {
            result = m_stores.local().accounts.createUser(name, nameKey, Texts::lookalikeKey(name), password,
                                                          0, allowance, tag, address, &user);
        } catch (const StoreError &fault) {
            done(fault);
            return;
        }
        if (result == AccountStore::NewUser::Created)
            remember(tag, user);
        done(result);
    });
}
