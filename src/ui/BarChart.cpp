/*
 * Turns category names, series and their values into rectangles and paints them. layout() does all
 * the placing from the given size, the font and the data, and paintEvent() only draws its result,
 * so nothing computed is kept between paints. minimumSizeHint() adds up the same measures, and a
 * change to the spacing in one has to be made in the other. Each setter calls updateGeometry() as
 * well as update(), since new data can change the room needed. Set categories and series before
 * values, because setValues() fills only the places they have made.
 */
#include "BarChart.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

constexpr int Margin = 4;
constexpr int Gap = 4;
constexpr int Steps = 5; // the axis names 0 and five steps up to its top
// The share of a category's room that its bars take; the rest keeps the groups apart.
constexpr double GroupShare = 0.7;

} // namespace

BarChart::BarChart(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void BarChart::setCategories(const QStringList &categories)
{
    m_categories = categories;
    // Values stay with their index, not with their category's name; added categories start at 0
    // and surplus values are dropped.
    for (QList<double> &values : m_values)
        values.resize(m_categories.size(), 0);
    updateGeometry();
    update();
}

void BarChart::setSeries(const QList<Series> &series)
{
    m_series = series;
    // One row for each series and one column for each category, the shape that setValues() and
    // layout() count on. Earlier values are lost.
    m_values = QList<QList<double>>(m_series.size(), QList<double>(m_categories.size(), 0));
    updateGeometry();
    update();
}

void BarChart::setValues(int series, const QList<double> &values)
{
    if (series < 0 || series >= m_values.size())
        return;
    QList<double> &kept = m_values[series];
    // Runs over the categories, not the given list, so extra values are ignored and a short list
    // resets the rest to 0.
    for (int i = 0; i < kept.size(); ++i)
        kept[i] = i < values.size() ? values[i] : 0;
    // The axis' numbers may have grown wider.
    updateGeometry();
    update();
}

// QList::value() gives a default for an index out of range, so an unknown series or category reads
// as 0.
double BarChart::value(int series, int category) const { return m_values.value(series).value(category); }

void BarChart::setFixedTop(double top)
{
    m_fixedTop = top;
    updateGeometry();
    update();
}

void BarChart::setValueSuffix(const QString &suffix)
{
    m_suffix = suffix;
    updateGeometry();
    update();
}

double BarChart::axisTop() const
{
    if (m_fixedTop > 0)
        return m_fixedTop;
    // Starting from 0 leaves negative values without influence on the axis; layout() gives them
    // bars of no height.
    double most = 0;
    for (const QList<double> &values : m_values) {
        for (double v : values)
            most = std::max(most, v);
    }
    // Rounded up to a multiple of five: 12 gives 15 and ticks 0, 3, 6, 9, 12, 15. The lower limit
    // of 5 also keeps layout() from dividing by 0 when there are no values.
    return std::max(double(Steps), std::ceil(most / Steps) * Steps);
}

// The 'g' format writes no trailing zeros, so 20 stays "20" and 2.5 stays "2.5".
QString BarChart::tickText(double value) const { return QString::number(value, 'g', 10) + m_suffix; }

int BarChart::widestCategory() const
{
    const QFontMetrics metrics = fontMetrics();
    int widest = 0;
    for (const QString &category : m_categories)
        widest = std::max(widest, metrics.horizontalAdvance(category));
    return widest;
}

int BarChart::tickLabelWidth() const
{
    const QFontMetrics metrics = fontMetrics();
    const double top = axisTop();
    int widest = 0;
    for (int step = 0; step <= Steps; ++step)
        widest = std::max(widest, metrics.horizontalAdvance(tickText(top * step / Steps)));
    return widest;
}

int BarChart::legendHeight() const { return m_series.size() > 1 ? fontMetrics().height() + Gap : 0; }

int BarChart::narrowestSlot() const
{
    // Three pixels for each bar after the share between groups is taken off: two series need 6 /
    // 0.7, rounded up to 9.
    const int bars = int(std::ceil(3 * std::max<qsizetype>(1, m_series.size()) / GroupShare));
    // Upright labels side by side: a line's height holds the space above and below the glyphs.
    return std::max(fontMetrics().height() + 1, bars);
}

BarChart::Layout BarChart::layout(const QSize &size) const
{
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();
    const QRect area = QRect(QPoint(0, 0), size).adjusted(Margin, Margin, -Margin, -Margin);
    const int categories = std::max<qsizetype>(1, m_categories.size());

    Layout l;
    const int left = area.left() + tickLabelWidth() + Gap;
    // right() is the last column inside, hence the + 1. At a width of 300 with 20 for the axis
    // numbers, left is 28 and 268 remain, so four categories get 67 each.
    const double slot = double(area.right() + 1 - left) / categories;
    // The widest name decides for all labels together: in a slot of 67, a widest name of 63 still
    // lies and one of 64 makes them stand.
    const int widest = widestCategory();
    // Lying labels need their width and a gap between neighbours; upright ones, a line each.
    const bool upright = widest + Gap > slot;
    const int labelHeight = upright ? widest : line;
    // Half a line above the plot for the top number of the axis.
    const int top = area.top() + line / 2;
    // The plot keeps at least two rows even when the widget is too small for its labels.
    const int bottom = std::max(top + 1, area.bottom() - legendHeight() - labelHeight - Gap);
    l.plot = QRect(QPoint(left, top), QPoint(std::max(left + 1, area.right()), bottom));
    l.top = axisTop();

    const double base = l.plot.top() + l.plot.height(); // just under the plot's last row
    // The clamp keeps bars inside the plot when a value exceeds a fixed top or is negative.
    const auto heightOf = [&](double value) { return std::clamp(value / l.top, 0.0, 1.0) * l.plot.height(); };
    for (int step = 0; step <= Steps; ++step) {
        const double value = l.top * step / Steps;
        // The line for 0 would fall on base, one row below the plot, so it is pulled up to the
        // last row.
        const int y = std::min(l.plot.bottom(), int(std::lround(base - heightOf(value))));
        l.ticks << value;
        l.tickY << y;
        l.tickLabels << Label{tickText(value),
                              QRect(area.left(), y - line / 2, left - Gap - area.left(), line)};
    }

    // Bars of a group touch each other and are centred in the slot; with a slot of 67 and two
    // series, each is 23.45 wide.
    const double group = std::max(1.0, slot * GroupShare);
    const double bar = group / std::max<qsizetype>(1, m_series.size());
    for (int s = 0; s < m_series.size(); ++s) {
        QList<QRectF> bars;
        for (int c = 0; c < m_categories.size(); ++c) {
            const double centre = left + slot * (c + 0.5);
            const double h = heightOf(value(s, c));
            bars << QRectF(centre - group / 2 + s * bar, base - h, bar, h);
        }
        l.bars << bars;
    }

    for (int c = 0; c < m_categories.size(); ++c) {
        // The same centre as the bars, rounded because labels use whole pixels.
        const int centre = int(std::lround(left + slot * (c + 0.5)));
        const int width = metrics.horizontalAdvance(m_categories[c]);
        // An upright label ends at the axis, as a lying one starts there.
        l.categoryLabels << (upright ? Label{m_categories[c],
                                             QRect(centre - line / 2, bottom + 1 + Gap, line, width), true}
                                     : Label{m_categories[c],
                                             QRect(centre - width / 2, bottom + 1 + Gap, width, line)});
    }

    if (m_series.size() > 1) {
        const int swatch = line * 2 / 3;
        int total = 0;
        for (const Series &series : m_series)
            total += swatch + Gap + metrics.horizontalAdvance(series.name) + line;
        // The space after the last name does not count when centring the legend.
        total -= line;
        // A legend wider than the area starts at the left edge instead of before it.
        int x = area.left() + std::max(0, (area.width() - total) / 2);
        const int y = area.bottom() + 1 - line;
        for (const Series &series : m_series) {
            l.legendSwatches << QRect(x, y + (line - swatch) / 2, swatch, swatch);
            x += swatch + Gap;
            const int width = metrics.horizontalAdvance(series.name);
            l.legendLabels << Label{series.name, QRect(x, y, width, line)};
            x += width + line;
        }
    }
    return l;
}

QSize BarChart::minimumSizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();
    const int categories = std::max<qsizetype>(1, m_categories.size());
    // With this slot the width below gives layout() exactly the same slot back.
    const int slot = narrowestSlot();
    int width = 2 * Margin + tickLabelWidth() + Gap + categories * slot;
    int legend = 0;
    for (const Series &series : m_series)
        legend += line * 2 / 3 + Gap + metrics.horizontalAdvance(series.name) + line;
    width = std::max(width, 2 * Margin + legend);
    // At its narrowest, labels that do not lie in their room stand upright.
    const int widest = widestCategory();
    const int labels = widest + Gap > slot ? widest : line;
    // A line and a pixel for each number of the axis, so that they do not run into each other.
    const int plot = Steps * (line + 1);
    // These terms mirror the vertical steps of layout(), leaving a plot of exactly five times line
    // + 1: 80 rows for a line of 15, with ticks 16 apart.
    return {width, 2 * Margin + line / 2 + plot + Gap + labels + legendHeight()};
}

