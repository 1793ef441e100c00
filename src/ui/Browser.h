#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace ui {

// Opens a web page in the user's browser. Only http and https addresses are opened, read as
// tolerantly as a browser reads them; anything else (a file, a program, another scheme) is
// ignored. Gives whether it was passed on.
bool OpenInBrowser(const QString &address);

// Replaces the platform's browser, for tests. An empty handler restores it.
using BrowserHandler = std::function<void(const QUrl &)>;
void SetBrowserHandler(BrowserHandler handler);

} // namespace ui
