/*
 * Builds the practice window in code, fills it from AppState and the service, and takes it down
 * when it closes. The constructor only makes the controls; open() then runs Form_Load, which shows
 * the window before it waits for the banners and the history. ParseReply reads replies into
 * AppState, and showCounts and addHistoryNodes copy from there into the labels and the tree. The
 * window can be closed during a wait, so the code checks a guard or a QPointer before it goes on
 * with it. closeEvent runs Form_Unload once and puts off deletion while a question action is busy.
 */
#include "FrmTestMain.h"
#include "QuestionAction.h"

#include "dialogs/FrmComment.h"
#include "dialogs/ServiceErrorBox.h"
#include "media/Audio.h"
#include "media/LoadPicture.h"
#include "media/PictureBox.h"
#include "progress/FrmProgress.h"
#include "service/HttpText.h"
#include "service/Requests.h"
#include "service/ServiceError.h"
#include "startup/Forms.h"
#include "startup/frmstart.h"
#include "state/AppState.h"
#include "state/ParseReply.h"
#include "ui/Browser.h"
#include "ui/BusyGuard.h"
#include "ui/Controls.h"
#include "ui/Image.h"
#include "ui/KeyedTree.h"
#include "ui/Label.h"
#include "ui/Modal.h"
#include "ui/MsgBox.h"
#include "ui/OptionButton.h"
#include "ui/OptionGroup.h"
#include "ui/ScrollBar16.h"
#include "ui/TabStrip.h"
#include "ui/Toolkit.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

using namespace PublicFunc;

namespace {

const QColor Red(255, 0, 0);
const QColor DarkRed(192, 0, 0);
const QColor Green(0, 128, 0);

// Shared by showCounts and showCountUnknown, so a known count "5" reads 剩5题 and an unknown one
// 剩?题.
QString countCaption(const QString &count) { return QStringLiteral("剩") + count + QStringLiteral("题"); }

} // namespace

// The order of the steps matters: buildTopLevel makes the frames that the later builders put their
// controls in, and setFocusOrder and describeControls go over controls from all the builders.
// Fitting to the screen comes last, once everything has its place. Nothing here asks the service
// for anything; that is left to Form_Load.
FrmTestMain::FrmTestMain()
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("FrmTestMain"));
    // Closing the window deletes it. That is why methods that wait hold a QPointer to it, and why
    // closeEvent has to switch this off while a question action is still running.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("练习测试"));
    setFont(ui::songTi(9));
    ui::setClientSize(this, 15270, 11040);
    // Paired with practiceWindowClosed in closeEvent.
    Forms::practiceWindowOpened(this);

    buildTopLevel();
    buildUserFrame();
    buildAudioPanel();
    buildQuestionArea();
    buildProgress();
    setFocusOrder();
    describeControls();
    installKeys();
    ui::fitToScreen(this);
}

// Form_Load waits for the service, and the student may close the window meanwhile. The result is
// therefore a QPointer, which is null if the window has been deleted by the time Form_Load
// returns; a caller must test it before use.
QPointer<FrmTestMain> FrmTestMain::open()
{
    QPointer<FrmTestMain> window = new FrmTestMain;
    window->Form_Load();
    return window;
}

