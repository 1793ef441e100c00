/*
 * Drives the client's real windows with simulated clicks and keys against running services, then
 * checks the windows, AppState and, where it can be reached, the service's SQLite database. A test
 * makes a GuiHarness, signs in through signIn and works in the practice window that Forms then
 * holds. A click that opens a modal dialog returns after the dialog has closed, so harness.onModal
 * and harness.answers must be set before it. m_server and m_bank are shared by the tests: separate
 * account names keep their counts apart, and a test that must stop or fill a service starts its
 * own.
 */
#include "dialogs/FrmComment.h"
#include "dialogs/frmset.h"
#include "GuiHarness.h"
#include "journal/Journal.h"
#include "practice/FrmTestMain.h"
#include "progress/FrmProgress.h"
#include "ServerProcess.h"
#include "service/AnswerOutbox.h"
#include "service/HttpText.h"
#include "service/Requests.h"
#include "startup/Forms.h"
#include "startup/frmLogin.h"
#include "startup/frmstart.h"
#include "state/AppState.h"
#include "ui/Image.h"
#include "ui/KeyedTree.h"
#include "ui/Label.h"
#include "ui/OptionButton.h"
#include "ui/TabStrip.h"
#include "Wine.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrlQuery>

using namespace PublicFunc;

// The client against a real pravolo-server: start screen, sign-in, practice window, and back.
class tst_EndToEnd : public QObject {
    Q_OBJECT

    ServerProcess m_server;

    // The answers the service keeps of the user, each as "right|answered again", by question.
    QStringList answersKept(const QString &user)
    {
        // A database that cannot be opened or queried gives an empty list, not an error, so a
        // caller may ask repeatedly until the rows it expects are there. One question answered
        // right and then answered once more reads "1|1".
        QStringList rows;
        {
            // The connection and its query live in a block of their own: Qt wants every copy of a
            // connection gone before removeDatabase, which would otherwise warn and leave the
            // query unusable. The name "answers" keeps it apart from the other connections of this
            // process.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("answers"));
            db.setDatabaseName(m_server.databasePath());
            QSqlQuery query(db);
            if (db.open()
                && query.exec(QStringLiteral("SELECT a.correct, a.again FROM answers a JOIN users u ON "
                                             "u.id = a.user_id WHERE u.name = '%1' ORDER BY a.question_id")
                                  .arg(user))) {
                while (query.next())
                    rows << query.value(0).toString() + u'|' + query.value(1).toString();
            }
        }
        // Removing the name lets the next call add a connection under it again.
        QSqlDatabase::removeDatabase(QStringLiteral("answers"));
        return rows;
    }

    // Opens the start screen, passes the version check and signs in through the dialog.
    void signIn(GuiHarness &harness, const QString &name, const QString &password, QString base = {})
    {
        // Set before the start screen is asked for, so that what it requests of the service, the
        // version check included, goes to the service under test.
        Requests::SetDefaultBaseAddress(base.isEmpty() ? m_server.base() : base);
        frmstart *start = startScreen();
        start->show();
        // Put in place before the click below, which does not return while the dialog is up. It
        // holds name and password by reference, so it is good only until signIn returns; a caller
        // that opens another dialog afterwards has to replace or clear it.
        harness.onModal = [&](QWidget *dialog) {
            auto *login = qobject_cast<frmLogin *>(dialog);
            QTest::keyClicks(login->txtUserName, name);
            QTest::keyClicks(login->txtPassword, password);
            // Return in the password field submits the dialog. An accepted sign-in hides it, so
            // the Escape below is sent after a refusal only.
            QTest::keyClick(login->txtPassword, Qt::Key_Return);
            // A refused sign-in leaves the dialog up: leave it as the user would.
            if (login->isVisible())
                QTest::keyClick(login, Qt::Key_Escape);
        };
        // When this click returns the dialog is gone, whether the sign-in was accepted or refused,
        // so callers can read Forms::practiceWindow() at once.
        QTest::mouseClick(start->Cmdlogin, Qt::LeftButton);
    }

    // The sample bank's questions: id to type and level.
    QHash<QString, std::pair<int, int>> m_bank;

    // Creates an account through the service's account page, as a new student would.
    bool createAccount(const QString &name, const QString &password, const QString &base = {})
    {
        // The password goes in twice, as the form has a confirmation field. The query string
        // doubles as the body of the post, since both use the same name=value encoding.
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("name"), name);
        form.addQueryItem(QStringLiteral("password"), password);
        form.addQueryItem(QStringLiteral("confirm"), password);
        QNetworkAccessManager manager;
        QNetworkRequest request(
            QUrl((base.isEmpty() ? m_server.base() : base) + QStringLiteral("/newspage/1/index.html")));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArray("application/x-www-form-urlencoded"));
        QNetworkReply *reply = manager.post(request, form.toString(QUrl::FullyEncoded).toUtf8());
        // The reply can finish only while events are processed, which qWait does in steps of 10
        // ms. After 20 seconds the loop gives up, and the text looked for below is then missing.
        QDeadlineTimer deadline(20000);
        while (!reply->isFinished() && !deadline.hasExpired())
            QTest::qWait(10);
        // Success is read from the page's own words, not from the HTTP status: a page that says
        // anything else, or no page, gives false.
        const bool created = QString::fromUtf8(reply->readAll()).contains(QStringLiteral("已创建"));
        delete reply;
        return created;
    }

    // A new account signed in through the start screen; gives its practice window.
    QPointer<FrmTestMain> signInNewAccount(GuiHarness &harness, const QString &name)
    {
        // The null pointer given here, like the one from a refused sign-in, is what a caller's
        // QVERIFY(w) catches before the window is used.
        if (!createAccount(name, QStringLiteral("motdepasse")))
            return {};
        signIn(harness, name, QStringLiteral("motdepasse"));
        harness.onModal = nullptr;
        return qobject_cast<FrmTestMain *>(Forms::practiceWindow());
    }

    // Sets the drawing rules through the rules dialog: level and type 1 to 3, the practice bank.
    static void setRules(GuiHarness &harness, FrmTestMain *w, int level, int type)
    {
        // Copies level and type, and is cleared again after the click, so it answers this one
        // dialog. The option arrays count from 0: level 3 and type 1 press Oplevel[2] and
        // OpType[0].
        harness.onModal = [=](QWidget *dialog) {
            auto *rules = qobject_cast<frmset *>(dialog);
            QTest::mouseClick(rules->Oplevel[level - 1], Qt::LeftButton);
            QTest::mouseClick(rules->OpType[type - 1], Qt::LeftButton);
            QTest::mouseClick(rules->OpFreeFlag[1], Qt::LeftButton);
            QTest::mouseClick(rules->CmdTrue, Qt::LeftButton);
        };
        // Returns once CmdTrue has closed the dialog, so the new rules can be relied on as soon as
        // setRules is back.
        QTest::mouseClick(w->CmdSet, Qt::LeftButton);
        harness.onModal = nullptr;
    }

    // Callers pass a capital letter, which is why they call toUpper() on the answer first.
    static ui::OptionButton *option(FrmTestMain *w, QChar letter)
    {
        // The distance from 'A' is the index: 'C' gives 2, hence OptC. A letter outside A to D
        // gives a null pointer instead of reading past the list.
        return QList{w->OptA, w->OptB, w->OptC, w->OptD}.value(letter.unicode() - u'A');
    }

