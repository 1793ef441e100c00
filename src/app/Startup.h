#pragma once

class QApplication;

namespace ui {

// What every run of the windows needs before the first window: names, icon, fonts,
// Chinese captions on the standard dialog buttons, and the reply parser's error box.
void PrepareApplication(QApplication &app);

} // namespace ui
