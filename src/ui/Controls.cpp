/*
 * Creates labels, buttons and group boxes as children of the given parent, which then owns them,
 * and gives each its object name before place() positions it.
 */
#include "Controls.h"

#include "Label.h"
#include "Toolkit.h"

#include <QGroupBox>
#include <QPushButton>

namespace ui {

Label *makeLabel(QWidget *parent, const char *name, const QString &caption, int left, int top, int width,
                 int height, bool autoSize)
{
    auto *label = new Label(caption, parent, autoSize);
    label->setObjectName(QLatin1String(name));
    place(label, left, top, width, height);
    // Comes after place(), so that the label's own size replaces the width and height of the
    // table.
    if (autoSize)
        label->adjustSize();
    return label;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption, int left, int top,
                        int width, int height)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    // Inside a dialog, push buttons are auto-default unless told otherwise, and Enter could then
    // press one.
    button->setAutoDefault(false);
    place(button, left, top, width, height);
    return button;
}

QGroupBox *makeFrame(QWidget *parent, const char *name, const QString &caption, int left, int top, int width,
                     int height)
{
    auto *frame = new QGroupBox(caption, parent);
    frame->setObjectName(QLatin1String(name));
    place(frame, left, top, width, height);
    return frame;
}

} // namespace ui
