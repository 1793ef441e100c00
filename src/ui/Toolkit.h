#pragma once

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QIcon>
#include <QString>

class QWidget;

// Small helpers that let the windows be built from their layout tables.
namespace ui {

// 15 twips to a pixel at 96 DPI, times the scale of the widget's window (see fitToScreen); Qt
// scales pixels for high-DPI screens.
int twips(const QWidget *widget, int value);
// The factor by which the widget's window is drawn smaller than its layout so that it fits its
// screen: 1 where it fits.
double layoutScale(const QWidget *widget);
// Places a widget by its twips, relative to its parent; kept, so that a new scale places it again.
void place(QWidget *widget, int left, int top, int width, int height);
// Moves a placed widget to other twips, keeping its size.
void moveTo(QWidget *widget, int left, int top);
// Gives a top-level window a fixed client area of the given twips.
void setClientSize(QWidget *window, int width, int height);
void centerOnScreen(QWidget *window);
// A window laid out by twips whose frame would not fit the available part of its screen is drawn
// smaller by one factor, controls, fonts and pictures alike, so that all of it is in that part;
// its frame is centred there. One that fits is left at its size. The window fits itself again
// once it is on screen, where its frame's margins are known.
void fitToScreen(QWidget *window);

// "宋体" with the GB2312 character set; where SimSun is missing a CJK serif font stands in.
QFont songTi(double pointSize, bool bold = false);
QFont arial(double pointSize, bool bold = false);

void setTextColor(QWidget *widget, const QColor &color);
void setBackgroundColor(QWidget *widget, const QColor &color);

// Tells the font system which installed fonts stand in for the Windows font names.
void installFontSubstitutes();

// What a screen reader says of a control: its name and, where useful, what it is for.
void describe(QWidget *widget, const QString &name, const QString &description = QString());

// A picture of the resources with its twice-as-dense drawing ("@2x"), where there is one, for
// screens of twice the density, whatever the density the program started on.
QIcon densePicture(const QString &picture);
// A cursor drawn at 32 x 32 with its hot spot at (5, 0), the tip of a pointing finger.
QCursor pointingHand(const QString &picture);

// The current time of day as the clocks show it.
QString TimeOfDay();

} // namespace ui
