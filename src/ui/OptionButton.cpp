/*
 * A radio button that doubles each "&", so "A&B" shows as written, and takes clicks anywhere in
 * its rectangle.
 */
#include "OptionButton.h"

namespace ui {

OptionButton::OptionButton(const QString &caption, QWidget *parent) : QRadioButton(parent)
{
    setCaption(caption);
}

void OptionButton::setCaption(const QString &caption)
{
    setText(QString(caption).replace(u'&', QStringLiteral("&&")));
}

bool OptionButton::hitButton(const QPoint &pos) const { return rect().contains(pos); }

} // namespace ui
