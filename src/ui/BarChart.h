#pragma once

#include <QColor>
#include <QList>
#include <QRect>
#include <QStringList>
#include <QWidget>

namespace ui {

// Groups of bars along a row of categories, with a value axis on the left and, for more than one
// series, a legend below: drawn with QPainter, so that it is the same on every system and sharp
// at any scaling. Every label is shown whole: the category labels turn upright when the bars are
// too narrow for them lying down, and the chart asks for the room that takes.
class BarChart : public QWidget {
    Q_OBJECT
public:
    struct Series {
        QString name;
        QColor color;
    };

    // A text and the rectangle it is drawn in; an upright one reads from the bottom up.
    struct Label {
        QString text;
        QRect rect;
        bool upright = false;
    };

    // Where everything goes at one size of the chart, in the widget's coordinates.
    struct Layout {
        QRect plot; // the bars stand on its bottom edge; its top edge is the axis' top value
        double top = 0;
        QList<double> ticks;         // the values the axis names, from 0 up to top
        QList<int> tickY;            // where each tick's line is
        QList<Label> tickLabels;     // one per tick
        QList<Label> categoryLabels; // one per category, centred under its group of bars
        QList<QList<QRectF>> bars;   // [series][category]
        QList<QRect> legendSwatches; // one per series, when there is a legend
        QList<Label> legendLabels;
    };

    explicit BarChart(QWidget *parent = nullptr);

    void setCategories(const QStringList &categories);
    const QStringList &categories() const { return m_categories; }
    // Sets the series; their values start at 0.
    void setSeries(const QList<Series> &series);
    const QList<Series> &series() const { return m_series; }
    // One value per category; missing ones are 0.
    void setValues(int series, const QList<double> &values);
    double value(int series, int category) const;
    // A fixed top for the axis (100 for percentages); 0 lets the values decide, in whole steps.
    void setFixedTop(double top);
    // Written after each number of the axis ("%").
    void setValueSuffix(const QString &suffix);

    // The axis' top for the values shown: the fixed top, or a multiple of the axis' five steps
    // that holds the largest value, at least 5, so that every step is a whole number.
    double axisTop() const;
    Layout layout(const QSize &size) const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString tickText(double value) const;
    int widestCategory() const;
    int tickLabelWidth() const;
    int legendHeight() const;
    // The narrowest room for a group of bars that still takes an upright label and a bar of each
    // series.
    int narrowestSlot() const;

    QStringList m_categories;
    QList<Series> m_series;
    QList<QList<double>> m_values; // [series][category]
    double m_fixedTop = 0;
    QString m_suffix;
};

} // namespace ui
