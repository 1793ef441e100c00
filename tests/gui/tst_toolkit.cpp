/*
 * Drives the ui toolkit helpers directly: tab strip clicks, address opening, the message box, the
 * busy cursor and dense pictures. A test with a _data partner runs once for each row of it and
 * reads its columns with QFETCH. Tests that open addresses, show boxes or await the service build
 * a GuiHarness of their own, whose fake service and list of opened addresses they then check.
 * MsgBox and FetchReply return only when the box is answered or the wait is over, so whatever must
 * happen meanwhile is hooked to a timer or a signal before the call.
 */
#include "GuiHarness.h"
#include "service/HttpText.h"
#include "state/AppState.h"
#include "ui/Browser.h"
#include "ui/TabStrip.h"
#include "ui/Toolkit.h"

#include <QFontMetrics>
#include <QIcon>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

// The toolkit layer's own rules, where the windows cannot show them on their own.
class tst_Toolkit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareGuiTests(); }

    void everyTabChangeByTheUserIsAClick()
    {
        ui::TabStrip strip;
        strip.resize(400, 200);
        strip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&strip));
        QSignalSpy clicks(&strip, &ui::TabStrip::tabClicked);
        // Rebuilding the tabs is the program's doing, not a click.
        strip.removeAll();
        // The first tab added to an empty bar becomes the current one by itself, and this change
        // too must not count as a click.
        for (int k = 0; k < 3; ++k)
            strip.addTab(QStringLiteral("Question%1").arg(k + 1), QString::number(k + 1), k);
        QCOMPARE(clicks.count(), 0);
        QTabBar *bar = strip.tabBar();

        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
        // The index stays at 2 here, so a signal built on index changes alone would miss this
        // click.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center()); // the tab already chosen
        bar->setFocus();
        QTest::keyClick(bar, Qt::Key_Left);
        // One wheel notch downwards, an angle delta of -120, moves on to the next tab, from 1 to
        // 2.
        QWheelEvent wheel(bar->tabRect(0).center(), bar->mapToGlobal(bar->tabRect(0).center()), {},
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(bar, &wheel);

        QList<int> positions;
        for (const QList<QVariant> &click : clicks)
            positions << click.first().toInt();
        // In order: the click on tab 2, the second click on it, Left from 2 to 1, the wheel from 1
        // back to 2.
        QCOMPARE(positions, (QList<int>{2, 2, 1, 2}));
        strip.removeAll();
        QCOMPARE(clicks.count(), 4);
    }

    void webAddressesAreOpenedAsABrowserReadsThem_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("opened");
        QTest::newRow("plain page") << "http://site.example/news.html"
                                    << "http://site.example/news.html";
        QTest::newRow("a space") << "http://site.example/news list.html"
                                 << "http://site.example/news%20list.html";
        QTest::newRow("a bar and braces") << "https://site.example/a|b{c}"
                                          << "https://site.example/a%7Cb%7Bc%7D";
        // The percent sign is not followed by two hex digits, so it is no escape and becomes %25
        // itself.
        QTest::newRow("a stray percent") << "http://site.example/100%.html"
                                         << "http://site.example/100%25.html";
        // Schemes do not depend on case, so this one passes as https and comes out in small
        // letters.
        QTest::newRow("scheme in capitals") << "HTTPS://site.example/"
                                            << "https://site.example/";
        QTest::newRow("a local file") << "file:///etc/passwd"
                                      << "";
        QTest::newRow("a program") << "C:\\Windows\\calc.exe"
                                   << "";
        QTest::newRow("script") << "javascript:alert(1)"
                                << "";
        QTest::newRow("mail") << "mailto:a@b.example"
                              << "";
        QTest::newRow("nothing") << ""
                                 << "";
    }

    void webAddressesAreOpenedAsABrowserReadsThem()
    {
        QFETCH(QString, address);
        QFETCH(QString, opened);
        GuiHarness harness;
        // A row with an empty "opened" is an address to refuse: the call returns false and the
        // harness sees nothing opened.
        QCOMPARE(ui::OpenInBrowser(address), !opened.isEmpty());
        QCOMPARE(harness.opened.size(), opened.isEmpty() ? 0 : 1);
        // FullyEncoded keeps escapes such as %20 in the string, where the default form of a QUrl
        // would show a plain space. The guard keeps first() off an empty list.
        if (!opened.isEmpty())
            QCOMPARE(harness.opened.first().toString(QUrl::FullyEncoded), opened);
    }

    // A box with an address to copy lets its text be selected, by mouse and by keyboard.
    void aBoxsTextCanBeSelected()
    {
        GuiHarness harness;
        // Done after the harness is built, so that no handler set up by it can answer in the box's
        // place.
        ui::SetMessageBoxHandler({}); // the real box
        const QString text =
            QStringLiteral("无法打开浏览器：\nhttp://school.example:8765/newspage/1/index.html");
        QString shown;
        Qt::TextInteractionFlags flags;
        QTimer poll;
        // Runs inside the box's own event loop. A tick that comes before the box is up finds no
        // QMessageBox and does nothing; the text and flags are copied out before accept() ends the
        // box.
        connect(&poll, &QTimer::timeout, this, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                shown = box->text();
                flags = box->textInteractionFlags();
                box->accept();
            }
        });
        poll.start(10);
        QCOMPARE(ui::MsgBox(text, ui::Icon::Critical, ui::Buttons::Ok, true), ui::Answer::Ok);
        QCOMPARE(shown, text);
        QVERIFY(flags.testFlag(Qt::TextSelectableByMouse));
        QVERIFY(flags.testFlag(Qt::TextSelectableByKeyboard));
    }

    void theRealBoxsDefaultAndWidth_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("byDefault");
        QTest::addColumn<int>("enter");
        // The default asked for, Yes, is not among the buttons; Enter must still give Ok.
        QTest::newRow("OK") << int(ui::Buttons::Ok) << int(ui::Answer::Yes) << int(ui::Answer::Ok);
        QTest::newRow("Yes by default")
            << int(ui::Buttons::YesNo) << int(ui::Answer::Yes) << int(ui::Answer::Yes);
        QTest::newRow("No by default")
            << int(ui::Buttons::YesNo) << int(ui::Answer::No) << int(ui::Answer::No);
    }

    // Enter gives the default answer; a box of a short text is still wide enough for its whole
    // title and the title bar's buttons beside it.
    void theRealBoxsDefaultAndWidth()
    {
        QFETCH(int, buttons);
        QFETCH(int, byDefault);
        QFETCH(int, enter);
        GuiHarness harness;
        ui::SetMessageBoxHandler({}); // the real box
        PublicFunc::AppState.AppTitle = QStringLiteral("Pravolo 法语练习");
        int width = 0;
        int titleWidth = 0;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                // Stopped first, so that no later tick sends Return a second time.
                poll.stop();
                width = box->width();
                // Measured in the font Qt keeps for title bars, which may differ from that of the
                // box's text.
                titleWidth = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar"))
                                 .horizontalAdvance(box->windowTitle());
                QTest::keyClick(box, Qt::Key_Return);
            }
        });
        poll.start(10);
        QCOMPARE(int(ui::MsgBox(QStringLiteral("成功"), ui::Icon::Information, ui::Buttons(buttons), false,
                                ui::Answer(byDefault))),
                 enter);
        // With a title 250 wide the box must be at least 370; a failure at 300 would print "300
        // for 250".
        QVERIFY2(width >= titleWidth + 120,
                 qPrintable(QStringLiteral("%1 for %2").arg(width).arg(titleWidth)));
    }

    // A wait for the service shows the busy cursor after a moment, and only while it lasts.
    void theBusyCursorShowsWhileTheServiceIsAwaited()
    {
        GuiHarness harness;
        // Hold keeps the reply back until release(), so the wait lasts as long as the check needs.
        harness.service.on(QStringLiteral("checkversion"), {"x", 200, 0, FakeService::Behaviour::Hold});
        bool busyDuringTheWait = false;
        connect(&harness.service, &FakeService::requested, this, [&] {
            // Deferred to the event loop, so the request's signal has returned before the cursor
            // is waited for. The shape is read before release(), as the reply ends the wait and
            // the cursor with it.
            QTimer::singleShot(0, this, [&] {
                QTRY_VERIFY(QApplication::overrideCursor());
                busyDuringTheWait = QApplication::overrideCursor()->shape() == Qt::BusyCursor;
                harness.service.release();
            });
        });
        QVERIFY(!QApplication::overrideCursor());

        PublicFunc::FetchReply(harness.service.base() + QStringLiteral("/testfr/checkversion/N"));

        QVERIFY(busyDuringTheWait);
        QVERIFY(!QApplication::overrideCursor());
        // A reply within the moment never shows it.
        harness.service.reply(QStringLiteral("checkversion"), QStringLiteral("x"));
        PublicFunc::FetchReply(harness.service.base() + QStringLiteral("/testfr/checkversion/N"));
        QVERIFY(!QApplication::overrideCursor());
    }

    // On a screen of twice the density, the pictures we have twice as dense are drawn from
    // those, not blown up.
    void twiceAsDensePictures_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QSize>("size");
        QTest::newRow("listening") << ":/pictures/tree-listening.png" << QSize(16, 16);
        QTest::newRow("grammar") << ":/pictures/tree-grammar.png" << QSize(16, 16);
        QTest::newRow("reading") << ":/pictures/tree-reading.png" << QSize(16, 16);
        QTest::newRow("hand") << ":/pictures/hand-cursor.png" << QSize(32, 32);
        QTest::newRow("coloured hand") << ":/pictures/hand-cursor-color.png" << QSize(32, 32);
    }

    void twiceAsDensePictures()
    {
        QFETCH(QString, picture);
        QFETCH(QSize, size);
        // A logical size of 16 x 16 at ratio 2.0 must come as 32 x 32 real pixels.
        const QPixmap dense = ui::densePicture(picture).pixmap(size, 2.0);
        QCOMPARE(dense.size(), size * 2);
        QCOMPARE(dense.devicePixelRatio(), 2.0);
        QString twice = picture;
        twice.replace(QStringLiteral(".png"), QStringLiteral("@2x.png"));
        // An enlarged picture of normal density would pass the size checks too; only the pixels
        // tell it from the @2x file. Both sides are brought to one format, so that a different
        // storage format alone does not fail the comparison.
        QCOMPARE(dense.toImage().convertToFormat(QImage::Format_ARGB32),
                 QImage(twice).convertToFormat(QImage::Format_ARGB32));
    }
};

// The moc file is included below because the Q_OBJECT class is defined in this source and not in a
// header.
QTEST_MAIN(tst_Toolkit)
#include "tst_toolkit.moc"
