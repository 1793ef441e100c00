// FrmTestMain: showing a question (its picture, explanation, audio and sub-question tabs), the
// answer check, and the history tree's click that shows a question again.

#include "FrmTestMain.h"
#include "QuestionAction.h"

#include "dialogs/ServiceErrorBox.h"
#include "journal/Journal.h"
#include "journal/Review.h"
#include "media/Audio.h"
#include "media/LoadPicture.h"
#include "media/PictureBox.h"
#include "service/AnswerReport.h"
#include "service/HttpText.h"
#include "service/PendingFetch.h"
#include "service/Requests.h"
#include "service/ServiceError.h"
#include "state/ParseReply.h"
#include "ui/Image.h"
#include "ui/KeyedTree.h"
#include "ui/Label.h"
#include "ui/MsgBox.h"
#include "ui/OptionButton.h"
#include "ui/OptionGroup.h"
#include "ui/TabStrip.h"
#include "ui/Toolkit.h"

#include <QAccessible>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QTreeWidgetItem>

using namespace PublicFunc;

namespace {

// The text of option 0 to 3 (A to D) of a sub-question.
QString optionText(const SubQuestion &record, int option)
{
    switch (option) {
    case 0:
        return record.OptAValue;
    case 1:
        return record.OptBValue;
    case 2:
        return record.OptCValue;
    case 3:
        return record.OptDValue;
    default:
        return QString();
    }
}

// The explanation as the service encodes its line breaks: "\n" (backslash, n) and "{n}".
QString decodeExplanation(QString text)
{
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("{n}"), QStringLiteral("\n"));
    return text;
}

bool carriesFoundError(const QString &reply)
{
    const std::optional<QString> value = ReplyValue(reply, QStringLiteral("founderr"));
    return value && ReadNumber(*value) == 1;
}

// Whether the service says the question is one of a bank its teacher deleted.
bool carriesDeleted(const QString &reply)
{
    const std::optional<QString> value = ReplyValue(reply, QStringLiteral("deleted"));
    return value && ReadNumber(*value) == 1;
}

} // namespace

// Whether a reply to GetTD holds a question at all: any key of one.
bool FrmTestMain::carriesQuestion(const QString &reply)
{
    for (const char *key :
         {"freeflag", "tcountnum", "picurl", "mp3url", "provider", "t_no1", "t_value_value1"}) {
        if (ReplyValue(reply, QLatin1String(key)))
            return true;
    }
    return false;
}

void FrmTestMain::ShowSubQuestion(int k)
{
    const SubQuestion &record = m_shown.subQuestions.at(k - 1);
    m_subQuestion = k;
    AppState.CurrentAnswer = record.FinalAnswer;
    AppState.CurrentScore = record.Score;
    lbl_T_Title->setCaption(record.TNo);
    Lbl_T_Value->setCaption(record.TValueValue);
    const std::array<ui::OptionButton *, 4> buttons = options();
    for (int i = 0; i < 4; ++i) {
        // A sub-question of fewer options leaves the last buttons spare: their letter alone, and
        // nothing to answer (never another sub-question's option). None is ever hidden.
        const QString text = optionText(record, i);
        buttons[i]->setCaption(text.isEmpty() ? QString(QChar(u'A' + i)) : text);
        buttons[i]->setEnabled(!text.isEmpty());
        buttons[i]->show();
    }
    m_options->clearChoice();
}

void FrmTestMain::TabStripQ_Click(int index)
{
    // The verdict of an earlier answer stays on screen.
    if (index >= 0 && index <= 2)
        ShowSubQuestion(index + 1);
    else
        m_options->clearChoice();
}

void FrmTestMain::Opt_Click(int option)
{
    // A spare button is no answer.
    if (m_subQuestion >= 1 && optionText(m_shown.subQuestions.at(m_subQuestion - 1), option).isEmpty())
        return;
    const QChar letter = QChar(u'A' + option);
    const bool right = AppState.CurrentAnswer.toUpper() == letter;
    ui::setTextColor(lblfinalcheck, right ? QColor(3, 96, 3) : QColor(255, 0, 0));
    lblfinalcheck->setCaption((right ? QStringLiteral("恭喜您，回答正确!  本题分值:")
                                     : QStringLiteral("请努力，回答错误!  本题分值:"))
                              + AppState.CurrentScore);
    lblfinalcheck->show();
    // A screen reader announces the verdict as soon as it is given.
    QAccessibleEvent verdict(lblfinalcheck, QAccessible::Alert);
    QAccessible::updateAccessibility(&verdict);
    // Kept in the journal, which sends it to the service for the teachers' reports; nothing
    // waits for it.
    recordVerdict(letter, right);
}