// Makes the seven frames and whatever belongs to no later builder: the clock, the draw and
// settings buttons, the timers, the tree and the two banners. Positions and sizes are in twips, 15
// to a pixel before any scaling, so the 2415 wide frames on the left are 161 pixels wide.
void FrmTestMain::buildTopLevel()
{
    Frame7 = ui::makeFrame(this, "Frame7", QString(), 120, 120, 2415, 615);
    Frame6 = ui::makeFrame(this, "Frame6", QString(), 2640, 120, 5175, 615);
    FrameOpAudio = ui::makeFrame(this, "FrameOpAudio", QString(), 7920, 120, 7215, 615);
    Frame8 = ui::makeFrame(this, "Frame8", QStringLiteral("用户信息"), 120, 840, 2415, 1695);
    FrmMainFrame = ui::makeFrame(this, "FrmMainFrame", QString(), 2640, 840, 12495, 9015);
    Frame1 = ui::makeFrame(this, "Frame1", QString(), 120, 2520, 2415, 1095);
    Frame3 = ui::makeFrame(this, "Frame3", QStringLiteral("当前练习题列表,单击显示"), 120, 3720, 2415, 6135);

    lbl_timeshow =
        ui::makeLabel(Frame7, "lbl_timeshow", QStringLiteral("00:00:00"), 600, 240, 975, 255, true);
    lbl_timeshow->setAlignment(Qt::AlignCenter);
    lbl_timeshow->setFont(ui::songTi(10.5, true));
    ui::setTextColor(lbl_timeshow, Red);

    CmdGetshiti = ui::makeButton(Frame6, "CmdGetshiti", QStringLiteral("抽练习题"), 120, 150, 975, 375);
    lblpara = ui::makeLabel(Frame6, "lblpara", QStringLiteral("当前规则:初级->语法 [全部题库]"), 1200, 240,
                            2970, 180, true);
    lblpara->setFont(ui::songTi(9, true));
    ui::setTextColor(lblpara, Green);

    CmdSet = ui::makeButton(Frame1, "CmdSet", QStringLiteral("抽题设置"), 120, 240, 975, 375);
    CmdExit = ui::makeButton(Frame1, "CmdExit", QStringLiteral("退出"), 1200, 240, 975, 375);
    Label5 =
        ui::makeLabel(Frame1, "Label5", QStringLiteral("抽题设置可改变抽题规则"), 120, 740, 2145, 180, true);
    Label5->setFont(ui::songTi(9, true));
    ui::setTextColor(Label5, Red);

    // Only TimerDate is started here. TimerPerTest is left stopped, and its interval of one second
    // matters: TimerPerTest_Timer takes one step off the countdown at each tick without measuring
    // the time that really passed.
    TimerPerTest = new QTimer(this);
    TimerPerTest->setObjectName(QStringLiteral("TimerPerTest"));
    TimerPerTest->setInterval(1000);
    TimerDate = new QTimer(this);
    TimerDate->setObjectName(QStringLiteral("TimerDate"));
    TimerDate->setInterval(1000);
    connect(TimerPerTest, &QTimer::timeout, this, &FrmTestMain::TimerPerTest_Timer);
    connect(TimerDate, &QTimer::timeout, this, &FrmTestMain::TimerDate_Timer);
    TimerDate->start();

    TreeView = new ui::KeyedTree(Frame3);
    TreeView->setObjectName(QStringLiteral("TreeView"));
    ui::place(TreeView, 120, 240, 2175, 5775);
    // The pictures stand in the order of the question types, 1 listening, 2 grammar, 3 reading,
    // which is the number SetNodeData hands to addNode.
    TreeView->setImageList({ui::densePicture(QStringLiteral(":/pictures/tree-listening.png")),
                            ui::densePicture(QStringLiteral(":/pictures/tree-grammar.png")),
                            ui::densePicture(QStringLiteral(":/pictures/tree-reading.png"))});

    ImageAD1 = new ui::Image(this);
    ImageAD1->setObjectName(QStringLiteral("ImageAD1"));
    ImageAD1->setSingleBorder(true);
    ui::place(ImageAD1, 120, 9960, 2925, 885);
    ImageAD1->setPicture(QPixmap(QStringLiteral(":/pictures/banner-small.gif")));
    ImageAD2 = new ui::Image(this);
    ImageAD2->setObjectName(QStringLiteral("ImageAD2"));
    ImageAD2->setSingleBorder(true);
    ui::place(ImageAD2, 3240, 9960, 11805, 885);
    ImageAD2->setPicture(QPixmap(QStringLiteral(":/pictures/banner-wide.gif")));
    ImageAD1->setCursor(ui::pointingHand(QStringLiteral(":/pictures/hand-cursor-color.png")));
    ImageAD2->setCursor(ui::pointingHand(QStringLiteral(":/pictures/hand-cursor-color.png")));

    connect(CmdExit, &QPushButton::clicked, this, &FrmTestMain::CmdExit_Click);
    connect(CmdGetshiti, &QPushButton::clicked, this, &FrmTestMain::CmdGetshiti_Click);
    connect(CmdSet, &QPushButton::clicked, this, &FrmTestMain::CmdSet_Click);
    connect(TreeView, &ui::KeyedTree::nodeClicked, this, &FrmTestMain::TreeView_NodeClick);
    connect(ImageAD1, &ui::Image::clicked, this, &FrmTestMain::ImageAD1_Click);
    connect(ImageAD2, &ui::Image::clicked, this, &FrmTestMain::ImageAD2_Click);
}

void FrmTestMain::buildUserFrame()
{
    const auto caption = [this](const char *name, const QString &text, int top, const QColor &colour) {
        ui::Label *label = ui::makeLabel(Frame8, name, text, 120, top, 495, 180, true);
        label->setFont(ui::songTi(9, true));
        ui::setTextColor(label, colour);
        return label;
    };
    Label2 = caption("Label2", QStringLiteral("用户:"), 240, Qt::black);
    Label3 = ui::makeLabel(Frame8, "Label3", QStringLiteral("Test"), 840, 240, 360, 180, true);
    Label7 = caption("Label7", QStringLiteral("积分:"), 480, Qt::black);
    lblscore = ui::makeLabel(Frame8, "lblscore", QStringLiteral("0分"), 840, 480, 345, 210, true);
    lblscore->setFont(ui::songTi(10.5, true));
    ui::setTextColor(lblscore, DarkRed);
    // The rows run grammar, reading, listening, but the value labels are named for the type
    // number: lbltype2 and lbltype3 come first and lbltype1 last. Follow the name, not the row,
    // when a count is to be shown.
    Label4 = caption("Label4", QStringLiteral("语法:"), 840, Green);
    lbltype2 = ui::makeLabel(Frame8, "lbltype2", QStringLiteral("剩10题"), 840, 840, 540, 180, true);
    Label6 = caption("Label6", QStringLiteral("阅读:"), 1080, Green);
    lbltype3 = ui::makeLabel(Frame8, "lbltype3", QStringLiteral("剩10题"), 840, 1080, 540, 180, true);
    Label8 = caption("Label8", QStringLiteral("听力:"), 1320, Green);
    lbltype1 = ui::makeLabel(Frame8, "lbltype1", QStringLiteral("剩10题"), 840, 1320, 540, 180, true);
}

