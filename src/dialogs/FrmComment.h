#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>

class QPlainTextEdit;
class QPushButton;

// The explanation dialog: the user writes an explanation of the question on screen and sends it.
class FrmComment : public QDialog {
    Q_OBJECT
public:
    // Opened over a window (the practice window) for the question on screen there, whose
    // explanation box shows what was written; `saved` is told once the service took it.
    FrmComment(QWidget *over, const QString &questionId, QPlainTextEdit *explanationBox,
               std::function<void(const QString &questionId)> saved);

    QPlainTextEdit *TextComment;
    QPushButton *Cmdsave;
    QPushButton *Cmdcancel;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void Cmdsave_Click();
    // Why the service refused the text: its own reason, or what its rules say of the text.
    static QString refusal(const QString &reply, const QString &text);

    QWidget *m_over;
    const QString m_questionId;
    const QPointer<QPlainTextEdit> m_explanationBox;
    // What the explanation box showed before: it shows that again when a save does not reach
    // the service.
    const QString m_shownBefore;
    const std::function<void(const QString &)> m_saved;
    bool m_busy = false;
};
