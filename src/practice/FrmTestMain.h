#pragma once

#include "journal/Answer.h"
#include "state/AppState.h"
#include "state/DrawRules.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <array>
#include <optional>
#include <tuple>
#include <utility>

class FrmProgress;
class PictureBox;
class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class QKeyEvent;
class QWheelEvent;
class QTimer;
class QTreeWidgetItem;

namespace Progress {
class Journal;
}

namespace PublicFunc {
class PendingFetch;
}

namespace ui {
class Image;
class KeyedTree;
class Label;
class OptionButton;
class OptionGroup;
class ScrollBar16;
class TabStrip;
} // namespace ui

// The practice window: the clock, the user's counts, the history tree, the question area with
// its picture viewer, the audio panel with the listening countdown, and the banners.
class FrmTestMain : public QWidget {
    Q_OBJECT
public:
    // Her journal goes on sending what waits after the window has gone.
    ~FrmTestMain() override;
    // Creates the practice window and runs its load step, which shows it at once and then fills
    // in its banners and history from the service. Null when the window was closed meanwhile.
    static QPointer<FrmTestMain> open();

    // Adds a question to the history tree (the root first, when the tree is empty).
    void SetNodeData(const QString &SelTID, const QString &sType);
    // Fetches the question with this id and puts it on screen, completing the information line
    // that the caller began. Gives false when it is not shown: a failed request, a question the
    // service cannot give, or the window closed meanwhile. The type and level (0 when not known)
    // are those of the draw that brought the question; the journal of answers keeps them.
    // whole: a draw's reply that carries the question and its explanations already (none: they
    // are fetched).
    bool Get_ExamInfo(const QString &SelTD, int type = 0, int level = 0, const QString &whole = {});
    // Whether a reply holds a question at all: any key of GetTD's.
    static bool carriesQuestion(const QString &reply);
    // Puts sub-question k (1 to 3) of the question on screen, with no option chosen.
    void ShowSubQuestion(int k);
    // Fits the scroll bars to the picture; mode 1 first puts the picture back at the corner.
    void SetupScrollBars(int mode);
    // The rules the next draw is made under: the defaults when the window loads, then the ones
    // chosen in the rules dialog. Setting them rewrites the rule line.
    const PublicFunc::DrawRules &drawRules() const { return m_rules; }
    void setDrawRules(const PublicFunc::DrawRules &rules);
    // The student's explanation of a question was saved: she has written hers (the button goes
    // for that question) and the points it earned show at once.
    void explanationSaved(const QString &questionId);

    // Top level
    QGroupBox *Frame7;
    QGroupBox *Frame6;
    QGroupBox *FrameOpAudio;
    QGroupBox *Frame8;
    QGroupBox *FrmMainFrame;
    QGroupBox *Frame1;
    QGroupBox *Frame3;
    ui::Image *ImageAD1;
    ui::Image *ImageAD2;
    // Clock
    ui::Label *lbl_timeshow;
    // Drawing
    QPushButton *CmdGetshiti;
    ui::Label *lblpara;
    // Audio panel
    ui::Label *Label1;
    QPushButton *CmdReplay;
    QPushButton *CmdPause;
    QPushButton *CmdResume;
    QPushButton *CmdStop;
    ui::Label *lbl_TestPerTime;
    // User and counts
    ui::Label *Label2;
    ui::Label *Label3;
    ui::Label *Label7;
    ui::Label *lblscore;
    ui::Label *Label4;
    ui::Label *lbltype2;
    ui::Label *Label6;
    ui::Label *lbltype3;
    ui::Label *Label8;
    ui::Label *lbltype1;
    // Buttons and timers
    QPushButton *CmdSet;
    QPushButton *CmdExit;
    ui::Label *Label5;
    // The student's progress ("学习记录")
    QPushButton *CmdProgress;
    // Reviews of the sub-questions answered wrong ("今日复习 N 题", "复习")
    ui::Label *lblReview;
    QPushButton *CmdReview;
    QTimer *TimerPerTest;
    QTimer *TimerDate;
    // History
    ui::KeyedTree *TreeView;
    // The question
    QGroupBox *FrmMainArea;
    ui::Image *IMGFreeflag;
    ui::Label *lblDeleted;
    PictureBox *PicMainbox;
    PictureBox *PicShowImage;
    ui::ScrollBar16 *VScroll;
    ui::ScrollBar16 *HScroll;
    // In the picture area, for a picture that could not be had; a click fetches it again.
    QPushButton *CmdPicReload;
    QPlainTextEdit *Txtcomment;
    QPushButton *CmdAddComment;
    ui::Label *lbl_TInfo;
    ui::Label *lbltigong;
    // Sub-questions
    ui::TabStrip *TabStripQ;
    ui::Label *lbl_T_Title;
    ui::Label *Lbl_T_Value;
    ui::OptionButton *OptA;
    ui::OptionButton *OptB;
    ui::OptionButton *OptC;
    ui::OptionButton *OptD;
    ui::Label *lblfinalcheck;

