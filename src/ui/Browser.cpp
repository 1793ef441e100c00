#include "Browser.h"

#include <QDesktopServices>

namespace ui {
namespace {
BrowserHandler &handler()
{
    static BrowserHandler instance;
    return instance;
}
} // namespace

bool OpenInBrowser(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return false;
    if (handler())
        handler()(url);
    else
        QDesktopServices::openUrl(url);
    return true;
}

void SetBrowserHandler(BrowserHandler newHandler) { handler() = std::move(newHandler); }

} // namespace ui
