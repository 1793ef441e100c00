#pragma once

class QApplication;

namespace ui {

// What every run of the windows needs before the first window: names, icon, fonts,
// Chinese captions on the standard dialog buttons, the reply parser's error box, the boxes'
// title, the busy cursor while the service is waited for, and the way to the practice window.
void PrepareApplication(QApplication &app);

} // namespace ui
