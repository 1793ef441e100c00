/*
 * Takes a user name and password and signs the student in with three requests in a fixed order:
 * checkuserlogin, getuserconfig, getadconfig. What the service answers is read from AppState, the
 * record shared with the other windows. Each request waits, and the dialog may be closed
 * meanwhile, so the code checks that it is still open before it goes on. An accepted sign-in locks
 * the start screen through Forms and then opens the practice window; a refused one leaves the
 * dialog open for another try.
 */
#include "frmLogin.h"

#include "dialogs/ServiceErrorBox.h"
#include "Forms.h"
#include "frmstart.h"
#include "service/HttpText.h"
#include "service/Requests.h"
#include "service/ServiceError.h"
#include "state/AppState.h"
#include "ui/BusyGuard.h"
#include "ui/Controls.h"
#include "ui/Label.h"
#include "ui/MsgBox.h"
#include "ui/Toolkit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

using namespace PublicFunc;

frmLogin::frmLogin(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmLogin"));
    // The close box destroys the dialog; Cancel only hides it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("帐号登录"));
    ui::setClientSize(this, 4050, 1755);

    lblLabels[0] = ui::makeLabel(this, "lblLabels(0)", QStringLiteral("用户名称(&U):"), 105, 150, 1080, 270);
    txtUserName = new QLineEdit(this);
    txtUserName->setObjectName(QStringLiteral("txtUserName"));
    ui::place(txtUserName, 1290, 120, 2325, 345);
    lblLabels[1] = ui::makeLabel(this, "lblLabels(1)", QStringLiteral("密码(&P):"), 105, 660, 1080, 270);
    txtPassword = new QLineEdit(this);
    txtPassword->setObjectName(QStringLiteral("txtPassword"));
    ui::place(txtPassword, 1290, 645, 2325, 345);
    txtPassword->setEchoMode(QLineEdit::Password);
    txtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42")); // "*"
    // The access keys move the focus to the box beside the caption.
    for (ui::Label *label : lblLabels)
        label->setTextFormat(Qt::AutoText);
    lblLabels[0]->setBuddy(txtUserName);
    lblLabels[1]->setBuddy(txtPassword);

    cmdOK = ui::makeButton(this, "cmdOK", QStringLiteral("确定"), 1320, 1200, 900, 390);
    cmdOK->setDefault(true);
    cmdCancel = ui::makeButton(this, "cmdCancel", QStringLiteral("取消"), 2520, 1200, 900, 390);

    setTabOrder(txtUserName, txtPassword);
    setTabOrder(txtPassword, cmdOK);
    setTabOrder(cmdOK, cmdCancel);
    txtUserName->setFocus();

    connect(cmdOK, &QPushButton::clicked, this, &frmLogin::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmLogin::cmdCancel_Click);
    ui::centerOnScreen(this);
}

void frmLogin::keyPressEvent(QKeyEvent *event)
{
    // Esc is the Cancel button, not a silent close.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Goes through the button so that cmdCancel_Click runs; QDialog's own Esc handling calls
        // reject(), which would leave the start screen's status line unchanged.
        cmdCancel->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void frmLogin::cmdOK_Click()
{
    // A second press of OK while the first still waits for the service does not get the guard and
    // is dropped.
    ui::BusyGuard guard(this, m_busy);
    if (!guard.acquired())
        return;

    // The name and password typed go with this sign-in's requests; AppState keeps them for the
    // windows that follow.
    const Credentials credentials{TrimSpaces(txtUserName->text()), TrimSpaces(txtPassword->text())};
    AppState.UserName = credentials.user;
    AppState.Password = credentials.password;
    // Only this sign-in's reply names the account.
    AppState.UserUid.clear();
    try {
        FetchReply(Requests::checkuserlogin(credentials));
        if (!guard.windowOpen())
            return;
        // An exact text comparison: only "1" lets the student in, so an empty value counts as a
        // refusal too.
        if (AppState.AllowUserLogin != u"1") {
            // Set before the box, which waits; the dialog may be gone once the box is answered,
            // hence the new check before the password box is touched.
            showReady();
            ui::MsgBox(QStringLiteral("无效的密码，请重试!"), ui::Icon::Critical);
            if (guard.windowOpen()) {
                txtPassword->setFocus();
                txtPassword->selectAll();
            }
            return;
        }
        // Set as soon as the account is accepted, so it stays true when one of the two
        // configuration requests below fails.
        LoginSucceeded = true;
        FetchReply(Requests::getuserconfig(credentials));
        if (!guard.windowOpen())
            return;
        FetchReply(Requests::getadconfig(credentials));
        if (!guard.windowOpen())
            return;
    } catch (const ServiceError &error) {
        ui::ReportServiceError(error);
        return;
    }

    hide();
    // The lock must be in place before openPracticeWindow, which may wait while this method is
    // still running.
    Forms::onStartScreen([](frmstart &start) {
        start.awaitPracticeWindow();
        start.Cmdlogin->setEnabled(false);
        start.lblInfo->setCaption(QStringLiteral("软件登陆成功,正在练习中..."));
    });
    // The dialog may be destroyed while the practice window opens. If it is still there it has
    // only been hidden, which does not set off WA_DeleteOnClose, so it is deleted here, and later
    // rather than at once because its own slot is still running.
    const QPointer<frmLogin> self(this);
    Forms::openPracticeWindow();
    if (self)
        deleteLater();
}

void frmLogin::cmdCancel_Click()
{
    showReady();
    LoginSucceeded = false;
    // A hidden dialog stays a child of the start screen and is destroyed with it at the latest.
    hide();
}

void frmLogin::showReady()
{
    Forms::onStartScreen([](frmstart &start) { start.lblInfo->setCaption(QStringLiteral("系统准备就绪")); });
}