// Pause, Resume and Stop act on whatever clip the audio functions have open and need nothing from
// the window. Replay goes through a method of its own, because it has to know the sound address of
// the question on screen.
void FrmTestMain::buildAudioPanel()
{
    Label1 =
        ui::makeLabel(FrameOpAudio, "Label1", QStringLiteral("Audio Options"), 240, 240, 1170, 180, true);
    CmdReplay = ui::makeButton(FrameOpAudio, "CmdReplay", QStringLiteral("Replay"), 1800, 150, 735, 375);
    CmdPause = ui::makeButton(FrameOpAudio, "CmdPause", QStringLiteral("Pause"), 2640, 150, 735, 375);
    CmdResume = ui::makeButton(FrameOpAudio, "CmdResume", QStringLiteral("Resume"), 3480, 150, 735, 375);
    CmdStop = ui::makeButton(FrameOpAudio, "CmdStop", QStringLiteral("Stop"), 4320, 150, 615, 375);
    lbl_TestPerTime =
        ui::makeLabel(FrameOpAudio, "lbl_TestPerTime", QStringLiteral("00:00:00"), 5160, 240, 960, 210, true);
    lbl_TestPerTime->setFont(ui::songTi(10.5, true));
    ui::setTextColor(lbl_TestPerTime, Green);

    connect(CmdReplay, &QPushButton::clicked, this, &FrmTestMain::CmdReplay_Click);
    connect(CmdPause, &QPushButton::clicked, this, [] { PauseMp3(); });
    connect(CmdResume, &QPushButton::clicked, this, [] { ResumeMp3(); });
    connect(CmdStop, &QPushButton::clicked, this, [] { CloseMp3(); });
}

