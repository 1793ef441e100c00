#include "FrmComment.h"

#include "service/HttpText.h"
#include "service/Requests.h"
#include "service/ServiceError.h"
#include "ServiceErrorBox.h"
#include "state/AppState.h"
#include "state/ParseReply.h"
#include "ui/BusyGuard.h"
#include "ui/Controls.h"
#include "ui/MsgBox.h"
#include "ui/Toolkit.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>

using namespace PublicFunc;

FrmComment::FrmComment(QWidget *over, const QString &questionId, QPlainTextEdit *explanationBox,
                       std::function<void(const QString &questionId)> saved)
    : QDialog(over, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_over(over), m_questionId(questionId), m_explanationBox(explanationBox),
      m_shownBefore(explanationBox->toPlainText()), m_saved(std::move(saved))
{
    setObjectName(QStringLiteral("FrmComment"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("添加试题解析"));
    setFont(ui::songTi(9));
    ui::setClientSize(this, 8550, 3510);

    TextComment = new QPlainTextEdit(this);
    TextComment->setObjectName(QStringLiteral("TextComment"));
    ui::place(TextComment, 120, 240, 8295, 2535);
    TextComment->setLineWrapMode(QPlainTextEdit::NoWrap);
    TextComment->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TextComment->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TextComment->setTabChangesFocus(true);
    ui::describe(TextComment, QStringLiteral("解析内容"), QStringLiteral("写下本题的解析，每行一段"));
    ui::describe(TextComment->verticalScrollBar(), QStringLiteral("解析垂直滚动条"));
    ui::describe(TextComment->horizontalScrollBar(), QStringLiteral("解析水平滚动条"));
    Cmdsave = ui::makeButton(this, "Cmdsave", QStringLiteral("保存"), 2520, 2880, 1215, 495);
    Cmdcancel = ui::makeButton(this, "Cmdcancel", QStringLiteral("取消"), 4560, 2880, 1095, 495);

    setTabOrder(TextComment, Cmdsave);
    setTabOrder(Cmdsave, Cmdcancel);
    TextComment->setFocus();

    connect(Cmdsave, &QPushButton::clicked, this, &FrmComment::Cmdsave_Click);
    connect(Cmdcancel, &QPushButton::clicked, this, &QDialog::close);
}

void FrmComment::showEvent(QShowEvent *event)
{
    // Centred on the practice window, once the dialog's frame is known.
    QRect frame = frameGeometry();
    frame.moveCenter(m_over->frameGeometry().center());
    move(frame.topLeft());
    QDialog::showEvent(event);
}

void FrmComment::keyPressEvent(QKeyEvent *event)
{
    // No button is the cancel button: Esc must not throw away what the user wrote.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void FrmComment::Cmdsave_Click()
{
    ui::BusyGuard guard(this, m_busy);
    if (!guard.acquired())
        return;

    const QString text = TextComment->toPlainText();
    if (text.isEmpty()) {
        ui::MsgBox(QStringLiteral("请认真填写解析内容，否则请按取消键退出!"));
        return;
    }
    // The dialog may be gone once the request is over; the box and what it showed are kept apart.
    const QPointer<QPlainTextEdit> box = m_explanationBox;
    const QString shownBefore = m_shownBefore;
    box->setPlainText(text);

    QString reply;
    try {
        reply = GetHttpText(QStringLiteral("UTF-8"),
                            Requests::writecomment(m_questionId, text, AppState.credentials()));
    } catch (const ServiceError &error) {
        // A text the service never got is not the question's explanation. The dialog stays open
        // with it, to be saved again or given up.
        if (box && box->toPlainText() == text)
            box->setPlainText(shownBefore);
        ui::ReportServiceError(error);
        return;
    }
    ReportParseOutcome(ParseReply(reply));
    // The verdict of this reply alone: a reply without one is no success, whatever an earlier
    // save said.
    const std::optional<QString> verdict = ReplyValue(reply, QStringLiteral("writecomment"));
    if (!verdict || ReadNumber(*verdict) != 1) {
        // Refused: the text is not the question's explanation either. The dialog stays open with
        // it, and says why.
        if (box && box->toPlainText() == text)
            box->setPlainText(shownBefore);
        // Only a verdict of 0 is the service's refusal; a reply without a verdict is a fault.
        ui::MsgBox(verdict && verdict->trimmed() == u"0" ? refusal(reply, text)
                                                         : QStringLiteral("添加失败，服务器返回错误!"),
                   ui::Icon::Critical);
        return;
    }
    const std::function<void(const QString &)> saved = m_saved;
    const QString question = m_questionId;
    ui::MsgBox(QStringLiteral("添加解析成功"), ui::Icon::Information);
    if (guard.windowOpen())
        close();
    if (saved)
        saved(question);
}

QString FrmComment::refusal(const QString &reply, const QString &text)
{
    if (const std::optional<QString> reason = ReplyValue(reply, QStringLiteral("reason"));
        reason && !reason->trimmed().isEmpty())
        return QStringLiteral("添加失败：") + reason->trimmed();
    // The service takes an explanation of at least three letters or digits, one per student and
    // question.
    int letters = 0;
    for (const QChar c : text)
        letters += c.isLetterOrNumber() ? 1 : 0;
    if (letters < 3)
        return QStringLiteral("解析至少要有三个字母或数字");
    return QStringLiteral("添加失败：服务器没有接受这条解析（每道题只能添加一条自己的解析）");
}