    // Timer handlers, public so that tests can tick them without waiting.
    void TimerDate_Timer();
    void TimerPerTest_Timer();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildTopLevel();
    void buildUserFrame();
    void buildAudioPanel();
    void buildQuestionArea();
    void setFocusOrder();
    // Names and descriptions for screen readers.
    void describeControls();
    // The questions left of each type, as the last reply that carried them said.
    void showCounts();
    void showScoreAndCounts();
    // The signed-in user's name and the points the service gave at sign-in.
    void showUser();
    // The count of a type (1 to 3) as "?": a draw of it was (or may have been) charged and no count
    // came after.
    void showCountUnknown(int type);
    // Adds the questions of the history the service last told (NotTidList) to the tree.
    void addHistoryNodes();
    // Brings the tree and the counts up to date from the service, after a draw whose reply was
    // lost. False when the window closed or the sign-in was refused meanwhile.
    bool catchUpWithService();
    std::array<ui::OptionButton *, 4> options() const;

    // Answering from the keyboard.
    void installKeys();
    bool answerKey(QKeyEvent *event, QWidget *focus);
    // A press that the keyboard repeats because the key is held down.
    bool isRepeat(const QKeyEvent *event) const;
    // The mouse wheel over the picture moves it, as its scroll bars do.
    bool scrollPicture(const QWheelEvent *wheel);
    // Goes to the next (step 1) or previous (-1) sub-question's tab, as the student's click.
    bool nextSubQuestion(int step, bool wrap);

    void Form_Load();
    void Form_Unload();
    void CmdExit_Click();
    void CmdGetshiti_Click();
    void CmdSet_Click();
    void TreeView_NodeClick(QTreeWidgetItem *node);
    void TabStripQ_Click(int index);
    void Opt_Click(int option);
    void CmdReplay_Click();
    void VScroll_Change(int value);
    void HScroll_Change(int value);
    void ImageAD1_Click();
    void ImageAD2_Click();
    // The journal of answers and the progress window.
    void buildProgress();
    void recordVerdict(QChar letter, bool right);
    void Journal_WriteFailed(const QString &line);
    void CmdProgress_Click();
    void FrmProgress_ShowAgain(qint64 question, int type, int subQuestion);
    // Reviews: today's, the next one shown again, the day followed past midnight.
    void buildReviews();
    void showReviews(const Progress::ReviewPlan &plan);
    void followReviewDay();
    void CmdReview_Click();

    FrmTestMain();

    // The question on screen, replaced only once a new one is displayed. AppState's copies move
    // on before that (a draw names its id as soon as it is made, every reply empties the
    // sub-questions and the clip), while this question stays on screen to be answered, replayed
    // and explained.
    struct ShownQuestion {
        QString id; // empty while no question is on screen
        std::array<PublicFunc::SubQuestion, 3> subQuestions;
        QString mp3Url;
        int type = 0;  // as drawn; 0 when not known
        int level = 0; // as drawn; 0 when not known
    };

    void CmdAddComment_Click();
    // The question's picture comes while the question is on screen: fetched from the address
    // (nothing for none), shown once here, or told in the picture area when it cannot be had.
    void loadPicture(const QString &address);
    // Puts "该题已被删除" where the question would be: no question is on screen then, and the
    // question's reviews end.
    void showDeleted(const QString &id);
    void pictureArrived(PublicFunc::PendingFetch *fetch);
    void CmdPicReload_Click();
    // The service no longer takes the sign-in (a teacher set a new password): the action ends
    // with a box that says so, and the window closes, back to the start screen to sign in again.
    void endRefusedSignIn();
    // A question action is over: a wrong answer the student chose meanwhile in the progress
    // window is shown now.
    void questionActionOver();
    class QuestionAction;

    ui::OptionGroup *m_options;
    PublicFunc::DrawRules m_rules;
    // A draw whose reply was lost, which the service may have charged. The next press under the
    // same rules sends its id again, and the service answers with the question it charged.
    struct LostDraw {
        QByteArray id;
        PublicFunc::DrawRules rules;
    };
    std::optional<LostDraw> m_lostDraw;
    // A draw may have been charged whose question is not in the tree, and the counts on screen
    // may be the ones before it, until the service has been asked again.
    bool m_behindService = false;
    ShownQuestion m_shown;
    // The sub-question on screen, 1 to 3.
    int m_subQuestion = 0;
    // The type of each question in the tree, by id.
    QHash<QString, int> m_questionTypes;
    Progress::Journal *m_journal = nullptr;
    // The sub-questions answered (bit k for sub-question k) since the question shown as
    // m_shownCount came on screen.
    quint64 m_answeredShown = 0;
    unsigned m_answeredSubQuestions = 0;
    QPointer<FrmProgress> m_progress;
    Progress::ReviewPlan m_reviews;
    QDate m_reviewDay;
    // How many questions this window has put on screen: a clip that arrives for one of them
    // counts only while it is still the one on screen.
    quint64 m_shownCount = 0;
    // The picture of the question on screen while it is on its way, and its address.
    QPointer<PublicFunc::PendingFetch> m_pictureFetch;
    QString m_pictureAddress;
    bool m_closing = false;
    // Closed while a question action waited: the window goes once that action is over, since a
    // handler below the wait (the tree's own mouse handling) still uses its controls.
    bool m_deleteWhenIdle = false;
    bool m_exitBusy = false;
    // Drawing and the tree's click fetch one question at a time.
    bool m_questionBusy = false;
    // The wrong answer chosen in the progress window while a question action ran (its question
    // and type), shown once the action is over.
    std::optional<std::tuple<qint64, int, int>> m_showAgainLater;
    // The clip was paused with the pause button (P resumes it then).
    bool m_paused = false;
    // The last key let go, and when: the keyboard's repeats of a held key come as a release and a
    // press at the same moment, which a busy window may not see marked as a repeat.
    int m_releasedKey = 0;
    quint64 m_releasedAt = 0;
};
