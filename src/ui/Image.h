#pragma once

#include <QLabel>
#include <QPixmap>

namespace ui {

// A picture shown at its own size, with a click: the banners and fixed pictures.
class Image : public QLabel {
    Q_OBJECT
public:
    explicit Image(QWidget *parent = nullptr);

    // Takes the picture's size (plus the border, if any); the empty picture leaves the
    // image blank at its current size.
    void setPicture(const QPixmap &picture);
    QPixmap picture() const { return pixmap(); }
    void setSingleBorder(bool on);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QSize shownSize() const;
};

} // namespace ui
