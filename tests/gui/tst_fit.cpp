// The windows on the screen this program was started on: one run a screen and scaling (see
// tests/CMakeLists.txt), since both are the platform's from the start. PRAVOLO_TEST_FIT says
// whether the practice window fits that screen at its own size ("whole") or must be drawn
// smaller ("smaller").

#include "dialogs/FrmComment.h"
#include "dialogs/frmset.h"
#include "GuiHarness.h"
#include "media/PictureBox.h"
#include "practice/FrmTestMain.h"
#include "startup/frmLogin.h"
#include "startup/frmstart.h"
#include "ui/Image.h"
#include "ui/KeyedTree.h"
#include "ui/Label.h"
#include "ui/OptionButton.h"
#include "ui/ScrollBar16.h"
#include "ui/TabStrip.h"

#include <QApplication>
#include <QBuffer>
#include <QGroupBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>

namespace {

// The practice window's client area at its own size.
const QSize Laid(1018, 736);

QRect available(const QWidget *window) { return window->screen()->availableGeometry(); }

bool onScreen(const QWidget *window) { return available(window).contains(window->frameGeometry()); }

QByteArray where(const QWidget *window)
{
    const QRect f = window->frameGeometry();
    const QRect a = available(window);
    return QStringLiteral("%1: frame %2,%3 %4x%5 in %6,%7 %8x%9")
        .arg(window->objectName())
        .arg(f.x())
        .arg(f.y())
        .arg(f.width())
        .arg(f.height())
        .arg(a.x())
        .arg(a.y())
        .arg(a.width())
        .arg(a.height())
        .toUtf8();
}

// Within a pixel of the laid-out rectangle drawn at the scale.
bool drawnAt(const QRect &shown, const QRect &laid, double scale)
{
    const auto near = [scale](int actual, int at) { return std::abs(actual - at * scale) <= 1.0; };
    return near(shown.x(), laid.x()) && near(shown.y(), laid.y()) && near(shown.width(), laid.width())
           && near(shown.height(), laid.height());
}

// Two controls side by side may share a border line, as the layout has them; more is an overlap.
bool overlap(const QRect &a, const QRect &b)
{
    const QRect common = a.intersected(b);
    return common.width() > 2 && common.height() > 2;
}

// A picture of 300 x 400, blue but for its corner of 30 x 40 at the bottom right, in red.
QByteArray cornerPicture()
{
    QImage picture(300, 400, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QPainter(&picture).fillRect(270, 360, 30, 40, Qt::red);
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    picture.save(&out, "PNG");
    return bytes;
}

// Where a control draws, in its parent: a line of a label only where its letters are (a line's
// height has room above and below them, which labels stacked close may share).
QRect drawn(const QWidget *control)
{
    const auto *label = qobject_cast<const QLabel *>(control);
    if (!label || label->wordWrap() || label->text().isEmpty())
        return control->geometry();
    const QFontMetrics metrics = label->fontMetrics();
    const QRect line = QStyle::alignedRect(Qt::LeftToRight, label->alignment(),
                                           QSize(label->width(), metrics.height()), label->contentsRect());
    const QRect letters = metrics.tightBoundingRect(label->text());
    return letters.translated(line.left(), line.top() + metrics.ascent()).translated(label->pos());
}

QList<QWidget *> shownChildren(const QWidget *parent)
{
    QList<QWidget *> shown;
    for (QWidget *child : parent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isVisible())
            shown << child;
    }
    return shown;
}

QString textOf(const QWidget *widget)
{
    if (const auto *button = qobject_cast<const QPushButton *>(widget))
        return button->text();
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    return {};
}

} // namespace

class tst_Fit : public QObject {
    Q_OBJECT

    bool whole() const { return qgetenv("PRAVOLO_TEST_FIT") == "whole"; }

private slots:
    void initTestCase()
    {
        prepareGuiTests();
        const QByteArray fit = qgetenv("PRAVOLO_TEST_FIT");
        QVERIFY2(fit == "whole" || fit == "smaller",
                 "PRAVOLO_TEST_FIT names what the screen leaves room for");
    }

