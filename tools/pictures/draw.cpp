// Draws the program's own pictures as PNG files into the folder given on the command line.
// tools/pictures/make.sh builds this, runs it and turns the window pictures into GIFs.

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSvgGenerator>

namespace {

// These colours are shared by the drawing functions below. Several translucent tints repeat the
// same numbers with an alpha value instead of using the constant, for example QColor(37, 86, 170,
// 18) for Blue and QColor(232, 176, 75, 40) for Gold, so changing a colour here means changing
// those literals too.
const QColor Navy(24, 52, 110);
const QColor Blue(37, 86, 170);
const QColor Sky(226, 235, 248);
const QColor Red(206, 54, 60);
const QColor Gold(232, 176, 75);
const QColor Cream(252, 248, 240);
const QColor Ink(45, 50, 62);
const QColor Green(46, 140, 87);

// Set once in main before the first drawing call, then only read, by save and drawScalableIcon.
// Both add the slash themselves.
QString outDir;

// Sizes are in pixels, not points, so the text keeps its place in the fixed layouts whatever the
// screen's resolution. Fractions are rounded to whole pixels: 11.5 becomes 12 and 10.5 becomes 11.
// Hinting is off so that letter shapes are not bent to the pixel grid; paintIcon turns it back on
// for its smallest sizes.
QFont font(const QString &family, double px, int weight = QFont::Normal, bool italic = false)
{
    QFont f(family);
    f.setPixelSize(qRound(px));
    f.setWeight(QFont::Weight(weight));
    f.setItalic(italic);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}
QFont serif(double px, int weight = QFont::Normal, bool italic = false)
{
    return font(QStringLiteral("DejaVu Serif"), px, weight, italic);
}
QFont sans(double px, int weight = QFont::Normal) { return font(QStringLiteral("DejaVu Sans"), px, weight); }
QFont cjk(double px, int weight = QFont::Normal)
{
    return font(QStringLiteral("Noto Sans CJK SC"), px, weight);
}
QFont cjkSerif(double px, int weight = QFont::Normal)
{
    return font(QStringLiteral("Noto Serif CJK SC"), px, weight);
}

// A new QImage holds undefined pixels, so the fill is needed even when the picture is to start out
// transparent. The icons, tree images and cursors rely on the transparent default for everything
// outside their shapes.
QImage canvas(int w, int h, const QColor &fill = Qt::transparent)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

// QImage::save picks the file format from the extension, so the name must carry one. Callers end
// their painter first, so that the image is complete and no longer being painted on when it is
// written.
void save(const QImage &image, const QString &name) { image.save(outDir + u'/' + name); }

// The stripe width is a fraction when r.width() is not a multiple of three: 90 gives 30 each, but
// 10 gives 3.33, and the inner edges then fall between pixels. fillRect takes its colour directly,
// so the caller's pen and brush stay as they were.
void tricolour(QPainter &p, const QRectF &r)
{
    const qreal third = r.width() / 3;
    p.fillRect(QRectF(r.left(), r.top(), third, r.height()), Blue);
    p.fillRect(QRectF(r.left() + third, r.top(), third, r.height()), Qt::white);
    p.fillRect(QRectF(r.left() + 2 * third, r.top(), third, r.height()), Red);
}

// Small pictograms, drawn in a 16 x 16 box and scaled by the painter.
void headphones(QPainter &p, const QColor &c)
{
    p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so
    // this is the upper half of the circle. It ends at y = 7.5, just above the ear pieces that
    // start at 8; the round caps of the pen close the gap.
    p.drawArc(QRectF(2.5, 2, 11, 11), 0, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(1.5, 8, 3.5, 6.5), 1.2, 1.2);
    p.drawRoundedRect(QRectF(11, 8, 3.5, 6.5), 1.2, 1.2);
}

// The pencil is built upright around the origin, from y = -7.2 to its point at 7.2, then turned 45
// degrees about the centre of the box, which brings the point to the lower left. The save and
// restore keep that turn from reaching whatever the caller draws next.
void pencil(QPainter &p, const QColor &c)
{
    p.save();
    p.translate(8, 8);
    p.rotate(45);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRect(QRectF(-1.9, -7.2, 3.8, 10));
    p.setBrush(c.darker(140));
    p.drawRect(QRectF(-1.9, -7.2, 3.8, 1.8));
    p.setBrush(QColor(240, 214, 170));
    QPolygonF tip;
    tip << QPointF(-1.9, 2.8) << QPointF(1.9, 2.8) << QPointF(0, 7.2);
    p.drawPolygon(tip);
    p.setBrush(Ink);
    QPolygonF lead;
    // The lead must stay inside the wooden tip: at y = 5.4 the tip is still about 0.78 wide on
    // each side of the axis, so 0.7 fits. Both shapes end in the same point.
    lead << QPointF(-0.7, 5.4) << QPointF(0.7, 5.4) << QPointF(0, 7.2);
    p.drawPolygon(lead);
    p.restore();
}

void book(QPainter &p, const QColor &c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPainterPath left;
    left.moveTo(8, 4);
    left.cubicTo(6, 2.5, 3, 2.5, 1, 3.2);
    left.lineTo(1, 13.5);
    left.cubicTo(3, 12.8, 6, 12.8, 8, 14.2);
    left.closeSubpath();
    p.drawPath(left);
    // The right page is the left one mirrored by x' = 16 - x. The spine at x = 8 stays in place,
    // so the pages meet there, and the outer edge moves from 1 to 15.
    p.drawPath(QTransform(-1, 0, 0, 1, 16, 0).map(left));
    p.setPen(QPen(Qt::white, 0.9));
    for (qreal y : {6.0, 8.3, 10.6}) {
        p.drawLine(QPointF(2.8, y - 0.4), QPointF(6.6, y + 0.3));
        p.drawLine(QPointF(9.4, y + 0.3), QPointF(13.2, y - 0.4));
    }
}

// Here at is the top left corner of the scaled box, not its centre, and size is its side in the
// caller's units. The order matters: translating before scaling keeps at unscaled. The restore
// also brings back the caller's pen and brush, which the pictograms change.
void pictogram(QPainter &p, void (*draw)(QPainter &, const QColor &), const QColor &c, const QPointF &at,
               qreal size)
{
    p.save();
    p.translate(at);
    p.scale(size / 16, size / 16);
    draw(p, c);
    p.restore();
}

void eiffel(QPainter &p, const QRectF &box, const QColor &c)
{
    // A simple silhouette: two curved legs, two platforms and a spire.
    const qreal w = box.width(), h = box.height(), x = box.left(), y = box.top();
    // The outline runs down the right side, under the arch between the legs and up the left side.
    // All points are fractions of the box, and each left-hand x is one minus its right-hand
    // partner, such as 0.38 and 0.62. Change them in pairs to keep the tower symmetrical.
    QPainterPath tower;
    tower.moveTo(x + w * 0.47, y);
    tower.lineTo(x + w * 0.53, y);
    tower.lineTo(x + w * 0.56, y + h * 0.35);
    tower.cubicTo(x + w * 0.62, y + h * 0.62, x + w * 0.78, y + h * 0.86, x + w, y + h);
    tower.lineTo(x + w * 0.7, y + h);
    tower.cubicTo(x + w * 0.62, y + h * 0.84, x + w * 0.38, y + h * 0.84, x + w * 0.3, y + h);
    tower.lineTo(x, y + h);
    tower.cubicTo(x + w * 0.22, y + h * 0.86, x + w * 0.38, y + h * 0.62, x + w * 0.44, y + h * 0.35);
    tower.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(tower);
    // The platforms are painted over the finished outline, so with a translucent colour, as in
    // drawMainBanner, they come out denser where they cross the tower.
    p.fillRect(QRectF(x + w * 0.36, y + h * 0.58, w * 0.28, h * 0.035), c);
    p.fillRect(QRectF(x + w * 0.41, y + h * 0.34, w * 0.18, h * 0.03), c);
}

void drawStartBackground()
{
    QImage image = canvas(554, 403);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 403);
    sky.setColorAt(0, QColor(246, 249, 254));
    sky.setColorAt(1, QColor(221, 231, 246));
    p.fillRect(image.rect(), sky);

