#include "Label.h"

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

} // namespace ui
