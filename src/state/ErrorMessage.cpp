#include "ErrorMessage.h"

#include "AppState.h"

namespace PublicFunc {

QString ErrorMessage(int code, const QString &description)
{
    return ErrorMessage(code, description, AppState.Tid);
}

QString ErrorMessage(int code, const QString &description, const QString &resource)
{
    // The description runs straight into the resource part; the two dashes close the line.
    return QStringLiteral("错误代码：") + QString::number(code) + QStringLiteral("\r\n错误信息：")
           + description + QStringLiteral("资源信息：") + resource + QStringLiteral("--");
}

} // namespace PublicFunc