    // Soft circles in the corner behind the title.
    QRadialGradient glow(60, 40, 180);
    // The glow fades to alpha 0 at its radius of 180. Beyond that the gradient goes on with its
    // last colour, so filling the whole image changes nothing there.
    glow.setColorAt(0, QColor(255, 255, 255, 200));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(image.rect(), glow);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(37, 86, 170, 18));
    p.drawEllipse(QPointF(250, -30), 120, 120);
    p.setBrush(QColor(206, 54, 60, 14));
    p.drawEllipse(QPointF(-40, 330), 110, 110);

    tricolour(p, QRectF(0, 0, 554, 5));

    p.setPen(Navy);
    p.setFont(serif(38, QFont::Bold, true));
    p.drawText(QPointF(22, 58), QStringLiteral("Pravolo"));
    p.setPen(Red);
    p.setFont(serif(38, QFont::Bold, true));
    p.setPen(Ink);
    p.setFont(cjk(15, QFont::Medium));
    p.drawText(QPointF(24, 84), QStringLiteral("法语在线练习 · 听力 语法 阅读"));
    p.setPen(QColor(90, 100, 120));
    p.setFont(serif(11.5, QFont::Normal, true));
    p.drawText(QPointF(24, 103), QStringLiteral("Apprenez le français, une question à la fois."));

    // The panel behind the status lines.
    p.setPen(QPen(QColor(37, 86, 170, 60), 1));
    p.setBrush(QColor(255, 255, 255, 190));
    // The half-pixel offsets centre the one-pixel pen on a row or column of pixels. On whole
    // coordinates antialiasing would spread the line over two.
    p.drawRoundedRect(QRectF(14.5, 118.5, 286, 56), 7, 7);

    // A frame and shadow around the banner.
    for (int i = 6; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(24, 52, 110, 7));
        p.drawRoundedRect(QRectF(317 - i + 2, 16 - i + 3, 223 + 2 * i, 340 + 2 * i), 4 + i, 4 + i);
    }
    p.setPen(QPen(QColor(24, 52, 110, 70), 1));
    p.setBrush(Qt::NoBrush);
    // This frame lies just outside a 223 x 340 area at (317, 16), the size of the picture made by
    // drawMainBanner. If that size changes, the shadow, this frame and the version text below must
    // change with it.
    p.drawRect(QRectF(316.5, 15.5, 224, 341));

    p.setPen(QColor(110, 120, 140));
    p.setFont(sans(10));
    p.drawText(QRectF(317, 364, 223, 20), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Pravolo 1.0"));
    p.end();
    save(image, QStringLiteral("start-background.png"));
}

