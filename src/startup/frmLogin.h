#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace ui {
class Label;
}

// The sign-in dialog: the service decides; an accepted sign-in opens the practice window.
class frmLogin : public QDialog {
    Q_OBJECT
public:
    explicit frmLogin(QWidget *parent = nullptr);

    ui::Label *lblLabels[2];
    QLineEdit *txtUserName;
    QLineEdit *txtPassword;
    QPushButton *cmdOK;
    QPushButton *cmdCancel;

    // True after an accepted sign-in, false after Cancel.
    bool LoginSucceeded = false;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void cmdOK_Click();
    void cmdCancel_Click();
    // The start screen's status line after a sign-in that did not happen.
    static void showReady();

    bool m_busy = false;
};
