#pragma once

#include <QFrame>
#include <QPixmap>

// A picture box whose place and size are kept in twips, as the picture viewer reckons them;
// the widget itself sits at the nearest pixels. With auto-size on it takes the size of each
// picture it is given. Boxes placed in it go inside its border and are clipped to that area.
class PictureBox : public QFrame {
    Q_OBJECT
public:
    explicit PictureBox(QWidget *parent = nullptr);

    // The area inside the border: the parent of the boxes placed in this one.
    QWidget *clientArea() const { return m_client; }

    void setTwipsGeometry(int left, int top, int width, int height);
    void setLeft(int twips) { setTwipsGeometry(twips, m_top, m_width, m_height); }
    void setTop(int twips) { setTwipsGeometry(m_left, twips, m_width, m_height); }
    int left() const { return m_left; }
    int top() const { return m_top; }
    int twipsWidth() const { return m_width; }
    int twipsHeight() const { return m_height; }

    void setAutoSize(bool on) { m_autoSize = on; }
    // The empty picture clears the box and leaves its size.
    void setPicture(const QPixmap &picture);
    const QPixmap &picture() const { return m_picture; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_client;
    int m_left = 0;
    int m_top = 0;
    int m_width = 0;
    int m_height = 0;
    bool m_autoSize = false;
    QPixmap m_picture;
};