// FrmMainArea, IMGFreeflag and lblDeleted take up nearly the same place in the upper part of
// FrmMainFrame, so which of them is seen depends on what is hidden. Form_Load starts with
// FrmMainArea hidden and IMGFreeflag shown; lblDeleted is hidden as soon as it is made. Below them
// lie the picture with its scroll bars and the explanation.
void FrmTestMain::buildQuestionArea()
{
    FrmMainArea = ui::makeFrame(FrmMainFrame, "FrmMainArea", QString(), 120, 120, 12255, 3735);

    TabStripQ = new ui::TabStrip(FrmMainArea);
    TabStripQ->setObjectName(QStringLiteral("TabStripQ"));
    TabStripQ->setFont(ui::songTi(9));
    ui::place(TabStripQ, 120, 120, 12015, 3495);
    TabStripQ->addTab(QStringLiteral("Tab1"), QStringLiteral("Tab1"), 0);
    TabStripQ->addTab(QStringLiteral("Tab2"), QStringLiteral("Tab2"), 1);

    // The sub-question's controls lie on the tab strip's face, in front of it.
    lbl_T_Title = ui::makeLabel(FrmMainArea, "lbl_T_Title", QStringLiteral("NO"), 240, 600, 240, 210, true);
    lbl_T_Title->setFont(ui::songTi(10.5, true));
    Lbl_T_Value =
        ui::makeLabel(FrmMainArea, "Lbl_T_Value", QStringLiteral("Question Title"), 600, 600, 9375, 615);
    Lbl_T_Value->setWordWrap(true);
    Lbl_T_Value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Lbl_T_Value->setFont(ui::arial(9.75));

    m_options = new ui::OptionGroup(this);
    const auto option = [this](const char *name, const QString &caption, int top, int width, int id) {
        auto *button = new ui::OptionButton(caption, FrmMainArea);
        button->setObjectName(QLatin1String(name));
        button->setFont(ui::arial(9.75));
        ui::place(button, 240, top, width, 405);
        m_options->add(button, id);
        return button;
    };
    // The ids run from 0 for A to 3 for D. All four buttons report through the group's one clicked
    // signal, which is connected to Opt_Click.
    OptA = option("OptA", QStringLiteral("A"), 1200, 12015, 0);
    OptB = option("OptB", QStringLiteral("B"), 1680, 11895, 1);
    OptC = option("OptC", QStringLiteral("C"), 2160, 12015, 2);
    OptD = option("OptD", QStringLiteral("D"), 2640, 12015, 3);

    connect(TabStripQ, &ui::TabStrip::tabClicked, this, &FrmTestMain::TabStripQ_Click);
    connect(m_options, &ui::OptionGroup::clicked, this, &FrmTestMain::Opt_Click);

    lblfinalcheck = ui::makeLabel(FrmMainArea, "lblfinalcheck", QStringLiteral("信息提示:回答错误"), 240,
                                  3240, 1860, 240, true);
    lblfinalcheck->setFont(ui::arial(10.5, true));
    ui::setTextColor(lblfinalcheck, Red);
    ui::setBackgroundColor(lblfinalcheck, palette().color(QPalette::Base));
    for (QWidget *onFace :
         {static_cast<QWidget *>(lbl_T_Title), static_cast<QWidget *>(Lbl_T_Value),
          static_cast<QWidget *>(OptA), static_cast<QWidget *>(OptB), static_cast<QWidget *>(OptC),
          static_cast<QWidget *>(OptD), static_cast<QWidget *>(lblfinalcheck)})
        onFace->raise();

    IMGFreeflag = new ui::Image(FrmMainFrame);
    IMGFreeflag->setObjectName(QStringLiteral("IMGFreeflag"));
    ui::place(IMGFreeflag, 360, 120, 11985, 3510);
    IMGFreeflag->setPicture(QPixmap(QStringLiteral(":/pictures/free-practice.gif")));
    // In the question's place, for one of a bank its teacher deleted.
    lblDeleted =
        ui::makeLabel(FrmMainFrame, "lblDeleted", QStringLiteral("该题已被删除"), 360, 120, 11985, 3510);
    lblDeleted->setAlignment(Qt::AlignCenter);
    lblDeleted->setFont(ui::songTi(14, true));
    lblDeleted->hide();

    // PicMainbox is the fixed opening and PicShowImage the picture behind it. As a child of the
    // client area the picture is clipped to the inside of the border, so scrolling is no more than
    // moving PicShowImage to a negative left or top.
    PicMainbox = new PictureBox(FrmMainFrame);
    PicMainbox->setObjectName(QStringLiteral("PicMainbox"));
    PicMainbox->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // Set through setTwipsGeometry and not ui::place, because only the former records the size in
    // the box, where SetupScrollBars reads it back with twipsWidth and twipsHeight.
    PicMainbox->setTwipsGeometry(120, 4320, 8895, 4215);
    PicMainbox->setFocusPolicy(Qt::StrongFocus);
    ui::setBackgroundColor(PicMainbox, palette().color(QPalette::Base));
    PicShowImage = new PictureBox(PicMainbox->clientArea());
    PicShowImage->setObjectName(QStringLiteral("PicShowImage"));
    PicShowImage->setTwipsGeometry(120, 120, 3375, 1695);
    PicShowImage->setAutoSize(true);
    PicShowImage->setFocusPolicy(Qt::StrongFocus);
    ui::setBackgroundColor(PicShowImage, palette().color(QPalette::Base));
    // The box reaches 120 + 8895 = 9015 across and 4320 + 4215 = 8535 down, while VScroll starts
    // at 9000 and HScroll at 8520: they overlap by 15 twips, one pixel.
    PicMainbox->lower(); // the bars sit beside it, never under it

    VScroll = new ui::ScrollBar16(Qt::Vertical, FrmMainFrame);
    VScroll->setObjectName(QStringLiteral("VScroll"));
    ui::place(VScroll, 9000, 4320, 255, 4215);
    HScroll = new ui::ScrollBar16(Qt::Horizontal, FrmMainFrame);
    HScroll->setObjectName(QStringLiteral("HScroll"));
    ui::place(HScroll, 120, 8520, 8895, 255);
    connect(VScroll, &QScrollBar::valueChanged, this, &FrmTestMain::VScroll_Change);
    connect(HScroll, &QScrollBar::valueChanged, this, &FrmTestMain::HScroll_Change);

    // Over the whole picture area, where the picture would be.
    CmdPicReload = new QPushButton(QStringLiteral("图片无法加载"), PicMainbox->clientArea());
    CmdPicReload->setObjectName(QStringLiteral("CmdPicReload"));
    CmdPicReload->setFlat(true);
    CmdPicReload->setFont(ui::songTi(10.5, true));
    CmdPicReload->setCursor(Qt::PointingHandCursor);
    ui::setTextColor(CmdPicReload, Red);
    // Filling the area inside the border, whatever its size; the picture itself lies in it freely.
    auto *reloadLayout = new QVBoxLayout(PicMainbox->clientArea());
    reloadLayout->setContentsMargins(0, 0, 0, 0);
    reloadLayout->addWidget(CmdPicReload);
    CmdPicReload->hide();
    connect(CmdPicReload, &QPushButton::clicked, this, &FrmTestMain::CmdPicReload_Click);

    Txtcomment = new QPlainTextEdit(FrmMainFrame);
    Txtcomment->setObjectName(QStringLiteral("Txtcomment"));
    ui::place(Txtcomment, 9360, 4320, 3015, 4455);
    // Long lines wrap: an explanation is read down, never sideways.
    Txtcomment->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Txtcomment->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Txtcomment->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The explanation is read here and written through "我来添加解析"; typing here would save nothing.
    Txtcomment->setReadOnly(true);
    Txtcomment->setFont(ui::arial(9));
    ui::setBackgroundColor(Txtcomment, palette().color(QPalette::Window));

    CmdAddComment =
        ui::makeButton(FrmMainFrame, "CmdAddComment", QStringLiteral("我来添加解析"), 9720, 3880, 2175, 375);
    // Until a question is on screen there is nothing to explain.
    CmdAddComment->setEnabled(false);
    connect(CmdAddComment, &QPushButton::clicked, this, &FrmTestMain::CmdAddComment_Click);
    lbl_TInfo =
        ui::makeLabel(FrmMainFrame, "lbl_TInfo", QStringLiteral("Info:N/A"), 360, 3960, 720, 180, true);
    lbltigong =
        ui::makeLabel(FrmMainFrame, "lbltigong", QStringLiteral("提供商:"), 6960, 3960, 630, 180, true);
}