bool FrmTestMain::Get_ExamInfo(const QString &SelTD, int type, int level, const QString &whole)
{
    if (SelTD.isEmpty()) {
        ui::MsgBox(QStringLiteral("错误代码：DataError00(无效ID)"), ui::Icon::Critical);
        return false;
    }

    // Any wait may close the window; once it is closed nothing of it is touched again.
    const QPointer<FrmTestMain> self(this);
    const auto closed = [&self] { return !self || !self->isVisible(); };
    // Until the new question is on screen, the one on screen stays the current one.
    const QString onScreen = m_shown.id;
    bool shown = false;
    const auto keepCurrent = qScopeGuard([&] {
        if (!shown)
            AppState.Tid = onScreen;
    });

    AppState.Tid = SelTD;
    const Credentials credentials = AppState.credentials();
    QString comment = whole, question = whole;
    if (whole.isEmpty()) {
        try {
            // Both need only the id: they go together, and their replies are read in this order.
            const QStringList replies =
                GetHttpTexts(QStringLiteral("UTF-8"), {Requests::getconfigcomment(SelTD, credentials),
                                                       Requests::GetTD(SelTD, credentials)});
            comment = replies[0];
            question = replies[1];
        } catch (const ServiceError &error) {
            ui::ReportServiceError(error);
            return false;
        }
        if (closed())
            return false;
        if (SignInRefused(comment) || SignInRefused(question)) {
            endRefusedSignIn();
            return false;
        }
    }
    ParseOutcome commentRead, questionRead;
    if (whole.isEmpty()) {
        commentRead = ParseReply(comment);
        questionRead = ParseReply(question);
    } else {
        // The draw told of this reply already; read again, after the history the draw may have
        // caught up with, it is told of no more.
        std::ignore = ParseReply(whole);
    }
    if (carriesDeleted(question)) {
        shown = true;
        showDeleted(SelTD);
        return false;
    }
    // A reply without the question would show what the parser keeps of the one before.
    if (carriesFoundError(comment) || carriesFoundError(question) || !carriesQuestion(question)) {
        ui::MsgBox(QStringLiteral("错误代码：DataError001\r\n资源信息：ID-") + SelTD, ui::Icon::Critical);
        return false;
    }
    // The question as its replies gave it: later replies (another dialog's, while a box or the
    // picture waits) must not change what goes on screen.
    ShownQuestion next{SelTD, {}, AppState.Mp3Url, type, level};
    std::copy_n(AppState.SubQuestions.begin(), next.subQuestions.size(), next.subQuestions.begin());
    const QString picUrl = AppState.PicUrl;
    const QString provider = AppState.Provider;
    const QString explanation = AppState.CommentText;
    const QString isComment = AppState.IsComment;
    const QString freeFlag = AppState.FreeFlag;
    const QString subQuestionCount = AppState.TCountNum;
    ReportParseOutcome(commentRead);
    ReportParseOutcome(questionRead);
    if (closed())
        return false;

    // From here the new question is the one on screen, with a countdown of its own. Its picture
    // does not hold it: it fills in when it comes.
    shown = true;
    m_shown = next;
    ++m_shownCount;
    AppState.CountdownTime = TimeValue(0);
    // The last picture goes, and its scroll bars with it, until this one's comes.
    PicShowImage->setPicture(QPixmap());
    SetupScrollBars(1);
    loadPicture(picUrl.isEmpty() ? QString() : MediaAddress(picUrl));
    AppState.InfoLine += picUrl.isEmpty() ? QStringLiteral("  Photo:N ") : QStringLiteral("  Photo:Y ");

    lbltigong->setCaption(QStringLiteral("提供商:") + provider);
    Txtcomment->setPlainText(explanation.isEmpty() ? QString() : decodeExplanation(explanation));
    CmdAddComment->setEnabled(ReadNumber(isComment) != 1);

    if (!m_shown.mp3Url.isEmpty()) {
        FrameOpAudio->setEnabled(true);
        CloseMp3();
        // The question does not wait for its clip: the countdown starts once the clip is here,
        // from its length (or from the last one measured, when it has none), unless the student
        // has moved on to another question by then.
        PlayMp3(MediaAddress(m_shown.mp3Url), this, [this, question = m_shownCount] {
            if (question == m_shownCount)
                AppState.CountdownTime = SecondsToTime(AppState.AudioSeconds);
        });
        m_paused = false;
        if (!TimerPerTest->isActive())
            TimerPerTest->start();
        AppState.InfoLine += QStringLiteral("  Audio:Y ");
    } else {
        FrameOpAudio->setEnabled(false);
        CloseMp3();
        AppState.InfoLine += QStringLiteral("  Audio:N ");
    }

    lblDeleted->hide();
    const double kind = ReadNumber(freeFlag);
    if (kind == 0) {
        FrmMainArea->show();
        IMGFreeflag->hide();
        TabStripQ->removeAll();
        // One tab per sub-question, at most three: only those can be shown.
        const double count = ReadNumber(subQuestionCount);
        for (int i = 1; i <= 3 && i <= count; ++i) {
            const QString number = m_shown.subQuestions.at(i - 1).TNo;
            TabStripQ->addTab(QStringLiteral("Question") + number, number, i - 1);
        }
        ShowSubQuestion(1);
        AppState.InfoLine += QStringLiteral("  Free:N ");
    } else if (kind == 1) {
        FrmMainArea->hide();
        IMGFreeflag->show();
        AppState.InfoLine += QStringLiteral("  Free:Y ");
    }

    lbl_TInfo->setCaption(AppState.InfoLine);
    return true;
}