    // All of the practice window is on screen, drawn smaller by one factor where the screen is
    // too small for it, and at its own size where it is not.
    void practiceWindow()
    {
        GuiHarness harness;
        harness.service.on(QStringLiteral("/pictures/1.png"), FakeService::Reply(cornerPicture()));
        harness.service.reply(QStringLiteral("getconfigcomment"),
                              QStringLiteral("x<br>iscomment=0<br>commenttext="));
        harness.service.reply(
            QStringLiteral("GetTD"),
            QStringLiteral(
                "x<br>picurl=pictures/1.png<br>provider=法语组<br>freeflag=0<br>tcountnum=2"
                "<br>t_no1=1<br>t_value_value1=Où se passe la scène ?<br>opta_value1=A. À la poste"
                "<br>optb_value1=B. Au marché<br>optc_value1=C. À la gare<br>optd_value1=D. À l'école"
                "<br>finalanswer1=B<br>score1=2<br>t_no2=2<br>t_value_value2=Qui parle ?"
                "<br>opta_value2=A. Paul<br>optb_value2=B. Marie<br>finalanswer2=A<br>score2=1"));
        FrmTestMain *w = harness.openPracticeWindow();
        QVERIFY(w->Get_ExamInfo(QStringLiteral("734")));
        // The picture fills in once it has come.
        QTRY_VERIFY(!w->PicShowImage->picture().isNull());
        QTRY_VERIFY2(onScreen(w), where(w).constData());

        const double scale = w->width() / double(Laid.width());
        if (whole()) {
            QCOMPARE(w->size(), Laid);
        } else {
            QVERIFY2(w->width() < Laid.width(), where(w).constData());
            // As large as the screen lets it be, in one direction at least.
            const QRect frame = w->frameGeometry();
            const QRect room = available(w);
            QVERIFY2(frame.width() >= room.width() - 2 || frame.height() >= room.height() - 2,
                     where(w).constData());
        }
        QVERIFY(std::abs(w->height() - Laid.height() * scale) <= 1.0);

        // Every part where the layout has it, in proportion.
        struct Placed {
            QWidget *widget;
            QRect laid;
        };
        const Placed placed[] = {
            {w->Frame7, QRect(8, 8, 161, 41)},           {w->Frame6, QRect(176, 8, 345, 41)},
            {w->FrameOpAudio, QRect(528, 8, 481, 41)},   {w->Frame8, QRect(8, 56, 161, 113)},
            {w->FrmMainFrame, QRect(176, 56, 833, 601)}, {w->Frame3, QRect(8, 248, 161, 409)},
            {w->TreeView, QRect(8, 16, 145, 385)},       {w->CmdGetshiti, QRect(8, 10, 65, 25)},
            {w->CmdReview, QRect(282, 10, 57, 25)},      {w->CmdReplay, QRect(120, 10, 49, 25)},
            {w->CmdStop, QRect(288, 10, 41, 25)},        {w->CmdSet, QRect(8, 16, 65, 25)},
            {w->CmdExit, QRect(80, 16, 65, 25)},         {w->PicMainbox, QRect(8, 288, 593, 281)},
            {w->VScroll, QRect(600, 288, 17, 281)},      {w->HScroll, QRect(8, 568, 593, 17)},
            {w->Txtcomment, QRect(624, 288, 201, 297)},  {w->CmdAddComment, QRect(648, 259, 145, 25)},
            {w->FrmMainArea, QRect(8, 8, 817, 249)},     {w->TabStripQ, QRect(8, 8, 801, 233)},
            {w->OptA, QRect(16, 80, 801, 27)},           {w->OptB, QRect(16, 112, 793, 27)},
            {w->Lbl_T_Value, QRect(40, 40, 625, 41)},
        };
        for (const Placed &p : placed)
            QVERIFY2(drawnAt(p.widget->geometry(), p.laid, scale), qPrintable(p.widget->objectName()));
        QCOMPARE(w->ImageAD1->pos(), QPoint(qRound(8 * scale), qRound(664 * scale)));

        // Its fonts and pictures with it.
        QVERIFY(std::abs(w->font().pointSizeF() - 9 * scale) < 0.01);
        QVERIFY(std::abs(w->lbl_timeshow->font().pointSizeF() - 10.5 * scale) < 0.01);
        QVERIFY(std::abs(w->Lbl_T_Value->font().pointSizeF() - 9.75 * scale) < 0.01);
        QVERIFY(std::abs(w->CmdGetshiti->font().pointSizeF() - 9 * scale) < 0.01);
        QVERIFY(drawnAt(QRect(QPoint(), w->PicShowImage->size()), QRect(0, 0, 300, 400), scale));
        for (const ui::Image *banner : {w->ImageAD1, w->ImageAD2}) {
            const QSize picture = banner->picture().deviceIndependentSize().toSize();
            QVERIFY(!picture.isEmpty());
            QVERIFY2(drawnAt(QRect(QPoint(), banner->size() - QSize(2, 2)), QRect(QPoint(), picture), scale),
                     qPrintable(banner->objectName()));
        }
        // The picture is drawn whole in its box: its corner in the box's corner.
        const QImage shot = w->PicShowImage->grab().toImage();
        QCOMPARE(shot.pixelColor(shot.width() - 3, shot.height() - 3), QColor(Qt::red));
        QCOMPARE(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::blue));