// The labels are given an empty name and carry their meaning in the description. Label3 is missing
// here because showUser describes it, with the user's name. The controls must exist by now, so
// this runs after the builders.
void FrmTestMain::describeControls()
{
    // Frames without a caption, so that a screen reader can tell the parts of the window apart.
    ui::describe(Frame7, QStringLiteral("时钟"));
    ui::describe(Frame6, QStringLiteral("抽题"));
    ui::describe(FrameOpAudio, QStringLiteral("音频选项"));
    ui::describe(FrmMainFrame, QStringLiteral("试题"));
    ui::describe(Frame1, QStringLiteral("设置"));
    ui::describe(FrmMainArea, QStringLiteral("小题"));

    ui::describe(lbl_timeshow, QString(), QStringLiteral("当前时间"));
    ui::describe(lbl_TestPerTime, QString(), QStringLiteral("听力剩余时间"));
    ui::describe(lblscore, QString(), QStringLiteral("积分"));
    ui::describe(lbltype1, QString(), QStringLiteral("听力剩余题数"));
    ui::describe(lbltype2, QString(), QStringLiteral("语法剩余题数"));
    ui::describe(lbltype3, QString(), QStringLiteral("阅读剩余题数"));
    ui::describe(lblpara, QString(), QStringLiteral("当前抽题规则"));
    ui::describe(lblReview, QString(), QStringLiteral("今天要复习的错题数"));
    ui::describe(lbl_TInfo, QString(), QStringLiteral("试题信息"));
    ui::describe(lblfinalcheck, QString(), QStringLiteral("答题结果"));
    ui::describe(TreeView, QStringLiteral("练习题列表"), QStringLiteral("单击一道题再次显示它"));
    ui::describe(TabStripQ, QStringLiteral("小题"));
    ui::describe(TabStripQ->tabBar(), QStringLiteral("小题"));
    ui::describe(IMGFreeflag, QStringLiteral("自由练习资料"), QStringLiteral("本题没有选择题"));
    ui::describe(lblDeleted, QString(), QStringLiteral("这道题已不在题库中"));
    ui::describe(PicMainbox, QStringLiteral("试题图片"), QStringLiteral("较大的图片可以用滚动条移动"));
    ui::describe(PicShowImage, QStringLiteral("试题图片"));
    ui::describe(VScroll, QStringLiteral("图片垂直滚动条"));
    ui::describe(HScroll, QStringLiteral("图片水平滚动条"));
    ui::describe(CmdPicReload, QStringLiteral("图片无法加载"), QStringLiteral("单击重新加载图片"));
    ui::describe(Txtcomment, QStringLiteral("试题解析"));
    ui::describe(Txtcomment->verticalScrollBar(), QStringLiteral("解析垂直滚动条"));
    ui::describe(ImageAD1, QStringLiteral("网站横幅（左）"),
                 QStringLiteral("单击在浏览器中打开练习网站的页面"));
    ui::describe(ImageAD2, QStringLiteral("网站横幅（右）"),
                 QStringLiteral("单击在浏览器中打开练习网站的页面"));
}

void FrmTestMain::setFocusOrder()
{
    // The focus goes from CmdSet, through the tree and the buttons, to the tab strip; the options
    // come in reverse, D before A. A control added to the window needs a place in this list to be
    // part of that order.
    const QList<QWidget *> order = {CmdSet,    TreeView, CmdExit,    CmdGetshiti, CmdReview,
                                    CmdReplay, CmdStop,  CmdPause,   CmdResume,   CmdAddComment,
                                    HScroll,   VScroll,  Txtcomment, PicMainbox,  PicShowImage,
                                    OptD,      OptC,     OptB,       OptA,        TabStripQ};
    // Each call puts the second widget right after the first, so the pairs must be linked from
    // front to back: 20 widgets make 19 calls. Linked in another order, a later call could tear
    // apart a pair set earlier.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    CmdSet->setFocus();
}

