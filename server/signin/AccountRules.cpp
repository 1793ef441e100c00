/*
 * Judges an account's name first and its password second, giving the message to show or an empty
 * string. The password check compares against the normalised name that the name check writes out,
 * so the order matters. Password checks share one settings object and run one at a time in the
 * process.
 */
#include "AccountRules.h"

#include "Texts.h"

#include <mutex>

#include <pwquality.h>

namespace AccountRules {

QString fault(const QString &typedName, const QString &password, const QSet<QString> &reservedKeys,
              QString *name)
{
    const QString message = nameFault(typedName, reservedKeys, name);
    return message.isEmpty() ? passwordFault(password, *name) : message;
}

QString nameFault(const QString &typedName, const QSet<QString> &reservedKeys, QString *name)
{
    // The caller's *name is overwritten even when the name is then refused.
    Texts::NameFault nameFault;
    *name = Texts::normalizedName(typedName, &nameFault);
    switch (nameFault) {
    case Texts::NameFault::Empty:
        return QStringLiteral("请填写用户名称。");
    case Texts::NameFault::TooLong:
        return QStringLiteral("用户名称最多 %1 个字符。").arg(Texts::MaxNameLength);
    case Texts::NameFault::Invisible:
        return QStringLiteral("用户名称不能包含控制字符或不可见的字符。");
    case Texts::NameFault::Layout:
        return QStringLiteral("用户名称不能包含“【”“】”“{”“}”。");
    case Texts::NameFault::None:
        break;
    }
    // Compared by look-alike key, so reservedKeys must hold keys, not the names themselves.
    if (reservedKeys.contains(Texts::lookalikeKey(*name)))
        return QStringLiteral("用户名称“%1”是题库提供者的名称，请换一个。").arg(*name);
    return {};
}

QString passwordFault(const QString &password, const QString &name)
{
    // Counts code points, while size() below counts UTF-16 units: eight emoji of one code point
    // each, outside the basic plane, are 8 here and 16 there.
    if (password.toUcs4().size() < MinPasswordLength)
        return QStringLiteral("为了不被别人猜中，密码至少需要 %1 个字符。").arg(MinPasswordLength);
    if (password.size() > MaxPasswordLength)
        return QStringLiteral("密码最多 %1 个字符。").arg(MaxPasswordLength);
    // The library's settings are its defaults, not the machine's configuration: the rules do not
    // change with the host. Its own length rule counts bytes and is left below ours.
    static pwquality_settings_t *const settings = [] {
        pwquality_settings_t *defaults = pwquality_default_settings();
        pwquality_set_int_value(defaults, PWQ_SETTING_MIN_LENGTH, 6);
        return defaults;
    }();
    static std::mutex checks; // cracklib keeps no promise about threads
    std::lock_guard lock(checks);
    void *detail = nullptr;
    const int verdict =
        pwquality_check(settings, password.toUtf8().constData(), nullptr, name.toUtf8().constData(), &detail);
    // Zero or more is the library's score, and any score passes; errors are negative. The null
    // above means there is no old password to compare with.
    if (verdict >= 0)
        return {};
    if (verdict == PWQ_ERROR_USER_CHECK)
        return QStringLiteral("密码不能包含用户名称。");
    return QStringLiteral(
        "这个密码太常见或太有规律，很容易被别人猜中，请换一个：例如把几个不相关的词连在一起。");
}

} // namespace AccountRules
