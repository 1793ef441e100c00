// Draws the sample bank's pictures: each passage of server/data/bank.json as a page, the
// street map of the listening question 1103, and the service's three banners.
// Usage: render-bank <bank.json> <output folder>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace {

const QColor Navy(24, 52, 110);
const QColor Red(206, 54, 60);
const QColor Ink(40, 44, 54);
const QColor Paper(255, 253, 246);
const QColor Gold(232, 176, 75);

QFont font(const QString &family, int px, int weight = QFont::Normal, bool italic = false)
{
    QFont f(family);
    // Sizes are in pixels, not points, so the pictures do not change with the screen's resolution.
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    f.setItalic(italic);
    return f;
}

// Lays a paragraph out at the given width; gives its height.
qreal layoutParagraph(QTextLayout &layout, qreal width)
{
    // Lines can be created only between beginLayout() and endLayout().
    layout.beginLayout();
    qreal height = 0;
    while (true) {
        // An invalid line means that the text is used up.
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides where the line breaks, so it must be set before the next line is
        // created.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height() * 1.15;
    }
    layout.endLayout();
    return height;
}

void renderPassage(const QJsonObject &passage, const QString &file)
{
    // 560 applies when the passage gives no width or one that is not a number.
    const int width = passage.value(QLatin1String("width")).toInt(560);
    const qreal margin = 28;
    const QString title = passage.value(QLatin1String("title")).toString();
    const QStringList paragraphs = passage.value(QLatin1String("text")).toString().split(u'\n');
    // Three spaces in a row are taken as columns, which line up only in a fixed-width font.
    const bool tabular = passage.value(QLatin1String("text")).toString().contains(QLatin1String("   "));
    const QFont body = tabular ? font(QStringLiteral("DejaVu Sans Mono"), 15) : font(QStringLiteral("DejaVu Serif"), 16);
    const QFont heading = font(QStringLiteral("DejaVu Serif"), 21, QFont::Bold);

    // The layouts are made first because the image needs its height before anything can be
    // painted. This function owns them and deletes each one after drawing it.
    QList<QTextLayout *> layouts;
    qreal height = margin + 40;
    for (const QString &text : paragraphs) {
        // An empty paragraph gets a space so that it has a line with a height; the -8 then makes
        // the gap smaller than a full line.
        auto *layout = new QTextLayout(text.isEmpty() ? QStringLiteral(" ") : text, body);
        height += layoutParagraph(*layout, width - 2 * margin) + (text.isEmpty() ? -8 : 2);
        layouts << layout;
    }
    height += margin;

    QImage image(width, int(height), QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so the background is painted before the rest.
    image.fill(Paper);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(QRectF(0, 0, 6, height), Navy);
    p.setPen(Navy);
    p.setFont(heading);
    p.drawText(QRectF(margin, margin - 6, width - 2 * margin, 34), Qt::AlignLeft | Qt::AlignVCenter, title);
    p.setPen(QPen(Gold, 2));
    p.drawLine(QPointF(margin, margin + 32), QPointF(margin + 80, margin + 32));
    p.setPen(Ink);
    qreal y = margin + 44;
    for (int i = 0; i < layouts.size(); ++i) {
        layouts[i]->draw(&p, QPointF(margin, y));
        y += layouts[i]->boundingRect().height() * 1.15 + (paragraphs[i].isEmpty() ? -8 : 2);
        delete layouts[i];
    }
    // Painting ends before the image is saved; the file's suffix chooses the format.
    p.end();
    image.save(file);
}

void renderMap(const QString &file)
{
    // All positions on the map are fixed pixels, with the origin at the top left and y growing
    // downwards.
    QImage image(420, 260, QImage::Format_RGB32);
    image.fill(QColor(244, 241, 232));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 214, 222));
    p.drawRect(QRectF(0, 150, 420, 34));  // the long street
    p.drawRect(QRectF(250, 0, 34, 260));  // the street to the left of the chemist's
    // Changes the painter's pen, brush and font and does not restore them, so the drawing after
    // the blocks sets its own.
    const auto block = [&](const QRectF &r, const QColor &c, const QString &label) {
        p.setPen(QPen(c.darker(130), 1.5));
        p.setBrush(c);
        p.drawRoundedRect(r, 6, 6);
        p.setPen(Ink);
        p.setFont(font(QStringLiteral("DejaVu Sans"), 14, QFont::Bold));
        p.drawText(r, Qt::AlignCenter, label);
    };
    // Sits in the corner of the crossing: the side street ends at x = 284 and the long one at y =
    // 184.
    block(QRectF(295, 194, 110, 54), QColor(160, 214, 170), QStringLiteral("Pharmacie"));
    block(QRectF(150, 40, 90, 60), QColor(245, 205, 150), QStringLiteral("Cinéma"));
    block(QRectF(295, 40, 110, 60), QColor(170, 196, 235), QStringLiteral("Gare"));
    block(QRectF(20, 194, 110, 54), QColor(230, 200, 210), QStringLiteral("Poste"));
    // The route follows the middle of both streets, y = 150 + 17 and x = 250 + 17, and stops level
    // with the cinema and the station.
    p.setPen(QPen(Red, 3, Qt::DashLine, Qt::RoundCap));
    p.drawLine(QPointF(20, 167), QPointF(267, 167));
    p.drawLine(QPointF(267, 167), QPointF(267, 70));
    // Drawn after the route, so the dot covers its starting end.
    p.setBrush(Red);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(20, 167), 6, 6);
    // Text is drawn with the pen, which the dot had switched off.
    p.setPen(Ink);
    p.setFont(font(QStringLiteral("DejaVu Sans"), 12));
    p.drawText(QPointF(12, 140), QStringLiteral("Vous êtes ici"));
    p.end();
    image.save(file);
}

