/*
 * Turns a requested name and password into the message for the first fault met, name before
 * password, or an empty string when both pass.
 */
#include "AccountRules.h"

#include "Texts.h"

namespace AccountRules {

QString fault(const QString &typedName, const QString &password, const QSet<QString> &reservedKeys,
              QString *name)
{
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
    if (reservedKeys.contains(Texts::lookalikeKey(*name)))
        return QStringLiteral("用户名称“%1”是题库提供者的名称，请换一个。").arg(*name);
    // Sizes count UTF-16 units and both limits are inclusive: 4 and 64 pass, 3 and 65 don't.
    if (password.size() < MinPasswordLength)
        return QStringLiteral("密码至少需要 %1 个字符。").arg(MinPasswordLength);
    if (password.size() > MaxPasswordLength)
        return QStringLiteral("密码最多 %1 个字符。").arg(MaxPasswordLength);
    return {};
}

} // namespace AccountRules