// Grows with the font: a line height of 15 adds 60 to the width and 45 to the height.
QSize BarChart::sizeHint() const { return minimumSizeHint() + QSize(4, 3) * fontMetrics().height(); }

void BarChart::paintEvent(QPaintEvent *)
{
    const Layout l = layout(size());
    QPainter painter(this);
    const QColor text = palette().color(QPalette::WindowText);
    QColor grid = text;
    grid.setAlpha(40);

    for (int step = 0; step < l.ticks.size(); ++step) {
        // The line at 0 is the axis itself and gets the full text colour. All lines come before
        // the bars, which cover them.
        painter.setPen(step == 0 ? text : grid);
        painter.drawLine(l.plot.left(), l.tickY[step], l.plot.right(), l.tickY[step]);
    }
    for (int s = 0; s < l.bars.size(); ++s) {
        for (const QRectF &bar : l.bars[s]) {
            if (bar.height() > 0)
                painter.fillRect(bar, m_series[s].color);
        }
    }

    painter.setPen(text);
    for (const Label &label : l.tickLabels)
        painter.drawText(label.rect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, label.text);
    for (const Label &label : l.categoryLabels) {
        if (!label.upright) {
            painter.drawText(label.rect, Qt::AlignCenter | Qt::TextSingleLine, label.text);
            continue;
        }
        painter.save();
        // Moves the origin to the label's lower left corner, so that after the quarter turn x runs
        // up the screen and the text reads upwards.
        painter.translate(label.rect.left(), label.rect.top() + label.rect.height());
        painter.rotate(-90);
        // Width and height change places in the turned system, and aligning right puts the end of
        // the text at the axis.
        painter.drawText(QRect(0, 0, label.rect.height(), label.rect.width()),
                         Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, label.text);
        painter.restore();
    }
    // Does nothing for a single series, as layout() then makes no swatches.
    for (int s = 0; s < l.legendSwatches.size(); ++s) {
        painter.fillRect(l.legendSwatches[s], m_series[s].color);
        painter.drawText(l.legendLabels[s].rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         l.legendLabels[s].text);
    }
}

void BarChart::changeEvent(QEvent *event)
{
    // Every measure comes from the font, so a new one changes the minimum size as well as the
    // picture.
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace ui
