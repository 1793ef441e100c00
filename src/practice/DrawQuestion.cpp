// FrmTestMain: the drawing rules ("抽题设置"), and drawing a new question under them ("抽练习题").

#include "FrmTestMain.h"
#include "QuestionAction.h"

#include "dialogs/frmset.h"
#include "dialogs/ServiceErrorBox.h"
#include "service/HttpText.h"
#include "service/PendingFetch.h"
#include "service/Requests.h"
#include "service/ServiceError.h"
#include "state/ErrorMessage.h"
#include "state/ParseReply.h"
#include "ui/Label.h"
#include "ui/MsgBox.h"

#include <QGroupBox>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

using namespace PublicFunc;

namespace {

struct QuestionType {
    QString AppStateRecord::*count; // the questions of the type the user has left
    const char *infoStart;          // how the information line of such a question begins
};

// By the rules' type; any other type may not be drawn.
const QuestionType *questionType(int type)
{
    static const QuestionType types[] = {
        {&AppStateRecord::Part1AllowNum, "Type:Audio "},
        {&AppStateRecord::Part2AllowNum, "Type: Grammar "},
        {&AppStateRecord::Part3AllowNum, "Type:Read"},
    };
    return type >= 1 && type <= 3 ? &types[type - 1] : nullptr;
}

bool carriesScoreAndCounts(const QString &reply)
{
    for (const char *key : {"userscore", "part1allownum", "part2allownum", "part3allownum"}) {
        if (!ReplyValue(reply, QLatin1String(key)))
            return false;
    }
    return true;
}

} // namespace

void FrmTestMain::CmdSet_Click()
{
    const QPointer<FrmTestMain> self(this);
    const std::optional<DrawRules> chosen = frmset::Choose(this, m_rules);
    if (self && chosen)
        setDrawRules(*chosen);
}

void FrmTestMain::setDrawRules(const DrawRules &rules)
{
    m_rules = rules;
    lblpara->setCaption(rules.caption());
}

