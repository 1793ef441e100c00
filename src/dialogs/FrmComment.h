#pragma once

#include <QDialog>

class FrmTestMain;
class QPlainTextEdit;
class QPushButton;

// The explanation dialog: the user writes an explanation of the question on screen and sends it.
class FrmComment : public QDialog {
    Q_OBJECT
public:
    // Opened over the practice window for the question on screen there, whose explanation box
    // shows what was written.
    FrmComment(FrmTestMain *practice, const QString &questionId);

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

    FrmTestMain *m_practice;
    const QString m_questionId;
    // What the practice window's explanation box showed before: it shows that again when a
    // save does not reach the service.
    const QString m_shownBefore;
    bool m_busy = false;
};
