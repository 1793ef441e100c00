#pragma once

#include <QLabel>

namespace ui {

// A caption that can size itself to its text, as the windows' status and count lines do.
class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(const QString &caption, QWidget *parent = nullptr, bool autoSize = false);

    void setCaption(const QString &caption);
    bool autoSize() const { return m_autoSize; }

protected:
    void changeEvent(QEvent *event) override;

private:
    bool m_autoSize;
};

} // namespace ui
