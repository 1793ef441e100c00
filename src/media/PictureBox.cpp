#include "PictureBox.h"

#include "ui/Toolkit.h"

#include <QEvent>
#include <QPainter>

PictureBox::PictureBox(QWidget *parent) : QFrame(parent), m_client(new QWidget(this))
{
    m_client->setObjectName(QStringLiteral("clientArea"));
}

bool PictureBox::event(QEvent *event)
{
    // A new size or border moves the area inside the border.
    if (event->type() == QEvent::Resize || event->type() == QEvent::ContentsRectChange)
        m_client->setGeometry(contentsRect());
    return QFrame::event(event);
}

void PictureBox::setTwipsGeometry(int left, int top, int width, int height)
{
    m_left = left;
    m_top = top;
    m_width = width;
    m_height = height;
    ui::place(this, left, top, width, height);
}

void PictureBox::setPicture(const QPixmap &picture)
{
    m_picture = picture;
    if (m_autoSize && !picture.isNull()) {
        // A picture 400 pixels wide at device pixel ratio 2 counts as 200, which makes 3000 twips.
        const QSize size = picture.deviceIndependentSize().toSize();
        setTwipsGeometry(m_left, m_top, size.width() * 15, size.height() * 15);
    }
    // A picture of the same size causes no resize, so the repaint is asked for here.
    update();
}

void PictureBox::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    // Scaled smoothly on a screen of a higher density.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Drawn smaller with the window where it is drawn smaller to fit its screen.
    const QSize shown = (m_picture.deviceIndependentSize() * ui::layoutScale(this)).toSize();
    painter.drawPixmap(QRect(contentsRect().topLeft(), shown), m_picture);
}