void drawStartDecoration()
{
    QImage image = canvas(266, 111);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient card(0, 0, 0, 111);
    card.setColorAt(0, Qt::white);
    card.setColorAt(1, QColor(241, 245, 252));
    p.setPen(QPen(QColor(37, 86, 170, 70), 1));
    p.setBrush(card);
    p.drawRoundedRect(QRectF(0.5, 0.5, 265, 110), 9, 9);

    // One column of the card: the pictogram function, its colour and the two captions under it.
    // The loop below is laid out for exactly three of them.
    struct Kind {
        void (*draw)(QPainter &, const QColor &);
        QColor colour;
        QString name;
        QString french;
    };
    const Kind kinds[] = {{headphones, Blue, QStringLiteral("听力"), QStringLiteral("écouter")},
                          {pencil, Green, QStringLiteral("语法"), QStringLiteral("écrire")},
                          {book, Red, QStringLiteral("阅读"), QStringLiteral("lire")}};
    for (int i = 0; i < 3; ++i) {
        // The centres come to 46, 133 and 220, so the middle column sits at half of the 266-pixel
        // width. The captions are 80 wide and the step is 87, which leaves 7 pixels between
        // neighbours.
        const qreal cx = 46 + i * 87;
        QColor disc = kinds[i].colour;
        disc.setAlpha(28);
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
        p.drawEllipse(QPointF(cx, 33), 22, 22);
        // A 28-pixel pictogram placed at (cx - 14, 19) has its centre at (cx, 33), the centre of
        // the disc. Changing its size means moving the corner by half the difference.
        pictogram(p, kinds[i].draw, kinds[i].colour, QPointF(cx - 14, 19), 28);
        p.setPen(Ink);
        p.setFont(cjk(13, QFont::Bold));
        p.drawText(QRectF(cx - 40, 58, 80, 20), Qt::AlignCenter, kinds[i].name);
        p.setPen(QColor(100, 110, 130));
        p.setFont(serif(10, QFont::Normal, true));
        p.drawText(QRectF(cx - 40, 76, 80, 14), Qt::AlignCenter, kinds[i].french);
    }
    p.setPen(QColor(120, 128, 145));
    p.setFont(cjk(10));
    p.drawText(QRectF(0, 91, 266, 16), Qt::AlignCenter, QStringLiteral("初级 · 中级 · 高级  三个级别"));
    p.end();
    save(image, QStringLiteral("start-decoration.png"));
}