void FrmTestMain::showDeleted(const QString &id)
{
    m_shown = ShownQuestion{};
    ++m_shownCount;
    AppState.Tid.clear();
    AppState.CountdownTime = TimeValue(0);
    loadPicture(QString());
    PicShowImage->setPicture(QPixmap());
    SetupScrollBars(1);
    CloseMp3();
    FrameOpAudio->setEnabled(false);
    lbltigong->setCaption(QStringLiteral("提供商:"));
    Txtcomment->clear();
    CmdAddComment->setEnabled(false);
    FrmMainArea->hide();
    IMGFreeflag->hide();
    lblDeleted->show();
    lblDeleted->raise();
    lbl_TInfo->setCaption(QString());
    // It will never be shown again: a review of it would come back every day.
    if (m_journal)
        m_journal->forgetReviews(qint64(ReadNumber(id)), Progress::Review::dailyCap());
}

void FrmTestMain::loadPicture(const QString &address)
{
    delete m_pictureFetch.data();
    m_pictureAddress = address;
    CmdPicReload->hide();
    if (address.isEmpty())
        return;
    auto *fetch = new PendingFetch(address, MaxMediaBytes, this);
    m_pictureFetch = fetch;
    connect(fetch, &PendingFetch::finished, this, [this, fetch] { pictureArrived(fetch); });
}

void FrmTestMain::pictureArrived(PendingFetch *fetch)
{
    // The fetch is still telling of its end: it goes once it has.
    fetch->deleteLater();
    if (m_pictureFetch != fetch)
        return;
    m_pictureFetch = nullptr;
    QString reason;
    QPixmap picture;
    try {
        const QByteArray bytes = fetch->body();
        if (fetch->status() < 200 || fetch->status() >= 300)
            reason = QStringLiteral("错误代码：%1 服务器没有这张图片").arg(fetch->status());
        else if (picture = PictureFromBytes(bytes); picture.isNull())
            reason = QStringLiteral("图片的格式无法识别");
    } catch (const ServiceError &error) {
        reason = QStringLiteral("错误代码：%1 %2").arg(error.code()).arg(error.description());
    }
    if (!reason.isEmpty()) {
        // No box: the question goes on without its picture, which a click tries again.
        CmdPicReload->setToolTip(reason + QStringLiteral("\n单击重新加载"));
        CmdPicReload->show();
        CmdPicReload->raise();
        return;
    }
    PicShowImage->setPicture(picture);
    SetupScrollBars(2);
}

void FrmTestMain::CmdPicReload_Click() { loadPicture(m_pictureAddress); }

void FrmTestMain::TreeView_NodeClick(QTreeWidgetItem *node)
{
    const QuestionAction guard(this);
    if (!guard.acquired())
        return;

    AppState.InfoLine.clear();
    const QString key = ui::KeyedTree::keyOf(node);
    if (key.isEmpty()) {
        ui::MsgBox(QStringLiteral("非法操作!"), ui::Icon::Critical);
        return;
    }
    QString rest = key;
    rest.remove(QStringLiteral("key_"));
    // A question node's key holds a number greater than 0; the root's ("boot") does not.
    const double id = ReadNumber(rest);
    if (rest.isEmpty() || id == 0 || !(id > 0))
        return;

    if (QTreeWidgetItem *clicked = TreeView->node(QStringLiteral("key_") + rest))
        clicked->setForeground(0, QColor(255, 0, 0));
    WarmConnections(AppState.DomainUrl, 2);
    // The level of a question drawn before is not known here; the journal finds it in the
    // question's earlier answers.
    if (Get_ExamInfo(rest, m_questionTypes.value(rest)))
        lblfinalcheck->hide();
}
