// FrmTestMain: answering from the keyboard, for students who practise many questions in a row.
// A to D (or 1 to 4) choose an option, Left/Right or Ctrl+Tab change the sub-question, N or F5
// draws, R replays the clip, P pauses and resumes it, J opens the progress window, V shows the next
// review.

#include "FrmTestMain.h"

#include "media/PictureBox.h"
#include "ui/KeyedTree.h"
#include "ui/OptionButton.h"
#include "ui/ScrollBar16.h"
#include "ui/TabStrip.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QWheelEvent>

namespace {

// Presses a button as a click does, when the student can see and use it.
bool press(QAbstractButton *button)
{
    if (!button->isVisible() || !button->isEnabled())
        return false;
    button->click();
    return true;
}

// A box the student can type in keeps every key for the typing.
bool typesText(QWidget *focus)
{
    if (const auto *box = qobject_cast<QPlainTextEdit *>(focus))
        return !box->isReadOnly();
    if (const auto *line = qobject_cast<QLineEdit *>(focus))
        return !line->isReadOnly();
    return false;
}

bool isMouseButton(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
           || type == QEvent::MouseButtonDblClick;
}

} // namespace

void FrmTestMain::installKeys()
{
    CmdGetshiti->setToolTip(QStringLiteral("快捷键：N 或 F5"));
    CmdReplay->setToolTip(QStringLiteral("快捷键：R"));
    CmdPause->setToolTip(QStringLiteral("快捷键：P（暂停与继续）"));
    CmdResume->setToolTip(QStringLiteral("快捷键：P（暂停与继续）"));
    CmdProgress->setToolTip(QStringLiteral("快捷键：J"));
    const char *letters = "ABCD";
    for (int i = 0; i < 4; ++i) {
        options()[i]->setToolTip(QStringLiteral("快捷键：%1 或 %2").arg(QLatin1Char(letters[i])).arg(i + 1));
    }
    TabStripQ->setToolTip(QStringLiteral("快捷键：← →，或 Ctrl+Tab，切换小题"));

    // Every control of the window, so that the keys work wherever the focus is.
    installEventFilter(this);
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);
    connect(CmdPause, &QPushButton::clicked, this, [this] { m_paused = true; });
    for (QPushButton *button : {CmdResume, CmdStop, CmdReplay})
        connect(button, &QPushButton::clicked, this, [this] { m_paused = false; });
}

std::array<ui::OptionButton *, 4> FrmTestMain::options() const { return {OptA, OptB, OptC, OptD}; }

bool FrmTestMain::eventFilter(QObject *watched, QEvent *event)
{
    // While a question is fetched, a click on the tree is ignored, and so is the highlight it
    // would move: the tree never points at a question that is not the one on screen.
    if (m_questionBusy && watched == TreeView->viewport() && isMouseButton(event->type()))
        return true;
    if (event->type() == QEvent::Wheel
        && (watched == PicMainbox || watched == PicMainbox->clientArea() || watched == PicShowImage))
        return scrollPicture(static_cast<QWheelEvent *>(event));
    if (event->type() == QEvent::KeyRelease) {
        const auto *release = static_cast<QKeyEvent *>(event);
        m_releasedKey = release->key();
        m_releasedAt = release->timestamp();
    }
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    // Never while a dialog is open or the student types in a text box.
    QWidget *focus = QApplication::focusWidget();
    if (QApplication::activeModalWidget() || typesText(focus))
        return false;
    return answerKey(static_cast<QKeyEvent *>(event), focus);
}

bool FrmTestMain::scrollPicture(const QWheelEvent *wheel)
{
    // A notch of the wheel moves the picture 40 pixels; sideways with Shift or a sideways wheel.
    const QPoint delta = wheel->angleDelta();
    const bool sideways = wheel->modifiers().testFlag(Qt::ShiftModifier) || qAbs(delta.x()) > qAbs(delta.y());
    ui::ScrollBar16 *bar = sideways ? HScroll : VScroll;
    const int notches = sideways && delta.x() != 0 ? delta.x() : delta.y();
    if (bar->isVisible())
        bar->setValue(qBound(bar->min(), bar->value() - notches * 600 / 120, bar->max()));
    return true;
}

bool FrmTestMain::isRepeat(const QKeyEvent *event) const
{
    return event->isAutoRepeat()
           || (event->timestamp() != 0 && event->key() == m_releasedKey
               && event->timestamp() == m_releasedAt);
}

bool FrmTestMain::answerKey(QKeyEvent *event, QWidget *focus)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier && key == Qt::Key_Tab)
        return nextSubQuestion(+1, true);
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_Backtab)
        return nextSubQuestion(-1, true);
    if (modifiers != Qt::NoModifier)
        return false;

    if (key >= Qt::Key_A && key <= Qt::Key_D)
        return FrmMainArea->isVisible() && press(options()[key - Qt::Key_A]);
    if (key >= Qt::Key_1 && key <= Qt::Key_4)
        return FrmMainArea->isVisible() && press(options()[key - Qt::Key_1]);
    switch (key) {
    // A held key repeats: it must not draw again and again (each draw is charged), nor flip the
    // clip between pause and play, nor bring the progress window back over and over.
    case Qt::Key_N:
    case Qt::Key_F5:
        return isRepeat(event) || press(CmdGetshiti);
    case Qt::Key_R:
        return isRepeat(event) || press(CmdReplay);
    case Qt::Key_P:
        return isRepeat(event) || press(m_paused ? CmdResume : CmdPause);
    case Qt::Key_J:
        return isRepeat(event) || press(CmdProgress);
    case Qt::Key_V:
        return isRepeat(event) || press(CmdReview);
    case Qt::Key_Left:
    case Qt::Key_Right:
        // The tree, the scroll bars, the explanation and the tab strip itself use the arrows as
        // they always do.
        if (focus == TreeView || focus == HScroll || focus == VScroll || focus == Txtcomment
            || focus == TabStripQ->tabBar())
            return false;
        return nextSubQuestion(key == Qt::Key_Right ? +1 : -1, false);
    default:
        return false;
    }
}

bool FrmTestMain::nextSubQuestion(int step, bool wrap)
{
    const int count = TabStripQ->count();
    if (!FrmMainArea->isVisible() || count == 0)
        return false;
    int next = TabStripQ->tabBar()->currentIndex() + step;
    if (wrap)
        next = (next + count) % count;
    if (next >= 0 && next < count)
        TabStripQ->choose(next);
    return true;
}