void drawMainBanner()
{
    QImage image = canvas(223, 340);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient night(0, 0, 0, 340);
    night.setColorAt(0, QColor(20, 44, 96));
    night.setColorAt(0.65, QColor(42, 90, 168));
    night.setColorAt(1, QColor(236, 170, 120));
    p.fillRect(image.rect(), night);

    p.setPen(Qt::NoPen);
    for (const QPointF &star : {QPointF(24, 22), QPointF(70, 40), QPointF(190, 30), QPointF(160, 70),
                                QPointF(40, 90), QPointF(205, 110)}) {
        p.setBrush(QColor(255, 255, 255, 150));
        p.drawEllipse(star, 1.2, 1.2);
    }
    // The tower reaches the bottom edge, 118 + 222 = 340. The flag band drawn at the end covers
    // its lowest 6 pixels, so the band has to come after it.
    eiffel(p, QRectF(118, 118, 92, 222), QColor(16, 30, 62, 215));

    p.setPen(Qt::white);
    p.setFont(cjkSerif(34, QFont::Bold));
    p.drawText(QRectF(16, 30, 200, 46), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("每日一练"));
    p.setPen(QColor(255, 226, 170));
    p.setFont(serif(13, QFont::Normal, true));
    p.drawText(QRectF(18, 78, 200, 40), Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("Un peu de français\nchaque jour"));

    p.setPen(QColor(255, 255, 255, 230));
    p.setFont(cjk(12));
    // This is a text baseline, not the top of a line. The four lines land at 146, 170, 194 and
    // 218, clear of the button that starts at 270.
    int y = 146;
    for (const QString &line : {QStringLiteral("● 听力：原声短文"), QStringLiteral("● 语法：选择填空"),
                                QStringLiteral("● 阅读：篇章理解"), QStringLiteral("● 考研二外专项")}) {
        p.drawText(QPointF(18, y), line);
        y += 24;
    }

    p.setPen(Qt::NoPen);
    p.setBrush(Red);
    // A radius of half the height makes the ends full semicircles. The button in drawWideBanner
    // does the same with 14.5 for a height of 29.
    p.drawRoundedRect(QRectF(16, 270, 104, 32), 16, 16);
    p.setPen(Qt::white);
    p.setFont(cjk(13, QFont::Bold));
    p.drawText(QRectF(16, 270, 104, 32), Qt::AlignCenter, QStringLiteral("立即练习 ›"));
    tricolour(p, QRectF(0, 334, 223, 6));
    p.end();
    save(image, QStringLiteral("banner-main.png"));
}

void drawSmallBanner()
{
    QImage image = canvas(193, 57);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, 193, 0);
    bg.setColorAt(0, QColor(255, 246, 232));
    bg.setColorAt(1, QColor(255, 232, 214));
    p.fillRect(image.rect(), bg);
    p.setPen(Qt::NoPen);
    p.setBrush(Red);
    p.drawEllipse(QPointF(28, 28.5), 19, 19);
    // The 26-pixel box at (15, 15.5) has its centre at (28, 28.5), the same as the red disc.
    pictogram(p, headphones, Qt::white, QPointF(15, 15.5), 26);
    p.setPen(Navy);
    p.setFont(cjk(15, QFont::Bold));
    p.drawText(QPointF(56, 26), QStringLiteral("法语听力精选"));
    p.setPen(QColor(150, 70, 50));
    p.setFont(serif(10.5, QFont::Normal, true));
    p.drawText(QPointF(57, 44), QStringLiteral("Écoutez et progressez"));
    p.end();
    save(image, QStringLiteral("banner-small.png"));
}