private slots:
    // Qt Test runs this once before the tests, and runs none of them if a check in here fails.
    void initTestCase()
    {
        prepareGuiTests();
        QVERIFY(m_server.start());
        // The tests compare what the service draws with this file. Ids are kept as strings because
        // AppState.Tid is one; each maps to its type first and its level second, the order that
        // the comparisons rely on.
        QFile bank(QStringLiteral(PRAVOLO_TEST_DATA "/../../server/data/bank.json"));
        QVERIFY(bank.open(QIODevice::ReadOnly));
        for (const QJsonValue &q :
             QJsonDocument::fromJson(bank.readAll()).object().value("questions").toArray())
            m_bank.insert(QString::number(q["id"].toInteger()), {q["type"].toInt(), q["level"].toInt()});
    }

    // A student draws one question of each type under rules set in the rules dialog, answers
    // right and wrong, and goes back to a question through the history tree.
    void practiseEveryType()
    {
        GuiHarness harness;
        QPointer<FrmTestMain> w = signInNewAccount(harness, QStringLiteral("e2e-types"));
        QVERIFY(w);
        // The start of the information line for types 1, 2 and 3. The spacing differs between them
        // and is compared exactly.
        const QString starts[] = {QStringLiteral("Type:Audio "), QStringLiteral("Type: Grammar "),
                                  QStringLiteral("Type:Read")};
        QStringList drawn;
        for (int type = 1; type <= 3; ++type) {
            // Level and type run in opposite directions so that swapping them by mistake shows:
            // type 1 is drawn at level 3 and type 3 at level 1. Between them the three draws cover
            // every type and every level.
            const int level = 4 - type; // 3, 2, 1
            setRules(harness, w, level, type);
            // Checks that the dialog's choice reached the window before a draw depends on it; a
            // wrong question would otherwise be hard to tell from wrong rules.
            QCOMPARE(w->drawRules().type, type);
            QVERIFY(w->lblpara->text().endsWith(QStringLiteral(" [练习题库]")));

            QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);

            QVERIFY2(harness.boxes.isEmpty(), qPrintable(harness.boxes.value(0).text));
            // An id that is not in the bank gives the pair (0, 0), which fails here because types
            // and levels start at 1.
            QCOMPARE(m_bank.value(AppState.Tid), std::make_pair(type, level));
            drawn << AppState.Tid;
            QVERIFY(w->lbl_TInfo->text().startsWith(starts[type - 1]));
            QVERIFY(w->lbl_TInfo->text().endsWith(QStringLiteral("  Free:N ")));
            QVERIFY(w->TreeView->node(QStringLiteral("key_") + AppState.Tid));
            QVERIFY(w->FrmMainArea->isVisible());
            QVERIFY(w->TabStripQ->count() >= 1);
            // The audio controls are enabled for a listening question, type 1, and disabled for
            // the other two.
            QCOMPARE(w->FrameOpAudio->isEnabled(), type == 1);

            // One right answer and one wrong one.
            const QChar right = AppState.CurrentAnswer.toUpper().at(0);
            // The right answer goes first because the service keeps the first one as the student's
            // result. The wrong one is A, or B where A is right: for C the second click goes to A.
            QTest::mouseClick(option(w, right), Qt::LeftButton);
            QVERIFY(w->lblfinalcheck->text().startsWith(QStringLiteral("恭喜您，回答正确!")));
            QTest::mouseClick(option(w, right == u'A' ? u'B' : u'A'), Qt::LeftButton);
            QVERIFY(w->lblfinalcheck->text().startsWith(QStringLiteral("请努力，回答错误!")));
        }
        // One question of each type was drawn from an allowance of ten, the same ten that
        // runATypeDownToZero uses up, so nine remain.
        QCOMPARE(w->lbltype1->text(), QStringLiteral("剩9题"));
        QCOMPARE(w->lbltype3->text(), QStringLiteral("剩9题"));
        // Three right and three wrong answers were given, and the score stands at 3.
        QCOMPARE(w->lblscore->text(), QStringLiteral("3分"));
        // The service kept each first answer, right, and counted the wrong one after it; a
        // Windows build's service runs apart, its database out of reach.
        if (QFile::exists(m_server.databasePath()))
            QTRY_COMPARE(answersKept(QStringLiteral("e2e-types")), QStringList(3, QStringLiteral("1|1")));

        // Back to the first question through the tree.
        QTreeWidgetItem *first = w->TreeView->node(QStringLiteral("key_") + drawn.first());
        // The click goes to the viewport because a scrolling view receives its mouse events there,
        // and visualItemRect is in the viewport's coordinates.
        QTest::mouseClick(w->TreeView->viewport(), Qt::LeftButton, {},
                          w->TreeView->visualItemRect(first).center());
        QCOMPARE(AppState.Tid, drawn.first());
        // Red marks the node of the question that was opened again. The information line then
        // starts with "  Photo:" instead of the type, and the verdict on the last answer is
        // hidden.
        QCOMPARE(first->foreground(0).color(), QColor(255, 0, 0));
        QVERIFY(w->lbl_TInfo->text().startsWith(QStringLiteral("  Photo:")));
        QVERIFY(w->lblfinalcheck->isHidden());
        QVERIFY(harness.boxes.isEmpty());
    }

    // A student answers right and wrong, opens her progress with J, sees her figures and shows the
    // question she missed again from there.
    void progressAfterPractice()
    {
        GuiHarness harness;
        QPointer<FrmTestMain> w = signInNewAccount(harness, QStringLiteral("e2e-progress"));
        QVERIFY(w);
        setRules(harness, w, 2, 2);
        QStringList drawn;
        // The first question is answered right and the second wrong, so drawn[0] is the one she
        // knew and drawn[1] the one that must turn up in the list of wrong answers.
        for (bool answerRight : {true, false}) {
            QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
            QVERIFY2(harness.boxes.isEmpty(), qPrintable(harness.boxes.value(0).text));
            drawn << AppState.Tid;
            const QChar right = AppState.CurrentAnswer.toUpper().at(0);
            QTest::mouseClick(option(w, answerRight ? right : (right == u'A' ? u'B' : u'A')), Qt::LeftButton);
        }

        QTest::keyClick(w, Qt::Key_J);
        // The progress window is a child of the practice window, so it is found through its parent
        // and goes away with it.
        QPointer<FrmProgress> progress = w->findChild<FrmProgress *>();
        QVERIFY(progress);
        // The figures are loaded after the window opens, so the test waits both for loading to end
        // and for the two answers to be counted.
        QTRY_VERIFY(progress->loaded() && progress->summary().answers == 2);
        QStringList grammar;
        // The row is looked up by its type and level texts, not by its position. Both questions
        // were grammar at the middle level: two answered, one right, 50%. No matching row, or more
        // than one, makes the list differ from the expected three cells.
        for (int row = 0; row < progress->TblAccuracy->topLevelItemCount(); ++row) {
            const QTreeWidgetItem *item = progress->TblAccuracy->topLevelItem(row);
            if (item->text(0) == QStringLiteral("语法") && item->text(1) == QStringLiteral("中级"))
                grammar << item->text(2) << item->text(3) << item->text(4);
        }
        QCOMPARE(grammar, (QStringList{"2", "1", "50%"}));
        QCOMPARE(progress->lblStreak->text(), QStringLiteral("连续练习 1 天"));
        QCOMPARE(progress->LstWrong->model()->rowCount(), 1);
        // Column 4 of the list carries the question's id.
        QCOMPARE(progress->LstWrong->model()->index(0, 4).data().toString(), drawn[1]);

        // The first question on screen, then the one she missed again, from the list.
        QTreeWidgetItem *first = w->TreeView->node(QStringLiteral("key_") + drawn[0]);
        // The missed question is still on screen from the practice above. Moving to the other one
        // first means that the change of AppState.Tid below can come only from the list.
        QTest::mouseClick(w->TreeView->viewport(), Qt::LeftButton, {},
                          w->TreeView->visualItemRect(first).center());
        QCOMPARE(AppState.Tid, drawn[0]);
        progress->LstWrong->setCurrentIndex(progress->LstWrong->model()->index(0, 0));
        QTest::keyClick(progress->LstWrong, Qt::Key_Return);
        // Opening from the progress window may finish after the key press has returned, hence the
        // wait.
        QTRY_COMPARE(AppState.Tid, drawn[1]);
        QCOMPARE(w->TreeView->node(QStringLiteral("key_") + drawn[1])->foreground(0).color(),
                 QColor(255, 0, 0));
        QVERIFY(harness.boxes.isEmpty());
    }

    // Drawing until the type's allowance is used up ends in the refusal, with nothing sent.
    void runATypeDownToZero()
    {
        GuiHarness harness;
        QPointer<FrmTestMain> w = signInNewAccount(harness, QStringLiteral("e2e-zero"));
        QVERIFY(w);
        const QString refused = QStringLiteral("没有权限提取试题,请检查!");
        int level = 1;
        setRules(harness, w, level, 2);
        int questions = 0;
        // A box means one of two things: the level has no more questions, and the loop clears it
        // and goes up a level, or the allowance is used up, and the box stays and ends the loop.
        // Ten draws, at most two changes of level and the refusal make 13 presses, so 30 is
        // reached only when something is wrong.
        for (int press = 0; press < 30 && harness.boxes.isEmpty(); ++press) {
            QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
            if (harness.boxes.isEmpty()) {
                ++questions;
            } else if (harness.boxes.last().text != refused && level < 3) {
                // Nothing left at this level: the next one.
                harness.boxes.clear();
                // The level rises before the rules are set, so levels 2 and 3 are tried in turn.
                // At level 3 any box ends the loop, and the checks below then compare its text.
                setRules(harness, w, ++level, 2);
            }
        }
        QCOMPARE(harness.boxes.size(), 1);
        QCOMPARE(harness.boxes.first().text, refused);
        // Counts the presses that brought no box, which is the whole allowance of a new account
        // for one type.
        QCOMPARE(questions, 10);
        QCOMPARE(w->lbltype2->text(), QStringLiteral("剩0题"));
        // Ten questions and the one node above them.
        QCOMPARE(w->TreeView->nodeCount(), 11);
    }

    // A two-line explanation of 2,000 characters travels, is kept, and comes back with the
    // question, whose explanation button is then disabled.
    void anExplanationComesBack()
    {
        GuiHarness harness;
        QPointer<FrmTestMain> w = signInNewAccount(harness, QStringLiteral("e2e-comment"));
        QVERIFY(w);
        setRules(harness, w, 1, 2);
        // The button is for the student's own explanation, whatever the bank's says.
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        QVERIFY(harness.boxes.isEmpty());
        QVERIFY(w->CmdAddComment->isEnabled());
        // Both lines are exactly 1,000 characters: 999 and a last one that occurs nowhere else in
        // the line, so a line cut short at the end is noticed. The French phrase has 35
        // characters; 30 of them make 1,050, enough to cut 999 from. With the line break the text
        // has 2,001.
        const QString first = QString(999, u'解') + QStringLiteral("é");
        const QString second =
            QStringLiteral("Le subjonctif suit « il faut que ».").repeated(30).left(999) + u'析';
        const QString text = first + u'\n' + second;
        QCOMPARE(text.size(), 2001);

        // Types the text by setPlainText, since 2,001 single key presses would add nothing to what
        // is tested here. The save button closes the dialog and lets the click below return.
        harness.onModal = [&](QWidget *dialog) {
            auto *comment = qobject_cast<FrmComment *>(dialog);
            comment->TextComment->setPlainText(text);
            QTest::mouseClick(comment->Cmdsave, Qt::LeftButton);
        };
        QTest::mouseClick(w->CmdAddComment, Qt::LeftButton);
        QCOMPARE(harness.boxes.size(), 1);
        QCOMPARE(harness.boxes.first().text, QStringLiteral("添加解析成功"));

        const QString id = AppState.Tid;
        QTreeWidgetItem *node = w->TreeView->node(QStringLiteral("key_") + id);
        // Emptied first, so that the text found afterwards was put there by opening the question
        // again and is not left over from the save.
        w->Txtcomment->clear();
        QTest::mouseClick(w->TreeView->viewport(), Qt::LeftButton, {},
                          w->TreeView->visualItemRect(node).center());
        // The box can show more than this explanation, so it is searched line by line. Whole lines
        // have to match: a lost character or a lost line break fails. The failure message is held
        // to 200 characters.
        const QStringList lines = w->Txtcomment->toPlainText().split(u'\n');
        QVERIFY2(lines.contains(first) && lines.contains(second), qPrintable(lines.join(u'|').left(200)));
        QVERIFY(!w->CmdAddComment->isEnabled());
    }

    // Each student may explain a question once, whoever explained it before: the button follows
    // what the service says of this student.
    void eachStudentMayExplainAQuestion()
    {
        const QString question = QStringLiteral("1203"); // the one postgraduate listening question of level 2
        // The order matters: the second student has to find what the first one wrote. Each round
        // uses a new account and a harness of its own, so the count of boxes starts from nothing.
        for (const QString &name : {QStringLiteral("e2e-first"), QStringLiteral("e2e-second")}) {
            GuiHarness harness;
            QPointer<FrmTestMain> w = signInNewAccount(harness, name);
            QVERIFY(w);
            // Set on the window directly because setRules has no way to ask for postgraduate
            // questions. These rules leave one question to draw, so both students get the same
            // one.
            w->setDrawRules({.level = 2, .type = 1, .postgraduate = 1, .bank = 0});
            QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
            QCOMPARE(AppState.Tid, question);
            // The second sees the first one's explanation, and may still add her own.
            QCOMPARE(w->Txtcomment->toPlainText().contains(QStringLiteral("e2e-first")),
                     name == u"e2e-second");
            QVERIFY(w->CmdAddComment->isEnabled());

            // Each student's text ends with her own name, so the check after reopening cannot be
            // met by the other one's explanation.
            harness.onModal = [&](QWidget *dialog) {
                auto *comment = qobject_cast<FrmComment *>(dialog);
                comment->TextComment->setPlainText(QStringLiteral("Le mot de ") + name);
                QTest::mouseClick(comment->Cmdsave, Qt::LeftButton);
            };
            QTest::mouseClick(w->CmdAddComment, Qt::LeftButton);
            QCOMPARE(harness.boxes.size(), 1);
            QCOMPARE(harness.boxes.first().text, QStringLiteral("添加解析成功"));
            harness.onModal = nullptr;
            // Shown again, her own is there and the button is not.
            QTreeWidgetItem *node = w->TreeView->node(QStringLiteral("key_") + question);
            QTest::mouseClick(w->TreeView->viewport(), Qt::LeftButton, {},
                              w->TreeView->visualItemRect(node).center());
            QVERIFY(w->Txtcomment->toPlainText().contains(QStringLiteral("Le mot de ") + name));
            QVERIFY(!w->CmdAddComment->isEnabled());

            // Leaving asks for confirmation, and the answer has to be waiting before the click.
            harness.answers << ui::Answer::Yes;
            QTest::mouseClick(w->CmdExit, Qt::LeftButton);
            // The window is destroyed some time after the click. Waiting for it here lets the next
            // student start without an earlier practice window still open.
            QTRY_VERIFY(w.isNull());
        }
    }

    // Answers given while the service is stopped arrive once each when it is back, and a second
    // computer (a fresh data folder) gets them back at sign-in: her progress, her wrong answers.
    void answersOutliveAStoppedService()
    {
        if (!ServerProcess::ownServers())
            QSKIP("the service must be stopped and started again by the test");
        // A service of this test's own, because it is stopped on the way while the other tests go
        // on using m_server.
        ServerProcess service;
        QVERIFY(service.start());
        // The client's address stays while the service behind it stops and starts on a new port.
        FakeService front;
        front.forwardTo(service.base());
        // The account is made on the service directly, but the client signs in through the front,
        // the address it then keeps while the service moves.
        QVERIFY(createAccount(QStringLiteral("e2e-outbox"), QStringLiteral("motdepasse"), service.base()));
        GuiHarness harness;
        signIn(harness, QStringLiteral("e2e-outbox"), QStringLiteral("motdepasse"), front.base());
        harness.onModal = nullptr;
        QPointer<FrmTestMain> w = qobject_cast<FrmTestMain *>(Forms::practiceWindow());
        QVERIFY(w);
        // The journal belongs directly to the practice window, and the outbox that sends its
        // answers is reached through it.
        auto *journal = w->findChild<Progress::Journal *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(journal);
        auto *outbox = AnswerOutbox::of(journal);
        setRules(harness, w, 2, 2);
        // Drawn while the service still runs: from here on the question is on screen and can be
        // answered without it.
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        QVERIFY2(harness.boxes.isEmpty(), qPrintable(harness.boxes.value(0).text));
        const QChar right = AppState.CurrentAnswer.toUpper().at(0);
        const QChar wrong = right == u'A' ? u'B' : u'A';

        service.stop();
        // Wrong, then right while it stays on screen: two answers, neither reaches the service.
        QTest::mouseClick(option(w, wrong), Qt::LeftButton);
        QTest::mouseClick(option(w, right), Qt::LeftButton);
        // The outbox pauses once it has failed to send. Waiting for that proves that sending was
        // tried, and the empty list of boxes that the student was not bothered with it.
        QTRY_VERIFY_WITH_TIMEOUT(outbox->outboxPaused(), 20000);
        QVERIFY(harness.boxes.isEmpty());
        // Reads the log in the order of arrival, each row as "letter|correct|answer id". As in
        // answersKept, the connection ends with its block before its name is removed, so the
        // function can be called again and again.
        const auto logged = [&service] {
            QStringList rows;
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("log"));
                db.setDatabaseName(service.databasePath());
                QSqlQuery query(db);
                if (db.open()
                    && query.exec(QStringLiteral("SELECT l.letter, l.correct, l.answer_id FROM answer_log l "
                                                 "JOIN users u ON u.id = l.user_id "
                                                 "WHERE u.name = 'e2e-outbox' ORDER BY l.seq"))) {
                    while (query.next())
                        rows << query.value(0).toString() + u'|' + query.value(1).toString() + u'|'
                                    + query.value(2).toString();
                }
            }
            QSqlDatabase::removeDatabase(QStringLiteral("log"));
            return rows;
        };
        QCOMPARE(logged(), QStringList());

        // The service comes back at another address, so the front has to be pointed at it before
        // the outbox tries again.
        QVERIFY(service.start());
        front.forwardTo(service.base());
        // Calls the timer's handler directly, so the test need not sit through the pause.
        outbox->TimerOutbox_Timer(); // the pause over
        QTRY_COMPARE_WITH_TIMEOUT(logged().size(), 2, 20000);
        const QStringList rows = logged();
        // The answers arrive in the order they were given, the wrong one marked 0 and then the
        // right one marked 1, each under an id of its own. Section 2 of a row is that id.
        QVERIFY(rows[0].startsWith(QString(wrong) + QStringLiteral("|0|")));
        QVERIFY(rows[1].startsWith(QString(right) + QStringLiteral("|1|")));
        QVERIFY(rows[0].section(u'|', 2) != rows[1].section(u'|', 2));
        // Sent once: nothing more goes, however the timers run.
        QTRY_VERIFY(!outbox->outboxPaused());
        // One more run of the handler with nothing left to send. The service then has to answer a
        // request, so the log compared below is that of a running service, and it must be
        // unchanged.
        outbox->TimerOutbox_Timer();
        QCOMPARE(FetchBytes(service.base() + QStringLiteral("/testfr/checkversion/N"), 4096).isEmpty(),
                 false);
        QCOMPARE(logged(), rows);
        w->close();
        // The first window must be gone before the data folder changes, so that it does not write
        // into the folder of the second computer.
        QTRY_VERIFY(!w);

        // Another computer: a data folder of its own.
        QTemporaryDir otherComputer;
        // On Linux Qt takes the user's data folder from this variable, so an empty folder stands
        // for a computer that has seen none of her answers. The guard is declared after the folder
        // and so runs before it: the variable is back by the time the folder is deleted.
        const QByteArray ownData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", otherComputer.path().toUtf8());
        const auto back = qScopeGuard([&] { qputenv("XDG_DATA_HOME", ownData); });
        signIn(harness, QStringLiteral("e2e-outbox"), QStringLiteral("motdepasse"), front.base());
        harness.onModal = nullptr;
        w = qobject_cast<FrmTestMain *>(Forms::practiceWindow());
        QVERIFY(w);
        QTest::keyClick(w, Qt::Key_J);
        QPointer<FrmProgress> progress = w->findChild<FrmProgress *>();
        QVERIFY(progress);
        QTRY_VERIFY_WITH_TIMEOUT(progress->loaded() && progress->summary().answers == 2, 20000);
        // Two answers were given, but to one question, and the first decides: one question
        // answered, none right. The question therefore stays in the list of wrong ones although it
        // was answered right later.
        QCOMPARE(progress->summary().total().answered, 1);
        QCOMPARE(progress->summary().total().right, 0);
        QCOMPARE(progress->LstWrong->model()->rowCount(), 1);
        QVERIFY(QFile::exists(otherComputer.path()));
        w->close();
        QVERIFY(harness.boxes.isEmpty());
    }

    // A journal of 5,000 answers brought to a new computer: from the press of the sign-in button
    // to the progress window counting them all. Prints the time, on loopback and with 80 ms
    // before each page of the list arrives.
    void aNewComputerGetsFiveThousandAnswers_data()
    {
        // One run for each row: without a delay, and with 80 ms before each page, where the number
        // of round trips begins to count.
        QTest::addColumn<int>("delayMs");
        QTest::newRow("loopback") << 0;
        QTest::newRow("80 ms round trips") << 80;
    }
    void aNewComputerGetsFiveThousandAnswers()
    {
        QFETCH(int, delayMs);
        if (!ServerProcess::ownServers())
            QSKIP("the service's log is filled by the test");
        ServerProcess service;
        QVERIFY(service.start());
        // The delay is part of the name, e2e-5000-0 and e2e-5000-80, and of the answer ids below,
        // so the two runs can be told apart.
        const QString name = QStringLiteral("e2e-5000-%1").arg(delayMs);
        QVERIFY(createAccount(name, QStringLiteral("motdepasse"), service.base()));
        const int total = 5000;
        {
            // The answers are written straight into the service's log, since giving 5,000 of them
            // through the window would take far longer than what is measured.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
            db.setDatabaseName(service.databasePath());
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("SELECT id FROM users WHERE name = '%1'").arg(name))
                    && query.next());
            const qint64 user = query.value(0).toLongLong();
            const QList<QString> questions = m_bank.keys();
            QVERIFY(!questions.isEmpty());
            // One transaction for all the rows: SQLite would otherwise commit each insert to disk
            // by itself.
            QVERIFY(db.transaction());
            QSqlQuery insert(db);
            insert.prepare(QStringLiteral(
                "INSERT INTO answer_log (user_id, answer_id, given, arrived, question_id, sub_no, letter, "
                "correct, "
                "score, type, level, review, older) VALUES (?, ?, ?, ?, ?, 1, ?, ?, 2, ?, ?, 0, 0)"));
            // One answer a minute, the first 5,000 minutes ago, about three and a half days, and
            // the last a minute before now, so none lies in the future.
            const qint64 first = QDateTime::currentMSecsSinceEpoch() - qint64(total) * 60000;
            for (int k = 0; k < total; ++k) {
                const QString question = questions.at(k % questions.size());
                // The values follow the order of the question marks; sub_no, score, review and
                // older are fixed in the statement. For k = 5 the letter is B and the answer
                // right; every third answer, from k = 0 on, is wrong. After each exec, binding
                // starts again at the first question mark.
                for (const QVariant &value :
                     {QVariant(user), QVariant(QStringLiteral("fill-%1-%2").arg(delayMs).arg(k)),
                      QVariant(first + qint64(k) * 60000), QVariant(first + qint64(k) * 60000),
                      QVariant(question.toLongLong()), QVariant(QString(QChar(u'A' + k % 4))),
                      QVariant(k % 3 ? 1 : 0), QVariant(m_bank.value(question).first),
                      QVariant(m_bank.value(question).second)})
                    insert.addBindValue(value);
                QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
            }
            QVERIFY(db.commit());
        }
        // Done after the block above has ended, when neither the database nor its queries are in
        // use any more.
        QSqlDatabase::removeDatabase(QStringLiteral("fill"));
        FakeService front;
        front.forwardTo(service.base());
        // The reply is marked as forwarded, so the page still comes from the real service and just
        // arrives later. Requests of other names pass through without the delay.
        FakeService::Reply slow({}, 200, delayMs);
        slow.forwarded = true;
        front.on(QStringLiteral("Getanswerlist"), slow);

        QTemporaryDir newComputer;
        const QByteArray ownData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", newComputer.path().toUtf8());
        const auto back = qScopeGuard([&] { qputenv("XDG_DATA_HOME", ownData); });
        GuiHarness harness;
        QElapsedTimer clock;
        // Started after the account and the log are ready, so the time covers the client's work
        // from the start screen on.
        clock.start();
        signIn(harness, name, QStringLiteral("motdepasse"), front.base());
        harness.onModal = nullptr;
        QPointer<FrmTestMain> w = qobject_cast<FrmTestMain *>(Forms::practiceWindow());
        QVERIFY(w);
        QTest::keyClick(w, Qt::Key_J);
        QPointer<FrmProgress> progress = w->findChild<FrmProgress *>();
        QVERIFY(progress);
        QTRY_VERIFY_WITH_TIMEOUT(progress->loaded() && progress->summary().answers == total, 60000);
        // Read as soon as the wait is over, before the checks below can add to it. The time is
        // printed and not judged; the only limit is the 60 seconds of the wait.
        const qint64 elapsed = clock.elapsed();
        // 500 a page: ten, and one more that finds nothing where the service did not know it was
        // the last.
        const qsizetype pages = front.names().count(QStringLiteral("Getanswerlist"));
        // For 5,000 answers that is 10 or 11 requests. More would mean that pages are fetched
        // twice, fewer that some were not asked for.
        QVERIFY2(pages == total / 500 || pages == total / 500 + 1, qPrintable(QString::number(pages)));
        qInfo("%d answers to a new computer, %d ms before each page: %lld ms from sign-in to the progress "
              "window",
              total, delayMs, elapsed);
        w->close();
    }

    void signInPracticeAndLeave()
    {
        GuiHarness harness;
        Requests::SetDefaultBaseAddress(m_server.base());
        // Two questions drawn before this run make the history.
        AppState.DomainUrl = m_server.base();
        // The draws below go out before any window exists, so the credentials that a sign-in would
        // have stored are filled in by hand.
        AppState.UserName = QStringLiteral("demo");
        AppState.Password = QStringLiteral("bonjour2024");
        for (int type : {3, 1})
            FetchReply(Requests::GetRandTD({.level = 1, .type = type, .bank = 0}, AppState.credentials()));
        // The list ends with type 1, so this is the listening question. It must have a node in the
        // history tree later.
        const QString lastDrawn = AppState.Tid;

        // Held by a QPointer so that its destruction after the sign-in can be seen. signIn asks
        // for the start screen again and goes on with this one.
        QPointer<frmstart> start = startScreen();
        QCOMPARE(start->ImageAD->size(), QSize(223, 340)); // the service's own banner
        signIn(harness, QStringLiteral("demo"), QStringLiteral("bonjour2024"));

        QVERIFY(harness.boxes.isEmpty());
        QTRY_VERIFY(start.isNull());
        // The start screen closes because the practice window takes over, and that must not count
        // as the end of the program.
        QCOMPARE(harness.programEnds, 0);
        QPointer<FrmTestMain> practice = qobject_cast<FrmTestMain *>(Forms::practiceWindow());
        QVERIFY(practice);
        QVERIFY(practice->isVisible());
        // The counts depend on no other test drawing as demo on m_server. Types 3 and 1 were drawn
        // above, so listening is down from 20 to 19 and grammar still has its 20.
        QCOMPARE(practice->lbltype1->text(), QStringLiteral("剩19题")); // the draw above is charged
        QCOMPARE(practice->lbltype2->text(), QStringLiteral("剩20题"));
        QCOMPARE(practice->ImageAD1->size(), QSize(195, 59));
        QCOMPARE(practice->ImageAD2->size(), QSize(787, 59));
        // The size alone would not prove that a picture came: an Image given an empty one stays
        // blank at the size it had.
        QVERIFY(!practice->ImageAD2->picture().isNull());
        // The two questions drawn above and the node over them.
        QCOMPARE(practice->TreeView->nodeCount(), 3);
        QVERIFY(practice->TreeView->node(QStringLiteral("key_") + lastDrawn));

        harness.answers << ui::Answer::Yes;
        QTest::mouseClick(practice->CmdExit, Qt::LeftButton);
        QTRY_VERIFY(practice.isNull());
        // Leaving practice brings the start screen back, ready for another sign-in, and the
        // program goes on.
        QVERIFY(!Forms::openStartScreen().isNull());
        QVERIFY(startScreen()->isVisible());
        QCOMPARE(startScreen()->lblInfo->text(), QStringLiteral("系统准备就绪"));
        QCOMPARE(harness.programEnds, 0);
    }

    // A school's service over HTTPS with a certificate of its own authority: the client trusts it
    // through that authority alone, signs in and draws.
    void practiseOverHttps()
    {
        SKIP_TLS_UNDER_WINE();
        const QString tls = QStringLiteral(PRAVOLO_TEST_DATA "/tls/");
        ServerProcess secure;
        QVERIFY(secure.start({QStringLiteral("--tls-cert"), tls + QStringLiteral("server.pem"),
                              QStringLiteral("--tls-key"), tls + QStringLiteral("server.key")}));
        // Makes sure that the service really speaks TLS; over plain HTTP the rest would pass
        // without testing anything.
        QVERIFY(secure.base().startsWith(QLatin1String("https://")));
        // Has to come before the sign-in: the certificate is signed by the tests' own authority,
        // which the system does not know, so the first request would be refused.
        QVERIFY(TrustCertificateAuthorities(tls + QStringLiteral("ca.pem")));
        GuiHarness harness;

        signIn(harness, QStringLiteral("demo"), QStringLiteral("bonjour2024"), secure.base());

        QPointer<FrmTestMain> w = qobject_cast<FrmTestMain *>(Forms::practiceWindow());
        QVERIFY(w);
        QVERIFY(harness.boxes.isEmpty());
        QCOMPARE(w->Label3->text(), QStringLiteral("demo"));
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        QVERIFY2(harness.boxes.isEmpty(), qPrintable(harness.boxes.value(0).text));
        // No rules were set here, so this is the type that a fresh practice window draws by
        // itself.
        QVERIFY(w->lbl_TInfo->text().startsWith(QLatin1String("Type: Grammar")));
        QVERIFY(w->TreeView->nodeCount() >= 2);
    }

    // A region's service: HAProxy ending TLS in front of two instances on one PostgreSQL
    // database. The client signs in, draws, answers, writes an explanation and finds its history,
    // its requests spread over both instances.
    void practiseThroughALoadBalancer()
    {
        if (QStringLiteral(PRAVOLO_CLUSTER_SCRIPT).isEmpty())
            QSKIP("No region to start: scripts/cluster.sh belongs to a Linux build");
        if (!QFile::exists(QStringLiteral("/usr/sbin/haproxy"))
            || QDir(QStringLiteral("/usr/lib/postgresql")).isEmpty())
            QSKIP("HAProxy or PostgreSQL is not installed (scripts/install-deps.sh)");
        const QString tls = QStringLiteral(PRAVOLO_TEST_DATA "/tls/");
        QProcess cluster;
        // The script's errors go straight to the test's output, while its standard output stays
        // readable for the loop below.
        cluster.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        cluster.start(QStringLiteral(PRAVOLO_CLUSTER_SCRIPT),
                      {QStringLiteral("--build"), QStringLiteral(PRAVOLO_SERVER_BUILD_DIR),
                       QStringLiteral("--tls"), tls + QStringLiteral("server.pem"),
                       tls + QStringLiteral("server.key")});
        // Stopped however the test ends: the script stops what it started.
        const auto stopCluster = qScopeGuard([&] {
            // Asked to end first, so that the script can stop the servers it started; killing it
            // at once would leave them running. It gets 30 seconds before that happens.
            cluster.terminate();
            if (!cluster.waitForFinished(30000))
                cluster.kill();
        });
        QString front, scratch;
        const QDeadlineTimer deadline(90000);
        // Waits until both lines have been read, 90 seconds have passed or the script has ended,
        // so that a failed start does not use up the whole time.
        while ((front.isEmpty() || scratch.isEmpty()) && !deadline.hasExpired()
               && cluster.state() != QProcess::NotRunning) {
            // Lines already in the buffer are taken first; waiting for new data while one lies
            // there could block for nothing.
            if (!cluster.canReadLine() && !cluster.waitForReadyRead(int(deadline.remainingTime())))
                continue;
            while (cluster.canReadLine()) {
                // The address follows the 19 characters of "pravolo cluster at ". The folder is
                // what follows "scratch folder " less the last character of the line: "scratch
                // folder /tmp/c1)" gives "/tmp/c1".
                const QString line = QString::fromUtf8(cluster.readLine()).trimmed();
                if (line.startsWith(QLatin1String("pravolo cluster at ")))
                    front = line.mid(19);
                else if (line.startsWith(QLatin1String("database ")))
                    scratch = line.section(QStringLiteral("scratch folder "), 1).chopped(1);
            }
        }
        // An address that never came is empty and fails here, before the client is pointed at it.
        QVERIFY2(front.startsWith(QLatin1String("https://127.0.0.1:")), qPrintable(front));
        QVERIFY(QDir(scratch).exists());
        QVERIFY(TrustCertificateAuthorities(tls + QStringLiteral("ca.pem")));
        GuiHarness harness;

        signIn(harness, QStringLiteral("demo"), QStringLiteral("bonjour2024"), front);
        QPointer<FrmTestMain> w = qobject_cast<FrmTestMain *>(Forms::practiceWindow());
        QVERIFY(w);
        QVERIFY2(harness.boxes.isEmpty(), qPrintable(harness.boxes.value(0).text));
        QCOMPARE(w->Label3->text(), QStringLiteral("demo"));
        setRules(harness, w, 1, 2);
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        // The button is off for a question that this student has already explained, so up to four
        // more draws look for one she has not.
        for (int draw = 0; draw < 4 && !w->CmdAddComment->isEnabled(); ++draw)
            QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        QVERIFY2(harness.boxes.isEmpty(), qPrintable(harness.boxes.value(0).text));
        QVERIFY(w->CmdAddComment->isEnabled());
        const QChar right = AppState.CurrentAnswer.toUpper().at(0);
        QTest::mouseClick(option(w, right), Qt::LeftButton);
        QVERIFY(w->lblfinalcheck->text().startsWith(QStringLiteral("恭喜您，回答正确!")));
        const QString id = AppState.Tid;

        harness.onModal = [&](QWidget *dialog) {
            auto *comment = qobject_cast<FrmComment *>(dialog);
            comment->TextComment->setPlainText(QStringLiteral("Par le répartiteur de charge."));
            QTest::mouseClick(comment->Cmdsave, Qt::LeftButton);
        };
        QTest::mouseClick(w->CmdAddComment, Qt::LeftButton);
        harness.onModal = nullptr;
        QCOMPARE(harness.boxes.size(), 1);
        QCOMPARE(harness.boxes.first().text, QStringLiteral("添加解析成功"));
        // Emptied so that the check for no boxes further down speaks of the reopening alone.
        harness.boxes.clear();

        // The history, read again from the service: every draw, the explanation with its question.
        FetchReply(Requests::Gethistorytidlist(AppState.credentials()));
        // The list is split at its commas so that the whole id has to match: 12 would otherwise be
        // found inside 112.
        QVERIFY(AppState.NotTidList.split(u',').contains(id));
        QTreeWidgetItem *node = w->TreeView->node(QStringLiteral("key_") + id);
        QVERIFY(node);
        w->Txtcomment->clear();
        QTest::mouseClick(w->TreeView->viewport(), Qt::LeftButton, {},
                          w->TreeView->visualItemRect(node).center());
        QVERIFY(w->Txtcomment->toPlainText().contains(QStringLiteral("Par le répartiteur de charge.")));
        QVERIFY(harness.boxes.isEmpty());

        // Both instances served the client.
        for (const char *log : {"/instance1.log", "/instance2.log"}) {
            // The log files of the two instances lie in the scratch folder announced by the
            // script, which is why the loop above had to read it.
            QFile file(scratch + QLatin1String(log));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            const QList<QByteArray> lines = file.readAll().split('\n');
            QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                                 [](const QByteArray &line) {
                                     // Requests for /health are left out: they would put a GET
                                     // into both logs even if one instance had served the client
                                     // nothing.
                                     return line.contains(" GET ") && !line.contains("/health");
                                 }),
                     log);
        }
        harness.answers << ui::Answer::Yes;
        QTest::mouseClick(w->CmdExit, Qt::LeftButton);
        QTRY_VERIFY(w.isNull());
    }

    void aWrongPasswordIsRefused()
    {
        GuiHarness harness;
        // The account exists, so the password is the reason for the refusal. signIn then leaves
        // the dialog with Escape.
        signIn(harness, QStringLiteral("demo"), QStringLiteral("bonsoir"));
        QCOMPARE(harness.boxes.size(), 1);
        QCOMPARE(harness.boxes.first().text, QStringLiteral("无效的密码，请重试!"));
        QVERIFY(!Forms::practiceWindow());
        // Leaving the dialog without having signed in ends the program, once.
        QCOMPARE(harness.programEnds, 1);
    }

    // A question of a bank its teacher deleted, opened again from the history tree: the service
    // says so, and the window shows it in the question's place, with no box, and goes on.
    void aDeletedQuestionSaysSoWhenOpenedAgain()
    {
        if (!ServerProcess::ownServers())
            QSKIP("the question is deleted in the service's own database, which only a service of the test's own is");
        GuiHarness harness;
        QPointer<FrmTestMain> w = signInNewAccount(harness, QStringLiteral("e2e-deleted"));
        QVERIFY(w);
        setRules(harness, w, 3, 3);
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        QVERIFY(harness.boxes.isEmpty());
        QVERIFY(w->FrmMainArea->isVisible());
        const QString id = AppState.Tid;
        // The id goes into the statements below as a number; text that is not one would give 0 and
        // stop the test here.
        QVERIFY(id.toInt() > 0);

        // As deleting its bank leaves a question that a student drew; the service reads its bank
        // again within seconds. The other tests find the question as it was.
        const auto write = [this](const QString &sql, const QVariantList &values) {
            bool done = false;
            {
                QSqlDatabase db =
                    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bank"));
                db.setDatabaseName(m_server.databasePath());
                if (db.open()) {
                    QSqlQuery query(db);
                    query.prepare(sql);
                    for (const QVariant &value : values)
                        query.addBindValue(value);
                    done = query.exec();
                }
            }
            QSqlDatabase::removeDatabase(QStringLiteral("bank"));
            return done;
        };
        // Starts the counter at 1 where there is no row yet and otherwise raises it by one, from 4
        // to 5 for example. The change is the sign for the service to read its bank again.
        const QString nextGeneration =
            QStringLiteral("INSERT INTO bank_state (id, generation) VALUES (1, 1) "
                           "ON CONFLICT (id) DO UPDATE SET generation = bank_state.generation + 1");
        // The question is marked before the generation moves on, so a service that notices the new
        // generation finds the mark already set.
        QVERIFY(write(QStringLiteral("UPDATE questions SET deleted = 1 WHERE id = ?"), {id.toLongLong()}));
        // Declared as soon as the question is marked, so that a check that fails later still puts
        // it back. The generation moves on once more, or the service would keep the deleted state
        // for the tests that follow.
        const auto restore = qScopeGuard([&] {
            write(QStringLiteral("UPDATE questions SET deleted = 0 WHERE id = ?"), {id.toLongLong()});
            write(nextGeneration, {});
        });
        QVERIFY(write(nextGeneration, {}));

        QTreeWidgetItem *node = w->TreeView->node(QStringLiteral("key_") + id);
        QVERIFY(node);
        // Until the service has read its bank again, the question still comes.
        const auto openedAgain = [&] {
            QTest::mouseClick(w->TreeView->viewport(), Qt::LeftButton, {},
                              w->TreeView->visualItemRect(node).center());
            return w->lblDeleted->isVisible();
        };
        // The macro evaluates openedAgain() over and over, so the question is opened anew until
        // the message shows or 20 seconds are over.
        QTRY_VERIFY_WITH_TIMEOUT(openedAgain(), 20000);
        QCOMPARE(w->lblDeleted->text(), QStringLiteral("该题已被删除"));
        QVERIFY(!w->FrmMainArea->isVisible());
        QVERIFY(harness.boxes.isEmpty());

        // A new draw has to bring the question area back and take the message away, and it must
        // not bring the deleted question.
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        QVERIFY(harness.boxes.isEmpty());
        QVERIFY(w->FrmMainArea->isVisible());
        QVERIFY(!w->lblDeleted->isVisible());
        QVERIFY(AppState.Tid != id);
    }
};

// Supplies main() with the application object that the windows need. The moc file is included
// below because the test class is declared in a source file, not in a header.
QTEST_MAIN(tst_EndToEnd)
#include "tst_e2e.moc"
