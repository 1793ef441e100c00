/*
 * Keeps both limits as given, clamped to 16 bits, and derives Qt's range from them: minimum 10
 * with maximum 5 gives the range 10 to 10, while max() still returns 5.
 */
#include "ScrollBar16.h"

#include <algorithm>

namespace ui {

ScrollBar16::ScrollBar16(Qt::Orientation orientation, QWidget *parent) : QScrollBar(orientation, parent)
{
    setTracking(false);
    setFocusPolicy(Qt::StrongFocus);
    applyRange();
}

int ScrollBar16::clamp16(long long value)
{
    return static_cast<int>(std::clamp<long long>(value, -32768, 32767));
}

void ScrollBar16::setMin(int value)
{
    m_min = clamp16(value);
    applyRange();
}

void ScrollBar16::setMax(int value)
{
    m_max = clamp16(value);
    applyRange();
}

void ScrollBar16::applyRange() { setRange(m_min, std::max(m_min, m_max)); }

} // namespace ui
