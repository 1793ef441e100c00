#pragma once

#include <QScrollBar>

namespace ui {

// A scroll bar whose minimum and maximum are 16-bit signed numbers, kept as given even when
// the maximum lies below the minimum. Its change event is valueChanged(); with tracking off
// it does not come while the thumb is dragged, only when it is released.
class ScrollBar16 : public QScrollBar {
    Q_OBJECT
public:
    explicit ScrollBar16(Qt::Orientation orientation, QWidget *parent = nullptr);

    // Values beyond the 16-bit range are held at its ends.
    void setMin(int value);
    void setMax(int value);
    int min() const { return m_min; }
    int max() const { return m_max; }
    void setSmallChange(int value) { setSingleStep(value); }
    void setLargeChange(int value) { setPageStep(value); }

    static int clamp16(long long value);

private:
    void applyRange();

    int m_min = 0;
    int m_max = 0;
};

} // namespace ui