        // Each control is whole, inside the frame that holds it, on screen, with its text whole;
        // none overlaps another (the question's controls lie on the tab strip's face).
        const QRect screenArea = available(w);
        QList<QWidget *> controls = w->findChildren<QWidget *>();
        controls.removeIf([w](const QWidget *c) {
            return !c->isVisible() || c->window() != w
                   || !(qobject_cast<const QPushButton *>(c) || qobject_cast<const QLabel *>(c)
                        || qobject_cast<const QGroupBox *>(c));
        });
        QVERIFY2(controls.size() > 30, qPrintable(QString::number(controls.size())));
        for (const QWidget *control : controls) {
            const QString name = control->objectName();
            if (control->parentWidget() != w->PicShowImage->parentWidget()) // a picture scrolls in its box
                QVERIFY2(control->parentWidget()->rect().contains(control->geometry()), qPrintable(name));
            QVERIFY2(screenArea.contains(QRect(control->mapToGlobal(QPoint()), control->size())),
                     qPrintable(name));
            const QString text = textOf(control);
            const auto *label = qobject_cast<const QLabel *>(control);
            if (!text.isEmpty() && !(label && label->wordWrap()))
                QVERIFY2(control->fontMetrics().horizontalAdvance(text) <= control->width(),
                         qPrintable(name));
        }
        for (const QWidget *parent :
             {static_cast<QWidget *>(w), static_cast<QWidget *>(w->Frame7), static_cast<QWidget *>(w->Frame6),
              static_cast<QWidget *>(w->FrameOpAudio), static_cast<QWidget *>(w->Frame8),
              static_cast<QWidget *>(w->Frame1), static_cast<QWidget *>(w->FrmMainFrame)}) {
            const QList<QWidget *> shown = shownChildren(parent);
            for (qsizetype i = 0; i < shown.size(); ++i) {
                for (qsizetype k = i + 1; k < shown.size(); ++k)
                    QVERIFY2(
                        !overlap(drawn(shown[i]), drawn(shown[k])),
                        qPrintable(shown[i]->objectName() + QStringLiteral(" / ") + shown[k]->objectName()));
            }
        }
        const QList<QWidget *> onFace = {w->lbl_T_Title, w->Lbl_T_Value, w->OptA, w->OptB, w->OptC, w->OptD};
        for (qsizetype i = 0; i < onFace.size(); ++i) {
            for (qsizetype k = i + 1; k < onFace.size(); ++k)
                QVERIFY2(
                    !overlap(drawn(onFace[i]), drawn(onFace[k])),
                    qPrintable(onFace[i]->objectName() + QStringLiteral(" / ") + onFace[k]->objectName()));
        }
    }

    // The windows of fixed sizes besides it fit at their own sizes on every screen tested.
    void otherWindows()
    {
        GuiHarness harness;
        harness.replyEmptyBanner();
        frmstart *start = startScreen();
        start->show();
        QTRY_VERIFY2(onScreen(start), where(start).constData());
        QCOMPARE(start->size(), QSize(553, 402));

        auto *login = new frmLogin(start);
        login->show();
        QTRY_VERIFY2(onScreen(login), where(login).constData());
        QCOMPARE(login->size(), QSize(270, 117));
        login->close();
        start->close();

        FrmTestMain *w = harness.openPracticeWindow();
        QVERIFY(harness.showQuestion(w));
        QList<QWidget *> dialogs;
        harness.onModal = [&](QWidget *dialog) {
            dialogs << dialog;
            QTRY_VERIFY2(onScreen(dialog), where(dialog).constData());
            QCOMPARE(dialog->size(), qobject_cast<frmset *>(dialog) ? QSize(296, 293) : QSize(570, 234));
        };
        QTest::mouseClick(w->CmdSet, Qt::LeftButton);
        QTest::mouseClick(w->CmdAddComment, Qt::LeftButton);
        QCOMPARE(dialogs.size(), 2);
    }
};

QTEST_MAIN(tst_Fit)
#include "tst_fit.moc"
