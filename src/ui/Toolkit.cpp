/*
 * Converts layout measures in twips to pixels and sets up fonts, colours, pictures and accessible
 * texts for widgets. The functions keep no state of their own; installFontSubstitutes() changes
 * the application's font table, on which songTi() and arial() rely where the named font is
 * missing.
 */
#include "Toolkit.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QScreen>
#include <QTime>
#include <QWidget>

namespace ui {

// Edges and sizes are rounded apart: two widgets 110 wide side by side get 7 pixels each, but the
// second starts at twips(220), which is 15, leaving a gap of one pixel.
int twips(int value) { return qRound(value / 15.0); }

void place(QWidget *widget, int left, int top, int width, int height)
{
    widget->setGeometry(twips(left), twips(top), twips(width), twips(height));
}

void setClientSize(QWidget *window, int width, int height)
{
    window->setFixedSize(twips(width), twips(height));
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
