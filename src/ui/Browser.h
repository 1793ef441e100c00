#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace ui {

// Opens a web page in the user's browser. Only http and https addresses are opened, read as
// tolerantly as a browser reads them; anything else (a file, a program, another scheme) is
// ignored. Gives whether the page was opened: false too when the desktop has nothing to open it.
bool OpenInBrowser(const QString &address);

// Replaces the platform's browser, for tests; it gives whether the page opened. An empty
// handler restores it.
using BrowserHandler = std::function<bool(const QUrl &)>;
void SetBrowserHandler(BrowserHandler handler);

} // namespace ui