void drawWideBanner()
{
    QImage image = canvas(785, 57);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, 785, 0);
    bg.setColorAt(0, QColor(24, 52, 110));
    bg.setColorAt(1, QColor(48, 104, 186));
    p.fillRect(image.rect(), bg);
    tricolour(p, QRectF(0, 0, 10, 57));
    p.setPen(Qt::white);
    p.setFont(serif(24, QFont::Bold, true));
    p.drawText(QPointF(26, 37), QStringLiteral("Pravolo"));
    p.setFont(cjk(16, QFont::Bold));
    p.drawText(QPointF(160, 27), QStringLiteral("题库每周更新 —— 听力 · 语法 · 阅读"));
    p.setPen(QColor(255, 226, 170));
    p.setFont(cjk(12));
    p.drawText(QPointF(160, 46), QStringLiteral("初级到高级，考研二外专项练习，每道题都有同学的解析"));
    p.setPen(Qt::NoPen);
    p.setBrush(Gold);
    p.drawRoundedRect(QRectF(652, 14, 112, 29), 14.5, 14.5);
    p.setPen(Navy);
    p.setFont(cjk(13, QFont::Bold));
    p.drawText(QRectF(652, 14, 112, 29), Qt::AlignCenter, QStringLiteral("了解更多 ›"));
    p.end();
    save(image, QStringLiteral("banner-wide.png"));
}

void drawFreePractice()
{
    QImage image = canvas(799, 234);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(image.rect(), Cream);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(232, 176, 75, 40));
    // The circle is taller than the picture and is cut off at the top, bottom and left. Its right
    // edge is at 280, so it stays clear of the text that starts at 300.
    p.drawEllipse(QPointF(130, 117), 150, 150);

    // An open book with a pen lying on it.
    p.save();
    p.translate(40, 40);
    p.setBrush(QColor(0, 0, 0, 25));
    p.drawRoundedRect(QRectF(6, 132, 176, 12), 6, 6);
    QPainterPath page;
    page.moveTo(90, 22);
    page.cubicTo(66, 6, 28, 6, 4, 16);
    page.lineTo(4, 136);
    page.cubicTo(28, 126, 66, 126, 90, 142);
    page.closeSubpath();
    p.setPen(QPen(QColor(190, 170, 140), 1.5));
    p.setBrush(Qt::white);
    p.drawPath(page);
    // Mirrored by x' = 180 - x, which leaves the spine at x = 90 and puts the outer edge at 176.
    p.drawPath(QTransform(-1, 0, 0, 1, 180, 0).map(page));
    p.setPen(QPen(QColor(37, 86, 170, 110), 2, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 6; ++i) {
        const qreal y = 36 + i * 16;
        p.drawLine(QPointF(18, y), QPointF(76, y + 4));
        // The last line on the right page stops at 138 instead of 162, like the end of a
        // paragraph.
        p.drawLine(QPointF(104, y + 4), QPointF(162 - (i == 5 ? 24 : 0), y));
    }
    p.restore();
    p.save();
    p.translate(150, 150);
    // Qt applies these steps to the drawing from last to first: the middle of the 16-unit box
    // moves to the origin, is enlarged to about 83 pixels, turned and then placed at (150, 150).
    // With the 45 degrees inside pencil, the turn of -35 leaves a net tilt of 10 degrees, so the
    // point faces almost straight down.
    p.rotate(-35);
    p.scale(5.2, 5.2);
    p.translate(-8, -8);
    pencil(p, Red);
    p.restore();

    p.setPen(Navy);
    p.setFont(cjkSerif(40, QFont::Bold));
    p.drawText(QPointF(300, 84), QStringLiteral("自由练习资料"));
    p.setPen(Red);
    p.setFont(serif(18, QFont::Normal, true));
    p.drawText(QPointF(302, 118), QStringLiteral("Pratique libre — à votre rythme"));
    p.setPen(Ink);
    p.setFont(cjk(15));
    p.drawText(QPointF(302, 158), QStringLiteral("这是一份自由练习资料：没有选择题，"));
    p.drawText(QPointF(302, 184), QStringLiteral("请阅读图片与原文，收听音频，也欢迎添加你的解析。"));
    tricolour(p, QRectF(302, 204, 90, 4));
    p.end();
    save(image, QStringLiteral("free-practice.png"));
}

