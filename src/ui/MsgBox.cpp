/*
 * Turns each call of MsgBox into a MessageBoxRequest and hands it to the installed handler, or to
 * showRealBox when there is none. The handler and the title source live in function-local statics
 * shared by the whole process, so setting either one affects every later box. showRealBox
 * translates the request into a QMessageBox and the button pressed back into an Answer.
 */
#include "MsgBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace ui {
namespace {

MessageBoxHandler &handler()
{
    static MessageBoxHandler instance;
    return instance;
}

std::function<QString()> &titleSource()
{
    static std::function<QString()> instance;
    return instance;
}

Answer showRealBox(const MessageBoxRequest &request)
{
    const QMessageBox::Icon icon = request.icon == Icon::Critical      ? QMessageBox::Critical
                                   : request.icon == Icon::Information ? QMessageBox::Information
                                                                       : QMessageBox::NoIcon;
    const QMessageBox::StandardButtons buttons = request.buttons == Buttons::YesNo
                                                     ? QMessageBox::Yes | QMessageBox::No
                                                     : QMessageBox::StandardButtons(QMessageBox::Ok);
    QMessageBox box(icon, request.title, request.text, buttons, QApplication::activeWindow());
    if (request.selectable)
        box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (request.buttons == Buttons::YesNo)
        box.setDefaultButton(request.byDefault == Answer::No ? QMessageBox::No : QMessageBox::Yes);
    // The box sizes itself to its text, which can be shorter than its title: the window system
    // would cut the title ("Pr...lo"). Room for the title, its icon and the title bar's buttons.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout())) {
        // The spacer takes a row of its own under the text and buttons: a title 200 pixels wide
        // asks for 360.
        const int titleWidth =
            QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(request.title);
        grid->addItem(new QSpacerItem(titleWidth + 160, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default:
        // A result other than Yes or No ends here: an Ok box gives Ok however it was closed, a
        // Yes/No box counts as No.
        return request.buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
    }
}

} // namespace

Answer MsgBox(const QString &text, Icon icon, Buttons buttons, bool selectable, Answer byDefault)
{
    // Asked again for each box, so a title that changes is current; with no source set the title
    // is empty.
    const QString title = titleSource() ? titleSource()() : QString();
    const MessageBoxRequest request{text, title, icon, buttons, selectable, byDefault};
    return handler() ? handler()(request) : showRealBox(request);
}

void SetMessageBoxHandler(MessageBoxHandler newHandler) { handler() = std::move(newHandler); }

void SetMessageBoxTitle(std::function<QString()> title) { titleSource() = std::move(title); }

} // namespace ui
