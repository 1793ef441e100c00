#include "PictureBox.h"

#include "ui/Toolkit.h"

#include <QPainter>

PictureBox::PictureBox(QWidget *parent) : QFrame(parent) {}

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
        const QSize size = picture.deviceIndependentSize().toSize();
        setTwipsGeometry(m_left, m_top, size.width() * 15, size.height() * 15);
    }
    update();
}

void PictureBox::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(contentsRect().topLeft(), m_picture);
}