// The icon is laid out on a 64-unit grid and drawn at each size for itself: the tile and the
// flag band are snapped to whole pixels and the letter is hinted at the smallest sizes, so that
// they stay sharp. For SVG the letter is a path, so that the file needs no installed font.
void paintIcon(QPainter &p, int size, bool letterAsPath)
{
    const qreal k = size / 64.0;
    // Rounds a grid length to whole pixels. At size 16 the factor is 0.25, so the margin of 2
    // units is 0.5 and becomes 1, and the band's top at 51 units is 12.75 and becomes 13. Without
    // the rounding these edges would blur at small sizes.
    const auto px = [k](qreal units) { return qreal(qRound(units * k)); };
    const qreal margin = px(2);
    const QRectF tile(margin, margin, size - 2 * margin, size - 2 * margin);
    // This is 13 units on the full tile of 60. It is taken from the rounded tile width, so the
    // corners keep their proportion when the margin was rounded.
    const qreal radius = tile.width() * 13 / 60;
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile, radius, radius);

    QLinearGradient bg(0, 0, 0, size);
    bg.setColorAt(0, QColor(52, 106, 196));
    bg.setColorAt(1, Navy);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawPath(tilePath);

    QFont letterFont = serif(44 * k, QFont::Bold, true);
    if (size <= 24)
        letterFont.setHintingPreference(QFont::PreferFullHinting);
    // The box reaches from -2 to 56 units, so its centre is at 27 rather than at the tile's 32.
    // This lifts the letter to make room for the flag band.
    const QRectF letterBox(2 * k, -2 * k, 60 * k, 58 * k);
    const QString letter = QStringLiteral("P");
    if (letterAsPath) {
        // Where drawText with Qt::AlignCenter puts the baseline.
        const QFontMetricsF metrics(letterFont);
        const QPointF baseline(letterBox.center().x() - metrics.horizontalAdvance(letter) / 2,
                               letterBox.center().y() - (metrics.ascent() + metrics.descent()) / 2
                                   + metrics.ascent());
        QPainterPath glyph;
        glyph.addText(baseline, letterFont, letter);
        // The pen is still Qt::NoPen from the tile, so the letter is filled without an outline
        // that would make it heavier.
        p.setBrush(Qt::white);
        p.drawPath(glyph);
    } else {
        p.setPen(Qt::white);
        p.setFont(letterFont);
        p.drawText(letterBox, Qt::AlignCenter, letter);
    }

    // The flag band: three stripes cut out of the tile's rounded bottom.
    const qreal bandTop = px(51);
    // The inner edges are rounded from the tile's left side, and neighbouring stripes share an
    // edge, so no gap can open between them. At size 16 the tile runs from 1 to 15 and the edges
    // are 1, 6, 10 and 15, making stripes 5, 4 and 5 pixels wide.
    const qreal edges[] = {tile.left(), tile.left() + qRound(tile.width() / 3),
                           tile.left() + qRound(tile.width() * 2 / 3), tile.right()};
    const QColor colours[] = {Blue, Qt::white, Red};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        QPainterPath stripe;
        stripe.addRect(QRectF(QPointF(edges[i], bandTop), QPointF(edges[i + 1], tile.bottom())));
        p.setBrush(colours[i]);
        // Cutting each stripe with the tile keeps the lower corners round; plain rectangles would
        // fill the transparent corners.
        p.drawPath(tilePath.intersected(stripe));
    }
}

void drawIcon(int size, const QString &name)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintIcon(p, size, false);
    p.end();
    save(image, name);
}

void drawScalableIcon(const QString &name)
{
    QSvgGenerator svg;
    svg.setFileName(outDir + u'/' + name);
    svg.setSize(QSize(64, 64));
    svg.setViewBox(QRect(0, 0, 64, 64));
    svg.setTitle(QStringLiteral("Pravolo"));
    // The painter is declared after the generator and so is destroyed before it, which ends the
    // painting and completes the file. That is why there is no call to save here. With a size of
    // 64 one grid unit is one unit of the view box.
    QPainter p(&svg);
    p.setRenderHint(QPainter::Antialiasing);
    paintIcon(p, 64, true);
}

// The tree images at 16 x 16 and, for screens of twice the density, at 32 x 32 ("@2x").
void drawTreeImages(int scale)
{
    // This array and names below are matched by position, so entries must be added or moved in
    // both.
    const std::pair<void (*)(QPainter &, const QColor &), QColor> images[] = {
        {headphones, Blue}, {pencil, Green}, {book, Red}};
    const char *names[] = {"tree-listening", "tree-grammar", "tree-reading"};
    for (int i = 0; i < 3; ++i) {
        QImage image = canvas(16 * scale, 16 * scale);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Scaling the painter lets the same 16-unit drawing fill the larger canvas with real
        // detail instead of enlarged pixels.
        p.scale(scale, scale);
        images[i].first(p, images[i].second);
        p.end();
        save(image, QLatin1String(names[i]) + (scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale))
                        + QStringLiteral(".png"));
    }
}