void renderBanner(int width, int height, const QString &headline, const QString &line, const QString &file)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, width, height);
    bg.setColorAt(0, QColor(255, 243, 224));
    bg.setColorAt(1, QColor(252, 222, 196));
    // Covers the whole image, so no separate fill is needed.
    p.fillRect(image.rect(), bg);
    p.fillRect(QRectF(0, 0, width, 5), Red);
    // Chooses between two layouts: 223 x 340 is tall, with large text in two roomy boxes, while
    // 193 x 57 and 785 x 57 fit both texts into the low strip.
    const bool tall = height > width;
    p.setPen(Navy);
    p.setFont(font(QStringLiteral("Noto Serif CJK SC"), tall ? 30 : 18, QFont::Bold));
    const QRectF headRect = tall ? QRectF(16, 40, width - 32, 100) : QRectF(14, 6, width - 28, 26);
    p.drawText(headRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, headline);
    p.setPen(Red);
    p.setFont(font(QStringLiteral("Noto Sans CJK SC"), tall ? 14 : 12));
    // In the low layout the headline's box ends at y = 32 and this one at 52, inside the height of
    // 57.
    const QRectF lineRect = tall ? QRectF(16, 150, width - 32, 150) : QRectF(14, 30, width - 28, 22);
    p.drawText(lineRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, line);
    p.end();
    image.save(file);
}

} // namespace

int main(int argc, char *argv[])
{
    // Fonts and text layouts need the application object. It also takes Qt's own options, such as
    // -platform, out of argc and argv, so the arguments are counted after it.
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QString out = QString::fromLocal8Bit(argv[2]);
    // Saving an image does not create folders, so both are made first; mkpath() also succeeds when
    // they exist.
    QDir().mkpath(out + QStringLiteral("/pictures"));
    QDir().mkpath(out + QStringLiteral("/banners"));

    // Text that is not valid JSON, or has no questions, gives an empty array: no passage is drawn,
    // but the map and the banners still are.
    const QJsonArray questions = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("questions")).toArray();
    for (const QJsonValue &value : questions) {
        const QJsonObject q = value.toObject();
        const QString picture = q.value(QLatin1String("picture")).toString();
        // A question without a passage is passed over. The picture's path is relative to the
        // output folder.
        if (q.contains(QLatin1String("passage")))
            renderPassage(q.value(QLatin1String("passage")).toObject(), out + u'/' + picture);
    }
    renderMap(out + QStringLiteral("/pictures/q1103.png"));
    renderBanner(223, 340, QStringLiteral("本周新题上线"),
                 QStringLiteral("听力、语法、阅读各有新题。\n\nDe nouvelles questions chaque semaine : bonne pratique !"),
                 out + QStringLiteral("/banners/main.png"));
    renderBanner(193, 57, QStringLiteral("听力小贴士"), QStringLiteral("先读题，再听录音"), out + QStringLiteral("/banners/small.png"));
    renderBanner(785, 57, QStringLiteral("学习指南：如何用 Pravolo 高效练习法语"),
                 QStringLiteral("每天十道题，坚持一个月，听说读写全面提升。"), out + QStringLiteral("/banners/wide.png"));
    return 0;
}