// Works in two parts. Up to show() it only sets the starting state from what AppState already
// holds; after that it waits for the banners and then for the history. A failure in the second
// part leaves the window open and without the history nodes, except for a refused sign-in, which
// closes it.
void FrmTestMain::Form_Load()
{
    FrmMainArea->hide();
    IMGFreeflag->show();
    lbl_timeshow->setCaption(ui::TimeOfDay());
    FrameOpAudio->setEnabled(false);
    // Mode 1 makes the picture exactly as large as its box, so both ranges come out as 0 and the
    // bars start hidden.
    SetupScrollBars(1);
    lblfinalcheck->hide();
    showUser();
    showCounts();

    // The window is on screen before anything waits for the service; its banners and history
    // fill in, and no question is fetched until the history is in the tree.
    show();
    WarmConnections(AppState.DomainUrl, 2);
    // Held until the method returns, so the one guard covers the banners as well as the history.
    const QuestionAction guard(this);
    for (const auto &[image, address] :
         {std::pair{ImageAD1, AppState.Ad1ImageUrl}, std::pair{ImageAD2, AppState.Ad2ImageUrl}}) {
        // Without an address the banner keeps the built-in picture set by buildTopLevel. With one,
        // the result replaces it even when loading failed and the picture is empty.
        if (address.isEmpty())
            continue;
        const QPixmap banner = LoadPictureFromPath(address);
        // Loading may wait as a request does. If the window was closed meanwhile, its images may
        // no longer be touched, and there is no use in asking for the history either.
        if (!guard.windowOpen())
            return;
        image->setPicture(banner);
    }

    try {
        const QString history =
            GetHttpText(QStringLiteral("UTF-8"), Requests::Gethistorytidlist(AppState.credentials()));
        if (!guard.windowOpen())
            return;
        // Tested before ParseReply, so that a refusal is not read into AppState as if it were a
        // history.
        if (SignInRefused(history)) {
            endRefusedSignIn();
            return;
        }
        ReportParseOutcome(ParseReply(history));
    } catch (const ServiceError &error) {
        ui::ReportServiceError(error);
        return;
    }
    if (!guard.windowOpen())
        return;
    // The nodes are added even after a malformed reply was reported: the tree then gets whatever
    // lists AppState holds.
    addHistoryNodes();
}

// The two lists run side by side, entry i of the types belonging to entry i of the ids. With ids
// "12,0,15" and types "2,1,3", question 12 is added as type 2 and 15 as type 3; the 0 is passed
// over but still uses up its type. Calling this again is harmless to nodes already there, as
// SetNodeData keeps them.
void FrmTestMain::addHistoryNodes()
{
    // Splitting an empty text would give one empty entry, not an empty list, hence the test first.
    const QStringList ids = AppState.NotTidList.isEmpty() ? QStringList() : AppState.NotTidList.split(u',');
    const QStringList types =
        AppState.NotTidTypeList.isEmpty() ? QStringList() : AppState.NotTidTypeList.split(u',');
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // An entry without a type reads as type 0 and adds no node.
        if (ReadNumber(ids[i]) != 0)
            SetNodeData(ids[i], types.value(i));
    }
}

// Puts the counts from AppState on all three labels, so it also replaces a "?" left by
// showCountUnknown. Call it only when AppState holds counts the service has told, or the question
// mark gives way to an old number.
void FrmTestMain::showCounts()
{
    lbltype1->setCaption(countCaption(AppState.Part1AllowNum));
    lbltype2->setCaption(countCaption(AppState.Part2AllowNum));
    lbltype3->setCaption(countCaption(AppState.Part3AllowNum));
}

void FrmTestMain::showUser()
{
    // A long name is cut short to the frame; the whole of it is in the tooltip.
    const int room = Frame8->width() - Label3->x() - ui::twips(this, 120);
    // The room is what is left of the frame to the right of the label's start, less a margin of
    // 120 twips. Unscaled that is 161 - 56 - 8 = 97 pixels. It is worked out once, from the sizes
    // at this moment, so the frame must have its final width before showUser is called.
    Label3->setCaption(Label3->fontMetrics().elidedText(AppState.UserName, Qt::ElideRight, room));
    Label3->setToolTip(AppState.UserName);
    ui::describe(Label3, AppState.UserName, QStringLiteral("用户"));
    // The points the service gave at sign-in, until a draw brings newer ones.
    if (!AppState.UserScore.isEmpty())
        lblscore->setCaption(AppState.UserScore + QStringLiteral("分"));
}

