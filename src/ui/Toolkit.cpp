#include "Toolkit.h"

#include "Image.h"
#include "Label.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QScreen>
#include <QTime>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// What a window and its widgets keep of their layout, so that a new scale can place them again.
const char *const ScaleProperty = "ui_layoutScale";
const char *const TwipsProperty = "ui_twips";
const char *const ClientProperty = "ui_clientTwips";
const char *const BaseFontProperty = "ui_basePointSize";
const char *const RefitProperty = "ui_refits";

int scaled(double scale, int value) { return qRound(value * scale / 15.0); }

// Rounded down, so that a window drawn smaller never passes the room it was fitted to.
int scaledDown(double scale, int value) { return int(std::floor(value * scale / 15.0 + 1e-9)); }

void placeAt(QWidget *widget, double scale, const QRect &rect)
{
    widget->setGeometry(scaled(scale, rect.left()), scaled(scale, rect.top()), scaled(scale, rect.width()),
                        scaled(scale, rect.height()));
}

// The margins of the frame the window system puts around the window, once it has made the window.
QMargins frameMargins(const QWidget *window)
{
    return window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
}

QRect availableArea(const QWidget *window)
{
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// Every font set on the window and its own widgets (not on a dialog over it), at the scale; a
// widget keeps the size it was given first.
void scaleFonts(const QList<QWidget *> &widgets, double scale)
{
    for (QWidget *widget : widgets) {
        if (!widget->testAttribute(Qt::WA_SetFont))
            continue;
        QFont font = widget->font();
        QVariant base = widget->property(BaseFontProperty);
        if (!base.isValid()) {
            base = font.pointSizeF() > 0 ? font.pointSizeF() : -double(font.pixelSize());
            widget->setProperty(BaseFontProperty, base);
        }
        if (base.toDouble() > 0)
            font.setPointSizeF(base.toDouble() * scale);
        else
            font.setPixelSize(std::max(1, qRound(-base.toDouble() * scale)));
        widget->setFont(font);
    }
}

void applyScale(QWidget *window, double scale)
{
    window->setProperty(ScaleProperty, scale);
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    widgets.removeIf([window](const QWidget *widget) { return widget->window() != window; });
    widgets.prepend(window);
    const QSize client = window->property(ClientProperty).toSize();
    if (client.isValid())
        window->setFixedSize(scaledDown(scale, client.width()), scaledDown(scale, client.height()));
    for (QWidget *widget : widgets) {
        const QVariant placed = widget->property(TwipsProperty);
        if (placed.isValid())
            placeAt(widget, scale, placed.toRect());
    }
    scaleFonts(widgets, scale);
    // What sizes itself to its text or picture does so again.
    for (QWidget *widget : widgets) {
        if (auto *label = qobject_cast<Label *>(widget); label && label->autoSize())
            label->adjustSize();
        else if (auto *image = qobject_cast<Image *>(widget))
            image->setPicture(image->picture());
    }
}

// The largest scale, up to 1, at which the window's frame fits the available area.
double fittingScale(const QSize &client, const QRect &available, const QMargins &margins)
{
    if (client.isEmpty() || available.isEmpty())
        return 1.0;
    const double across = (available.width() - margins.left() - margins.right()) * 15.0 / client.width();
    const double down = (available.height() - margins.top() - margins.bottom()) * 15.0 / client.height();
    return std::clamp(std::min(across, down), 0.1, 1.0);
}

void fit(QWidget *window, bool recentre)
{
    const QMargins margins = frameMargins(window);
    const QRect available = availableArea(window);
    const double scale = fittingScale(window->property(ClientProperty).toSize(), available, margins);
    if (!qFuzzyCompare(scale, layoutScale(window)))
        applyScale(window, scale);
    const QRect frame = window->geometry().marginsAdded(margins);
    if (available.isEmpty() || (!recentre && available.contains(frame)))
        return;
    QRect placed(QPoint(), frame.size());
    placed.moveCenter(available.center());
    placed.moveTopLeft(
        QPoint(std::max(available.left(), placed.left()), std::max(available.top(), placed.top())));
    window->move(placed.topLeft());
}

// Fits the window again when it shows with a frame of other margins than it was fitted with: the
// window system gives them once it has made the window, on some systems only once it is on screen.
class Refit : public QObject {
public:
    explicit Refit(QWidget *window) : QObject(window), m_window(window), m_margins(frameMargins(window)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (watched == m_window && (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize)
            && m_window->isVisible() && frameMargins(m_window) != m_margins) {
            m_margins = frameMargins(m_window);
            fit(m_window, false);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *m_window;
    QMargins m_margins;
};

} // namespace

double layoutScale(const QWidget *widget)
{
    const QVariant scale = widget->window()->property(ScaleProperty);
    return scale.isValid() ? scale.toDouble() : 1.0;
}

int twips(const QWidget *widget, int value) { return scaled(layoutScale(widget), value); }

void place(QWidget *widget, int left, int top, int width, int height)
{
    const QRect rect(left, top, width, height);
    widget->setProperty(TwipsProperty, rect);
    placeAt(widget, layoutScale(widget), rect);
}

void moveTo(QWidget *widget, int left, int top)
{
    const QRect placed = widget->property(TwipsProperty).toRect();
    widget->setProperty(TwipsProperty, QRect(left, top, placed.width(), placed.height()));
    widget->move(twips(widget, left), twips(widget, top));
}

void setClientSize(QWidget *window, int width, int height)
{
    window->setProperty(ClientProperty, QSize(width, height));
    const double scale = layoutScale(window);
    window->setFixedSize(scaledDown(scale, width), scaledDown(scale, height));
}

void centerOnScreen(QWidget *window)
{
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame is centred, not the client area, and within the part of the screen that taskbars
    // leave free.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

void fitToScreen(QWidget *window)
{
    if (!window->property(RefitProperty).toBool()) {
        window->setProperty(RefitProperty, true);
        window->installEventFilter(new Refit(window));
    }
    fit(window, true);
}

QFont songTi(double pointSize, bool bold)
{
    QFont font(QStringLiteral("宋体"));
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QFont arial(double pointSize, bool bold)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    // Labels, edit fields and buttons draw their text with different palette roles, so one colour
    // goes to the three of them.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

void setBackgroundColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    palette.setColor(QPalette::Base, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void installFontSubstitutes()
{
    // Windows' own Chinese fonts first (SimSun, then Microsoft YaHei where a trimmed install lacks
    // SimSun), then Debian's Noto CJK.
    const QStringList serifCjk = {QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                                  QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Serif CJK SC"),
                                  QStringLiteral("Noto Sans CJK SC")};
    QFont::insertSubstitutions(QStringLiteral("宋体"), serifCjk);
    QFont::insertSubstitutions(QStringLiteral("Arial"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Microsoft YaHei"),
                                QStringLiteral("Noto Sans CJK SC")});
}

void describe(QWidget *widget, const QString &name, const QString &description)
{
    if (!name.isEmpty())
        widget->setAccessibleName(name);
    // An empty name keeps the present one, but a description left out clears the old one.
    widget->setAccessibleDescription(description);
}

QIcon densePicture(const QString &picture)
{
    QIcon icon(picture);
    QString dense = picture;
    dense.insert(dense.lastIndexOf(u'.'), QStringLiteral("@2x"));
    if (QFile::exists(dense))
        icon.addFile(dense);
    return icon;
}

QCursor pointingHand(const QString &picture)
{
    // The size and the hot spot are in logical pixels: at a ratio of 2 the pixmap has 64 x 64
    // device pixels and the spot stays at (5, 0).
    return QCursor(densePicture(picture).pixmap(QSize(32, 32), qApp->devicePixelRatio()), 5, 0);
}

QString TimeOfDay() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")); }

} // namespace ui
