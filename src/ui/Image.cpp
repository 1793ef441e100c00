#include "Image.h"

#include "Toolkit.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

Image::Image(QWidget *parent) : QLabel(parent) { setAlignment(Qt::AlignLeft | Qt::AlignTop); }

void Image::setPicture(const QPixmap &picture)
{
    if (picture.isNull()) {
        clear();
        return;
    }
    setPixmap(picture);
    const int border = 2 * frameWidth();
    resize(shownSize() + QSize(border, border));
}

QSize Image::shownSize() const
{
    // Drawn smaller with the window where it is drawn smaller to fit its screen.
    return (pixmap().deviceIndependentSize() * layoutScale(this)).toSize();
}

void Image::setSingleBorder(bool on)
{
    setFrameStyle(on ? QFrame::Box | QFrame::Plain : QFrame::NoFrame);
    setLineWidth(1);
}

void Image::paintEvent(QPaintEvent *event)
{
    // The frame, then the picture at the top left, scaled smoothly on a screen of a higher density.
    QFrame::paintEvent(event);
    const QPixmap shown = pixmap();
    if (shown.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRect(contentsRect().topLeft(), shownSize()), shown);
}

void Image::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

} // namespace ui