// The type must be 1, 2 or 3: it is turned into an index by taking 1 off, so type 2 reaches
// lbltype2, and at() throws for a type outside that range. Only the label changes; the count in
// AppState stays as it was.
void FrmTestMain::showCountUnknown(int type)
{
    const std::array<ui::Label *, 3> labels = {lbltype1, lbltype2, lbltype3};
    labels.at(type - 1)->setCaption(countCaption(QStringLiteral("?")));
}

// Adds one question to the tree under the root, which is made on first use, even when the type
// then turns out not to be valid. Both the history and a new draw come through here, so the same
// question may arrive twice; its key, built from the id, tells them apart.
void FrmTestMain::SetNodeData(const QString &SelTID, const QString &sType)
{
    if (TreeView->nodeCount() == 0) {
        TreeView->addNode(QString(), QStringLiteral("boot"), QStringLiteral("试题列表"));
        TreeView->node(QStringLiteral("boot"))->setExpanded(true);
    }
    // Taken before the new node is added and with the root counted in, so the first question reads
    // ID:1 and the fourth ID:4. The number is a place in the list, not the question's id, and a
    // question already in the tree uses none up.
    const int count = TreeView->nodeCount();
    const double type = ReadNumber(sType);
    if (type != 1 && type != 2 && type != 3)
        return;
    // A question the tree already holds keeps its node; the new one is dropped.
    const QString key = QStringLiteral("key_") + SelTID;
    if (TreeView->addNode(QStringLiteral("boot"), key, QStringLiteral("ID:") + QString::number(count),
                          int(type))) {
        // Recorded only for a new node, so a question that arrives again with another type keeps
        // the first one, in step with the picture its node shows.
        m_questionTypes.insert(SelTID, int(type));
        static const QString kinds[] = {QStringLiteral("听力题"), QStringLiteral("语法题"),
                                        QStringLiteral("阅读题")};
        TreeView->node(key)->setData(0, Qt::AccessibleDescriptionRole, kinds[int(type) - 1]);
    }
}

// Must be run again whenever the picture or its size changes, since the ranges are worked out only
// here. Mode 1 first puts the picture at the top left with the size of the box; any other mode
// leaves its place and size alone.
void FrmTestMain::SetupScrollBars(int mode)
{
    for (ui::ScrollBar16 *bar : {VScroll, HScroll}) {
        bar->setSmallChange(64);
        bar->setLargeChange(128);
    }
    if (mode == 1)
        PicShowImage->setTwipsGeometry(0, 0, PicMainbox->twipsWidth(), PicMainbox->twipsHeight());
    VScroll->setMin(0);
    HScroll->setMin(0);
    // The range is the part of the picture that does not fit. A picture 800 pixels high is 12000
    // twips, so in a box of 4215 it can move by 7785. A picture no larger than the box gives 0 or
    // less, and the bar is then disabled and hidden below.
    VScroll->setMax(PicShowImage->twipsHeight() - PicMainbox->twipsHeight());
    HScroll->setMax(PicShowImage->twipsWidth() - PicMainbox->twipsWidth());
    for (ui::ScrollBar16 *bar : {VScroll, HScroll}) {
        bar->setEnabled(bar->max() > 0);
        bar->setVisible(bar->max() > 0);
    }
}

// The bar counts in twips, like the box: at 300 the picture's top goes to -300, which moves it up
// by 20 unscaled pixels. setTop keeps the left edge, so the two bars do not disturb each other.
void FrmTestMain::VScroll_Change(int value) { PicShowImage->setTop(-value); }

void FrmTestMain::HScroll_Change(int value) { PicShowImage->setLeft(-value); }

// The clock's tick also drives followReviewDay, which therefore runs once a second and has to stay
// cheap.
void FrmTestMain::TimerDate_Timer()
{
    lbl_timeshow->setCaption(ui::TimeOfDay());
    followReviewDay();
}

// The time is shown after the step is taken off, so a countdown with one step left shows zero at
// this tick. From then on the text stays at 00:00:00; the timer itself is not stopped here.
void FrmTestMain::TimerPerTest_Timer()
{
    QString text = QStringLiteral("00:00:00");
    if (AppState.CountdownTime > TimeValue(0)) {
        AppState.CountdownTime -= TimeValue(1);
        text = TimeText(AppState.CountdownTime);
    }
    lbl_TestPerTime->setCaption(text);
}

// Plays the sound of the question on screen, taken from m_shown and not from AppState, which a
// waiting draw may already have changed. The current clip is closed first, so the new one begins
// from the start. A question without a sound address leaves things as they are.
void FrmTestMain::CmdReplay_Click()
{
    if (m_shown.mp3Url.isEmpty())
        return;
    CloseMp3();
    PlayMp3(MediaAddress(m_shown.mp3Url));
}

