/*
 * Shows the start screen, fills in the main banner, and leads from the version check to the
 * sign-in dialog. Forms registers the window before Form_Load runs, and the load step relies on
 * that to notice that it was closed during a wait. Cmdlogin_Click, awaitPracticeWindow and
 * practiceEnded share the flags that decide whether the window may close and whether it stays
 * after the sign-in. An accepted close is reported to Forms, which ends the program when no
 * practice window is open.
 */
#include "frmstart.h"

#include "dialogs/ServiceErrorBox.h"
#include "Forms.h"
#include "frmLogin.h"
#include "media/LoadPicture.h"
#include "service/HttpText.h"
#include "service/Requests.h"
#include "service/ServiceError.h"
#include "state/AppState.h"
#include "ui/Browser.h"
#include "ui/BusyGuard.h"
#include "ui/Controls.h"
#include "ui/Image.h"
#include "ui/Label.h"
#include "ui/Modal.h"
#include "ui/MsgBox.h"
#include "ui/Toolkit.h"

#include <QCloseEvent>
#include <QCursor>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

using namespace PublicFunc;

frmstart::frmstart(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_background(QStringLiteral(":/pictures/start-background.gif"))
{
    setObjectName(QStringLiteral("frmstart"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("PravoloV1.0"));
    ui::setClientSize(this, 8295, 6030);

    Cmdapply = ui::makeButton(this, "Cmdapply", QStringLiteral("申请帐号"), 240, 3000, 1095, 495);
    Cmdlogin = ui::makeButton(this, "Cmdlogin", QStringLiteral("开始练习"), 1560, 3000, 1215, 495);
    CmdCancel = ui::makeButton(this, "CmdCancel", QStringLiteral("退出练习"), 3120, 3000, 1095, 495);

    lbltitle = ui::makeLabel(this, "lbltitle", QStringLiteral("系统当前状态:"), 360, 1920, 1470, 210, true);
    lbltitle->setFont(ui::songTi(10.5, true));
    ui::setTextColor(lbltitle, QColor(255, 0, 0));
    lblInfo = ui::makeLabel(this, "lblInfo", QStringLiteral("系统已就绪"), 360, 2280, 1125, 210, true);
    lblInfo->setFont(ui::songTi(10.5, true));
    ui::setTextColor(lblInfo, QColor(0, 0, 0));

    Image1 = new ui::Image(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    ui::place(Image1, 240, 3600, 3990, 1665);
    Image1->setPicture(QPixmap(QStringLiteral(":/pictures/start-decoration.gif")));

    ImageAD = new ui::Image(this);
    ImageAD->setObjectName(QStringLiteral("ImageAD"));
    ui::place(ImageAD, 4750, 240, 3345, 5100);
    // The built-in banner stays when the service cannot be reached or names no picture.
    ImageAD->setPicture(QPixmap(QStringLiteral(":/pictures/banner-main.gif")));
    ImageAD->setCursor(ui::pointingHand(QStringLiteral(":/pictures/hand-cursor.png")));

    // Exit comes first so that it holds the focus; no button is the default.
    setTabOrder(CmdCancel, Cmdlogin);
    setTabOrder(Cmdlogin, Cmdapply);
    CmdCancel->setFocus();

    connect(Cmdlogin, &QPushButton::clicked, this, &frmstart::Cmdlogin_Click);
    connect(Cmdapply, &QPushButton::clicked, this, &frmstart::Cmdapply_Click);
    connect(CmdCancel, &QPushButton::clicked, this, &frmstart::CmdCancel_Click);
    connect(ImageAD, &ui::Image::clicked, this, &frmstart::ImageAD_Click);

    ui::describe(Image1, QStringLiteral("Pravolo：听力、语法、阅读练习"));
    ui::describe(ImageAD, QStringLiteral("网站横幅"), QStringLiteral("单击在浏览器中打开练习网站的页面"));
    ui::describe(lblInfo, QString(), QStringLiteral("系统当前状态"));
    ui::describe(Cmdapply, QString(), QStringLiteral("在浏览器中打开帐号申请页面"));

    ui::centerOnScreen(this);
}

void frmstart::Form_Load()
{
    AppState.AppTitle = QStringLiteral("Pravolo");
    // Set before the first request, since the requests are built on this address. A start screen
    // created again later also goes back to the default.
    AppState.DomainUrl = Requests::DefaultBaseAddress();
    // Closed while a wait ran: the window is gone or going, and is not touched again.
    const QPointer<frmstart> self(this);
    // Two cases: the pointer is null once the window is destroyed, and the registry no longer
    // names it once it is closed but still waiting for deletion. The lambda holds the local
    // pointer, not this, so it can be called after the window is gone.
    const auto closed = [&self] { return !self || Forms::openStartScreen() != self; };
    try {
        FetchReply(Requests::getmainadconfig());
    } catch (const ServiceError &error) {
        ui::ReportServiceError(error);
        return;
    }
    if (closed() || AppState.AdMainImageUrl.isEmpty())
        return;
    // Loading the picture may wait as well, so the window is checked again before the banner is
    // set.
    const QPixmap banner = LoadPictureFromPath(AppState.AdMainImageUrl);
    if (!closed())
        ImageAD->setPicture(banner);
}

void frmstart::Cmdlogin_Click()
{
    ui::BusyGuard guard(this, m_loginBusy);
    if (!guard.acquired())
        return;
    // This call keeps its own number to compare with m_practiceEndedFor after the dialog. The
    // first press is 1, so the initial 0 of m_practiceEndedFor matches no press.
    const int signIn = ++m_signIns;

    lblInfo->setCaption(QStringLiteral("正在联机检查软件版本,请稍等..."));
    try {
        FetchReply(Requests::checkversion());
    } catch (const ServiceError &error) {
        // The label belongs to the window, so it is written only while the window is open; the
        // error is reported either way.
        if (guard.windowOpen())
            lblInfo->setCaption(QStringLiteral("系统准备就绪"));
        ui::ReportServiceError(error);
        return;
    }
    if (!guard.windowOpen())
        return;

    // Compared as text, not as a number: "1.00" or an empty value does not match "1.0" and ends
    // the sign-in here, with the start screen left open.
    if (AppState.NowVersion != QLatin1String(ClientVersion)) {
        lblInfo->setCaption(QStringLiteral("软件版本与服务器版本不一致,请下载最新版软件!"));
        ui::MsgBox(
            QStringLiteral("服务器不可用或您现在运行的版本和服务器上的不一致，请从Velmarin下载新版软件!"),
            ui::Icon::Critical);
        return;
    }

    lblInfo->setCaption(QStringLiteral("软件版本检查通过,正在登陆..."));
    ui::ShowModal(new frmLogin(this));
    // Whatever the sign-in's outcome, the start screen's part is over; unless its practice window
    // has come and gone already, which leaves the student here.
    if (!guard.windowOpen() || m_practiceEndedFor == signIn)
        return;
    // Must be cleared before close(), because closeEvent refuses to close while it is set.
    m_awaitingPractice = false;
    // This also runs after Cancel in the dialog; with no practice window open, Forms then ends the
    // program.
    close();
}

void frmstart::awaitPracticeWindow()
{
    // Disabling stops the buttons, but the title bar can still ask for a close; the flag makes
    // closeEvent refuse that.
    setEnabled(false);
    m_awaitingPractice = true;
}

void frmstart::Cmdapply_Click()
{
    // A desktop with nothing to open it: the address, to be copied into a browser.
    const QString address = Requests::AccountPageAddress();
    if (!ui::OpenInBrowser(address))
        ui::MsgBox(QStringLiteral("无法打开浏览器。请复制下面的地址，在浏览器中打开它申请帐号：\n") + address,
                   ui::Icon::Critical, ui::Buttons::Ok, true);
}

void frmstart::practiceEnded()
{
    // Once Cmdlogin_Click has cleared the flag, the sign-in is over and a practice window that
    // closes changes nothing here.
    if (!m_awaitingPractice)
        return;
    m_awaitingPractice = false;
    // Marks the sign-in under way. With m_signIns at 1 this becomes 1, and Cmdlogin_Click, which
    // kept 1 as its own number, returns without closing the start screen.
    m_practiceEndedFor = m_signIns;
    // The sign-in still winds down (its dialog waits for the late history): a press starts the next.
    m_loginBusy = false;
    setEnabled(true);
}

// Goes through closeEvent, so the lock during a sign-in holds for this button too.
void frmstart::CmdCancel_Click() { close(); }

// The address is read at the moment of the click, so it is the one AppState holds by then.
void frmstart::ImageAD_Click() { ui::OpenInBrowser(AppState.AdMainTargetUrl); }

void frmstart::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // Scaled smoothly on a screen of a higher density.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Drawn from the top left corner at the picture's own size, not stretched to the window.
    painter.drawPixmap(0, 0, m_background);
    QWidget::paintEvent(event);
}

void frmstart::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps the window, and the sign-in dialog that is its child, alive until
    // the flag is cleared.
    if (m_awaitingPractice) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    // Reported only for a close that goes through. WA_DeleteOnClose destroys the window
    // afterwards, so the registry has already let go of it by then.
    if (event->isAccepted())
        Forms::startScreenClosed(this);
}
