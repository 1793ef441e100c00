/*
 * Turns a text and its options into a MessageBoxRequest and hands it to the installed handler, or
 * to a real QMessageBox when there is none. Service errors and the parser's failures take the same
 * path through MsgBox(), so a handler sees them too. InstallParseFailureBox() has to run before
 * the parser can report here.
 */
#include "MsgBox.h"

#include "service/ServiceError.h"
#include "state/AppState.h"
#include "state/ParseReply.h"

#include <QApplication>
#include <QMessageBox>

namespace ui {
namespace {

MessageBoxHandler &handler()
{
    static MessageBoxHandler instance;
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
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    // An OK box ends here whichever way it is closed. In a Yes/No box a result that is neither
    // button counts as No, so a question is not agreed to by accident.
    default:
        return request.buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
    }
}

} // namespace

Answer MsgBox(const QString &text, Icon icon, Buttons buttons, bool selectable)
{
    // The title is read at each call, so a later change of AppTitle shows in the next box.
    const MessageBoxRequest request{text, PublicFunc::AppState.AppTitle, icon, buttons, selectable};
    return handler() ? handler()(request) : showRealBox(request);
}

void SetMessageBoxHandler(MessageBoxHandler newHandler) { handler() = std::move(newHandler); }

void ReportServiceError(const PublicFunc::ServiceError &error)
{
    if (!error.cancelled())
        MsgBox(error.message(), Icon::Critical);
}

void InstallParseFailureBox()
{
    PublicFunc::SetFailureReporter([](const QString &message) { MsgBox(message, Icon::Critical); });
}

} // namespace ui
