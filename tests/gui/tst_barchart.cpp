#include "GuiHarness.h"
#include "ui/BarChart.h"
#include "ui/Toolkit.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>

namespace {

const QColor Blue(0x20, 0x9f, 0xdf);
const QColor Green(0x99, 0xca, 0x53);
const QColor Orange(0xf6, 0xa6, 0x25);

// The last 30 days' labels, as the progress window gives them, ending on a date of two-digit
// month and day (the widest labels).
QStringList thirtyDays()
{
    QStringList dates;
    for (int i = 29; i >= 0; --i)
        dates << QDate(2026, 12, 14).addDays(-i).toString(QStringLiteral("M/d"));
    return dates;
}

// The progress window's two charts: accuracy of three types by level, and answers per day.
void makeChart(ui::BarChart &chart, bool days)
{
    chart.setFont(ui::songTi(9));
    if (days) {
        chart.setCategories(thirtyDays());
        chart.setSeries({{QStringLiteral("答题数"), Blue}});
        QList<double> counts;
        for (int i = 0; i < 30; ++i)
            counts << (i * 7) % 12;
        chart.setValues(0, counts);
    } else {
        chart.setCategories({QStringLiteral("听力"), QStringLiteral("语法"), QStringLiteral("阅读")});
        chart.setSeries({{QStringLiteral("初级"), Blue},
                         {QStringLiteral("中级"), Green},
                         {QStringLiteral("高级"), Orange}});
        chart.setFixedTop(100);
        chart.setValueSuffix(QStringLiteral("%"));
        chart.setValues(0, {100, 50, 0});
        chart.setValues(1, {200.0 / 3, 10, 90});
        chart.setValues(2, {25, 75, 100});
    }
}

// The room a label's text needs, along its reading direction and across it.
bool holdsItsText(const ui::BarChart &chart, const ui::BarChart::Label &label)
{
    const QFontMetrics metrics = chart.fontMetrics();
    const QSize need(metrics.horizontalAdvance(label.text), metrics.height());
    const QSize room = label.upright ? label.rect.size().transposed() : label.rect.size();
    return room.width() >= need.width() && room.height() >= need.height();
}

QImage rendered(ui::BarChart &chart, qreal ratio)
{
    QImage image(chart.size() * ratio, QImage::Format_ARGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    chart.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Whether any pixel of the image inside this rectangle (in the widget's coordinates) is dark:
// text was drawn there.
bool inked(const QImage &image, const QRect &rect)
{
    const qreal ratio = image.devicePixelRatio();
    const QRect pixels(
        QPoint(std::floor(rect.left() * ratio), std::floor(rect.top() * ratio)),
        QPoint(std::ceil((rect.right() + 1) * ratio) - 1, std::ceil((rect.bottom() + 1) * ratio) - 1));
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            if (image.rect().contains(x, y) && qGray(image.pixel(x, y)) < 128)
                return true;
        }
    }
    return false;
}

} // namespace

// The progress window's bar chart: what it lays out from its figures, and what it draws.
class tst_BarChart : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareGuiTests(); }

    // A bar stands on the axis and is as tall as its value is of the axis' top.
    void aBarIsAsTallAsItsValue_data()
    {
        QTest::addColumn<double>("fixedTop");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("top");
        QTest::addColumn<QStringList>("ticks");
        const QStringList percents{"0%", "20%", "40%", "60%", "80%", "100%"};
        QTest::newRow("percentages") << 100.0 << QList<double>{0, 50, 200.0 / 3, 100} << 100.0 << percents;
        QTest::newRow("a percentage above the top stops at it")
            << 100.0 << QList<double>{120} << 100.0 << percents;
        QTest::newRow("no answers: whole steps still")
            << 0.0 << QList<double>{0, 0, 0} << 5.0 << QStringList{"0", "1", "2", "3", "4", "5"};
        QTest::newRow("counts: a top that five steps divide")
            << 0.0 << QList<double>{3, 7} << 10.0 << QStringList{"0", "2", "4", "6", "8", "10"};
        QTest::newRow("counts on a step")
            << 0.0 << QList<double>{25, 1} << 25.0 << QStringList{"0", "5", "10", "15", "20", "25"};
        QTest::newRow("counts just past a step")
            << 0.0 << QList<double>{26} << 30.0 << QStringList{"0", "6", "12", "18", "24", "30"};
    }

    void aBarIsAsTallAsItsValue()
    {
        QFETCH(double, fixedTop);
        QFETCH(QList<double>, values);
        QFETCH(double, top);
        QFETCH(QStringList, ticks);
        ui::BarChart chart;
        QStringList categories;
        for (int i = 0; i < values.size(); ++i)
            categories << QString::number(i + 1);
        chart.setCategories(categories);
        chart.setSeries({{QStringLiteral("a"), Blue}});
        chart.setFixedTop(fixedTop);
        if (fixedTop > 0)
            chart.setValueSuffix(QStringLiteral("%"));
        chart.setValues(0, values);
        QCOMPARE(chart.axisTop(), top);

        const ui::BarChart::Layout l = chart.layout(QSize(400, 240));
        QCOMPARE(l.top, top);
        QStringList texts;
        for (const ui::BarChart::Label &label : l.tickLabels)
            texts << label.text;
        QCOMPARE(texts, ticks);
        // The ticks climb evenly from the plot's bottom to its top.
        QCOMPARE(l.tickY.first(), l.plot.bottom());
        QVERIFY(qAbs(l.tickY.last() - l.plot.top()) <= 1);
        QCOMPARE(l.bars.size(), 1);
        QCOMPARE(l.bars[0].size(), values.size());
        for (int i = 0; i < values.size(); ++i) {
            const QRectF bar = l.bars[0][i];
            QCOMPARE(bar.bottom(), qreal(l.plot.top() + l.plot.height()));
            QVERIFY2(qAbs(bar.height() - std::min(values[i], top) / top * l.plot.height()) < 0.01,
                     qPrintable(QStringLiteral("bar %1 is %2 tall").arg(i).arg(bar.height())));
            QVERIFY(bar.width() > 0);
            QVERIFY(bar.left() >= l.plot.left() && bar.right() <= l.plot.right() + 1);
        }
    }

    // Every label whole, in the widget, clear of its neighbours and the bars, at the sizes the
    // progress window gives its charts, down to the least they ask for.
    void everyLabelIsWhole_data()
    {
        QTest::addColumn<bool>("days");
        QTest::addColumn<QSize>("size"); // an empty size: the chart's minimum
        QTest::addColumn<bool>("upright");
        QTest::newRow("30 days, at the least") << true << QSize() << true;
        QTest::newRow("30 days, beside the accuracy") << true << QSize(600, 200) << true;
        QTest::newRow("30 days, a wide window") << true << QSize(1800, 200) << false;
        QTest::newRow("accuracy, at the least") << false << QSize() << false;
        QTest::newRow("accuracy, beside the table") << false << QSize(300, 200) << false;
        QTest::newRow("accuracy, large") << false << QSize(900, 400) << false;
    }

    void everyLabelIsWhole()
    {
        QFETCH(bool, days);
        QFETCH(QSize, size);
        QFETCH(bool, upright);
        ui::BarChart chart;
        makeChart(chart, days);
        if (size.isEmpty())
            size = chart.minimumSizeHint();
        QVERIFY(size.expandedTo(chart.minimumSizeHint()) == size); // what it promises holds from there
        const ui::BarChart::Layout l = chart.layout(size);
        const QRect widget(QPoint(0, 0), size);

        QCOMPARE(l.categoryLabels.size(), chart.categories().size());
        QList<QRect> taken;
        for (int c = 0; c < l.categoryLabels.size(); ++c) {
            const ui::BarChart::Label &label = l.categoryLabels[c];
            QCOMPARE(label.text, chart.categories()[c]);
            QCOMPARE(label.upright, upright);
            QVERIFY2(holdsItsText(chart, label), qPrintable(label.text));
            QVERIFY2(widget.contains(label.rect), qPrintable(label.text));
            QVERIFY(!label.rect.intersects(l.plot));
            // Under its own group of bars.
            const qreal centre = (l.bars.first()[c].left() + l.bars.last()[c].right()) / 2;
            QVERIFY2(qAbs(label.rect.center().x() + 0.5 - centre) <= 1, qPrintable(label.text));
            taken << label.rect;
        }
        for (const ui::BarChart::Label &label : l.tickLabels) {
            QVERIFY2(holdsItsText(chart, label), qPrintable(label.text));
            QVERIFY2(widget.contains(label.rect), qPrintable(label.text));
            QVERIFY(!label.rect.intersects(l.plot));
            taken << label.rect;
        }
        QCOMPARE(l.legendLabels.size(), days ? 0 : 3);
        for (int s = 0; s < l.legendLabels.size(); ++s) {
            QCOMPARE(l.legendLabels[s].text, chart.series()[s].name);
            QVERIFY(holdsItsText(chart, l.legendLabels[s]));
            QVERIFY(widget.contains(l.legendLabels[s].rect));
            QVERIFY(widget.contains(l.legendSwatches[s]));
            taken << l.legendLabels[s].rect << l.legendSwatches[s];
        }
        for (int i = 0; i < taken.size(); ++i) {
            for (int j = i + 1; j < taken.size(); ++j)
                QVERIFY2(!taken[i].intersects(taken[j]),
                         qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
        }
        for (const QList<QRectF> &bars : l.bars) {
            for (const QRectF &bar : bars)
                QVERIFY(l.plot.adjusted(0, 0, 1, 1).toRectF().contains(bar) || bar.height() == 0);
        }
    }

    // The chart asks for more room as its font grows (twice the scaling, a larger font).
    void itAsksForTheRoomItsTextsTake()
    {
        ui::BarChart small, large;
        makeChart(small, true);
        makeChart(large, true);
        large.setFont(ui::songTi(18));
        QVERIFY(large.minimumSizeHint().width() > small.minimumSizeHint().width());
        QVERIFY(large.minimumSizeHint().height() > small.minimumSizeHint().height());
        const ui::BarChart::Layout l = large.layout(large.minimumSizeHint());
        for (const ui::BarChart::Label &label : l.categoryLabels)
            QVERIFY2(holdsItsText(large, label), qPrintable(label.text));
    }

    // What it draws is what it laid out: the bars in their colours and every label's text inside
    // its rectangle, upright ones included, at the screen's scaling and at twice it.
    void itDrawsWhatItLaysOut_data()
    {
        QTest::addColumn<bool>("days");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("30 days, 1x") << true << 1.0;
        QTest::newRow("30 days, 2x") << true << 2.0;
        QTest::newRow("accuracy, 1x") << false << 1.0;
        QTest::newRow("accuracy, 2x") << false << 2.0;
    }

    void itDrawsWhatItLaysOut()
    {
        QFETCH(bool, days);
        QFETCH(qreal, ratio);
        ui::BarChart chart;
        makeChart(chart, days);
        chart.resize(days ? QSize(560, 200) : QSize(320, 220));
        const ui::BarChart::Layout l = chart.layout(chart.size());
        const QImage image = rendered(chart, ratio);

        for (int s = 0; s < l.bars.size(); ++s) {
            for (int c = 0; c < l.bars[s].size(); ++c) {
                const QRectF bar = l.bars[s][c];
                const QPoint middle = (bar.center() * ratio).toPoint();
                if (bar.height() >= 2) {
                    QCOMPARE(image.pixelColor(middle), chart.series()[s].color);
                } else {
                    // An empty bar leaves the plot as it is, a little above its axis.
                    const QPoint above = (QPointF(bar.center().x(), l.plot.bottom() - 3) * ratio).toPoint();
                    QVERIFY(image.pixelColor(above) != chart.series()[s].color);
                }
            }
        }
        for (const ui::BarChart::Label &label : l.categoryLabels + l.tickLabels + l.legendLabels)
            QVERIFY2(inked(image, label.rect), qPrintable(label.text));
        // Nothing drawn past an upright label's far end: it was turned the right way.
        for (const ui::BarChart::Label &label : l.categoryLabels) {
            if (label.upright)
                QVERIFY(
                    !inked(image, QRect(label.rect.left(), label.rect.bottom() + 2, label.rect.width(), 6)));
        }
    }
};

QTEST_MAIN(tst_BarChart)
#include "tst_barchart.moc"
