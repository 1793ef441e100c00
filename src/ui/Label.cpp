#include "Label.h"

#include <QEvent>

namespace ui {

Label::Label(const QString &caption, QWidget *parent, bool autoSize)
    : QLabel(caption, parent), m_autoSize(autoSize)
{
    setTextFormat(Qt::PlainText);
}

void Label::setCaption(const QString &caption)
{
    setText(caption);
    if (m_autoSize)
        adjustSize();
}

void Label::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // A new font changes the size the text needs.
    if (m_autoSize && event->type() == QEvent::FontChange)
        adjustSize();
}

} // namespace ui
