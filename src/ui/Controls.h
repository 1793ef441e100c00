#pragma once

#include <QString>

class QGroupBox;
class QPushButton;
class QWidget;

// Makers of the common controls, each named and placed by the twips of its layout table.
namespace ui {

class Label;

Label *makeLabel(QWidget *parent, const char *name, const QString &caption, int left, int top, int width,
                 int height, bool autoSize = false);
QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption, int left, int top,
                        int width, int height);
// A frame; without a caption it shows only its border.
QGroupBox *makeFrame(QWidget *parent, const char *name, const QString &caption, int left, int top, int width,
                     int height);

} // namespace ui