void FrmTestMain::CmdAddComment_Click()
{
    // The explanation belongs to the question on screen, whatever a waiting draw has named since.
    if (!m_shown.id.isEmpty())
        ui::ShowModal(new FrmComment(this, m_shown.id, Txtcomment,
                                     [self = QPointer<FrmTestMain>(this)](const QString &question) {
                                         // The window may be gone by the time the explanation is
                                         // saved, so the callback holds a QPointer and does
                                         // nothing without it.
                                         if (self)
                                             self->explanationSaved(question);
                                     }));
}

// Told which question was explained, because another may be on screen by now: the button is
// disabled only if it is still the same one. The user's points and counts are then asked for
// again. This is extra to what the student did, so a refused sign-in or a failed request ends it
// without a message box.
void FrmTestMain::explanationSaved(const QString &questionId)
{
    if (m_shown.id == questionId)
        CmdAddComment->setEnabled(false);
    // A plain QPointer, with no QuestionAction: the request does not hold up a draw, but the
    // window has to be checked by hand after it.
    const QPointer<FrmTestMain> self(this);
    try {
        const QString counts =
            GetHttpText(QStringLiteral("UTF-8"), Requests::getuserconfig(AppState.credentials()));
        if (!self || !isVisible() || SignInRefused(counts))
            return;
        ReportParseOutcome(ParseReply(counts));
    } catch (const ServiceError &error) {
        // The points show after the next draw then; the explanation is saved.
        qWarning("Pravolo: the points after an explanation (getuserconfig) could not be had: %s",
                 qPrintable(error.description()));
        return;
    }
    if (self && isVisible())
        showScoreAndCounts();
}

void FrmTestMain::ImageAD1_Click() { ui::OpenInBrowser(AppState.Ad1TargetUrl); }

void FrmTestMain::ImageAD2_Click() { ui::OpenInBrowser(AppState.Ad2TargetUrl); }

void FrmTestMain::CmdExit_Click()
{
    // While the question box is open, m_exitBusy makes a second click on the button do nothing, so
    // there are never two boxes asking the same thing.
    ui::BusyGuard guard(this, m_exitBusy);
    if (!guard.acquired())
        return;
    if (ui::MsgBox(QStringLiteral("您确定要退出练习界面吗?"), ui::Icon::None, ui::Buttons::YesNo)
            != ui::Answer::Yes
        || !guard.windowOpen())
        return;
    // Writing to the closed start screen brings it back, hidden, with its load step run.
    Forms::onStartScreen([](frmstart &start) { start.lblInfo->setCaption(QStringLiteral("系统准备就绪")); });
    // Checked again because the start screen's load step may have let the window close in the
    // meantime. close() then leads to closeEvent, which does the rest of the leaving.
    if (guard.windowOpen())
        close();
}

// The message comes first and the window closes only after it is answered. By then it may already
// be closed or deleted, hence the test. For the same reason a caller must return straight after
// this call and touch no member.
void FrmTestMain::endRefusedSignIn()
{
    const QPointer<FrmTestMain> self(this);
    ui::MsgBox(QStringLiteral("您的登录已被拒绝（密码可能已被更改），请重新登录!"), ui::Icon::Critical);
    if (self && self->isVisible())
        close();
}

// Makes the start screen ready for another sign-in and gives the audio back. It may wait, and the
// window may be gone when it returns, so closeEvent calls it only once and checks the window
// afterwards.
void FrmTestMain::Form_Unload()
{
    Forms::onStartScreen([](frmstart &start) {
        // Closed before the sign-in that opened it was over, the window leaves that sign-in's
        // start screen to the student.
        start.practiceEnded();
        start.Cmdlogin->setEnabled(true);
        start.lblInfo->setCaption(QStringLiteral("系统准备就绪"));
    });
    // The player and the clip kept for Replay are not needed until the next practice window.
    ReleaseAudio();
}

void FrmTestMain::closeEvent(QCloseEvent *event)
{
    // The unload step may wait for the start screen's banner; a second close meanwhile is ignored.
    if (m_closing) {
        event->ignore();
        return;
    }
    // Not cleared again here, since a window that has begun to close does not come back into use.
    m_closing = true;
    QPointer<FrmTestMain> self(this);
    Form_Unload();
    if (!self)
        return;
    event->accept();
    // A busy question action means that a method of this window is still waiting further up the
    // call stack. Deleting the window now would pull its members from under that method, so
    // deletion on close is switched off and m_deleteWhenIdle notes that it is still owed.
    if (m_questionBusy) {
        setAttribute(Qt::WA_DeleteOnClose, false);
        m_deleteWhenIdle = true;
        // It goes with this window, which is not yet deleted: until then it is not seen.
        if (m_progress)
            m_progress->hide();
    }
    // Hidden here and not left to Qt after the event, so that isVisible() is already false for
    // waiting code that tests it, and the window is out of the way before the start screen
    // appears.
    hide();
    Forms::practiceWindowClosed(this);
    // Leaving, by the exit button or the close box, always brings the start screen back.
    Forms::showStartScreen();
}
