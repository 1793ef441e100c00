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
    // The scheme alone decides; the rest is read and encoded as a browser would, so a space, a
    // "|" or a stray "%" in a page address does not keep the page from opening.
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https"))
        return false;
    return handler() ? handler()(url) : QDesktopServices::openUrl(url);
}

void SetBrowserHandler(BrowserHandler newHandler) { handler() = std::move(newHandler); }

} // namespace ui