void FrmTestMain::CmdGetshiti_Click()
{
    const QuestionAction guard(this);
    if (!guard.acquired())
        return;

    AppState.InfoLine.clear();
    // The rules of this press hold for the whole draw, even if they change while it waits.
    const DrawRules rules = m_rules;
    const int ruleType = rules.type;
    const Credentials credentials = AppState.credentials();
    const QuestionType *type = questionType(ruleType);
    if (!type || ReadNumber(AppState.*type->count) <= 0) {
        ui::MsgBox(QStringLiteral("没有权限提取试题,请检查!"), ui::Icon::Critical);
        return;
    }
    AppState.InfoLine = QLatin1String(type->infoStart);
    // While the draw is made, a second connection gets ready for the requests that go together.
    WarmConnections(AppState.DomainUrl, 2);

    // Once the service has charged a draw, the count of its type on screen is out of date until
    // the service tells the new one; if it never does, the count is shown as unknown rather than
    // as a number that is no longer true.
    bool charged = false;
    const auto countsAfterCharge = qScopeGuard([&] {
        if (charged && guard.windowOpen())
            showCountUnknown(ruleType);
    });
    // Whatever the network does with the draw (Qt sends a GET again when its connection drops
    // before the reply begins), the service sees this press's id and charges it once. After a draw
    // whose reply was lost, a press under the same rules asks for that draw again by its id: the
    // service answers with the question it charged, if it did, charging nothing. Under other rules
    // it is a new draw, and the lost one reaches the tree from the history.
    const QByteArray press = m_lostDraw && m_lostDraw->rules == rules ? m_lostDraw->id : NewRequestId();
    m_lostDraw.reset();
    QString reply;
    try {
        // A service that knows it answers with the question, its explanations and the counts; one
        // that does not, with the id alone, and the question is fetched after.
        reply = GetHttpText(QStringLiteral("UTF-8"), Requests::GetRandTD(rules, credentials), press,
                            {{"X-Pravolo-Draw", "whole"}});
    } catch (const ServiceError &error) {
        // The request may have reached the service, which may have charged it: the count of its
        // type is not known until the service is asked again.
        if (guard.windowOpen()) {
            m_lostDraw = LostDraw{press, rules};
            m_behindService = true;
            showCountUnknown(ruleType);
        }
        // The box names this draw, by the id the service keeps it under, not the question on screen.
        if (!error.cancelled())
            ui::MsgBox(ErrorMessage(error.code(), error.description(), QString::fromLatin1(press)),
                       ui::Icon::Critical);
        return;
    }
    // Once the points and counts on screen are the service's, the closing request's failure
    // changes nothing the student sees.
    bool countsShown = false;
    try {
        if (!guard.windowOpen())
            return;
        if (SignInRefused(reply)) {
            endRefusedSignIn();
            return;
        }
        const ParseOutcome drawRead = ParseReply(reply);
        // A reply without a question id names no question, just as an empty id or 0 does; the
        // question on screen stays the current one.
        const QString drawn = ReplyValue(reply, QStringLiteral("tid")) ? AppState.Tid : QString();
        ReportParseOutcome(drawRead);
        if (!guard.windowOpen())
            return;
        // The service answers again: what it charged while its replies were lost comes from it now.
        const bool wasBehind = m_behindService;
        if (m_behindService && !catchUpWithService())
            return;
        if (drawn.isEmpty() || ReadNumber(drawn) == 0) {
            AppState.Tid = m_shown.id;
            ui::MsgBox(QStringLiteral("提示: 系统返回错误，没有相关试题显示！请更改左边的设置后重试!"),
                       ui::Icon::Critical);
            return;
        }
        // Counts just had from the service came after this draw was charged; others are out of date.
        charged = !wasBehind || m_behindService;
        // Charged, it goes into the tree at once: should its display fail, the student shows it
        // from there.
        SetNodeData(drawn, QString::number(ruleType));
        const bool whole = carriesQuestion(reply);
        if (!Get_ExamInfo(drawn, ruleType, rules.level, whole ? reply : QString()))
            return;
        // The counts came with the question, charged already: they show with it (the confirm and
        // its counts still follow, and have the last word).
        if (whole && carriesScoreAndCounts(reply)) {
            charged = false;
            showScoreAndCounts();
        }
        // The new question is on screen: the verdict of the one before goes, and the audio panel
        // follows the new one, whatever fails after.
        lblfinalcheck->hide();
        if (ruleType == 1)
            FrameOpAudio->setEnabled(true);
        // The point is confirmed for a question the student has seen. The counts come after the
        // confirm has been answered: asked for together, the service may read them first.
        const QString confirmed =
            GetHttpText(QStringLiteral("UTF-8"), Requests::getopuserconfig(ruleType, credentials));
        if (!guard.windowOpen())
            return;
        if (SignInRefused(confirmed)) {
            endRefusedSignIn();
            return;
        }
        ReportParseOutcome(ParseReply(confirmed));
        if (!guard.windowOpen())
            return;
        // A service that answers the confirm with the points and counts after it lets them show a
        // round trip sooner; the counts' own reply still follows and has the last word.
        if (carriesScoreAndCounts(confirmed)) {
            charged = false;
            countsShown = true;
            showScoreAndCounts();
        }
        const QString counts = GetHttpText(QStringLiteral("UTF-8"), Requests::getuserconfig(credentials));
        if (!guard.windowOpen())
            return;
        if (SignInRefused(counts)) {
            endRefusedSignIn();
            return;
        }
        ReportParseOutcome(ParseReply(counts));
        if (!guard.windowOpen())
            return;
    } catch (const ServiceError &error) {
        if (countsShown) {
            qWarning("Pravolo: the counts after a draw (getuserconfig) could not be had: %s",
                     qPrintable(error.description()));
            return;
        }
        ui::ReportServiceError(error);
        return;
    }

    charged = false;
    showScoreAndCounts();
}

bool FrmTestMain::catchUpWithService()
{
    const QPointer<FrmTestMain> self(this);
    const Credentials credentials = AppState.credentials();
    QStringList replies;
    try {
        replies = GetHttpTexts(QStringLiteral("UTF-8"), {Requests::Gethistorytidlist(credentials),
                                                         Requests::getuserconfig(credentials)});
    } catch (const ServiceError &error) {
        // Nothing the student asked for failed: the next press tries again.
        qWarning("Pravolo: the history and counts after a lost draw could not be had: %s",
                 qPrintable(error.description()));
        return self && isVisible();
    }
    if (!self || !isVisible())
        return false;
    for (const QString &text : replies) {
        if (SignInRefused(text)) {
            endRefusedSignIn();
            return false;
        }
    }
    const ParseOutcome history = ParseReply(replies.at(0));
    addHistoryNodes();
    const ParseOutcome counts = ParseReply(replies.at(1));
    showScoreAndCounts();
    m_behindService = history.malformed || counts.malformed;
    ReportParseOutcome(history);
    ReportParseOutcome(counts);
    return self && isVisible();
}

void FrmTestMain::showScoreAndCounts()
{
    lblscore->setCaption(AppState.UserScore + QStringLiteral("分"));
    showCounts();
}