QPainterPath handOutline()
{
    // The index finger points straight up; its tip is at (5, 0).
    QPainterPath hand;
    hand.moveTo(3, 2.5);
    hand.cubicTo(3, 0.5, 7.5, 0.5, 7.5, 2.5);
    hand.lineTo(7.5, 11);
    hand.cubicTo(7.5, 9.5, 11, 9.5, 11, 11.5);
    // The finger curves meet at (11, 11.5) and (14.5, 12.5). drawCursor starts its lines between
    // the fingers at these same points, so move them together.
    hand.cubicTo(11, 10, 14.5, 10, 14.5, 12.5);
    hand.cubicTo(14.5, 11.2, 18, 11.2, 18, 13.5);
    hand.lineTo(18, 21);
    hand.cubicTo(18, 25, 16.5, 27, 15.5, 29);
    hand.lineTo(6, 29);
    hand.cubicTo(5, 26.5, 1, 22, 0.6, 19.5);
    hand.cubicTo(0.2, 17.5, 2, 16.5, 3, 18);
    hand.closeSubpath();
    return hand;
}

// A 32 x 32 cursor, or its twice-as-dense 64 x 64 form for high-density screens.
void drawCursor(const QColor &fill, const QColor &outline, bool shaded, const QString &name, int scale = 1)
{
    QImage image = canvas(32 * scale, 32 * scale);
    QPainter p(&image);
    // The plain cursor at scale 1 is drawn without smoothing, so it holds no half-transparent edge
    // pixels. The shaded and the larger cursors have smooth edges.
    p.setRenderHint(QPainter::Antialiasing, shaded || scale > 1);
    p.scale(scale, scale);
    // Because this follows the scaling, it is half a unit at either scale: half a pixel at 1, a
    // whole pixel at 2. It puts an outline lying on whole coordinates squarely onto pixels, since
    // the pen is one unit wide and grows with the scale.
    p.translate(0.5, 0.5);
    p.setPen(QPen(outline, 1));
    p.setBrush(fill);
    p.drawPath(handOutline());
    p.setPen(QPen(outline, 1));
    p.drawLine(QPointF(11, 11.5), QPointF(11, 16));
    p.drawLine(QPointF(14.5, 12.5), QPointF(14.5, 16.5));
    if (shaded) {
        p.setPen(QPen(fill.darker(125), 1));
        p.drawLine(QPointF(6, 27), QPointF(15, 27));
    }
    p.end();
    save(image, name);
}

} // namespace

// The application object must exist before any font is used or text drawn. No event loop is
// started: the pictures are drawn one after the other and the program ends. Each drawing call
// makes its own image, so their order is free, but outDir must be set and its folder created
// before the first of them.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    // Creates missing parent folders as well, and does no harm if the folder is already there.
    QDir().mkpath(outDir);
    drawStartBackground();
    drawStartDecoration();
    drawMainBanner();
    drawSmallBanner();
    drawWideBanner();
    drawFreePractice();
    drawIcon(256, QStringLiteral("pravolo.png"));
    drawIcon(32, QStringLiteral("pravolo-32.png"));
    // The installed icon theme's sizes.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        drawIcon(size, QStringLiteral("hicolor-%1.png").arg(size));
    drawScalableIcon(QStringLiteral("hicolor.svg"));
    drawTreeImages(1);
    drawTreeImages(2);
    // The file name and the scale are passed separately, so the "@2x" names must go with a scale
    // of 2, as in the last two calls.
    drawCursor(Qt::white, Qt::black, false, QStringLiteral("hand-cursor.png"));
    drawCursor(QColor(255, 224, 189), QColor(60, 40, 30), true, QStringLiteral("hand-cursor-color.png"));
    drawCursor(Qt::white, Qt::black, false, QStringLiteral("hand-cursor@2x.png"), 2);
    drawCursor(QColor(255, 224, 189), QColor(60, 40, 30), true, QStringLiteral("hand-cursor-color@2x.png"),
               2);
    return 0;
}
