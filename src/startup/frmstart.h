#pragma once

#include <QPixmap>
#include <QWidget>

class QPushButton;

namespace ui {
class Image;
class Label;
} // namespace ui

// The start screen: version check, sign-in, the account page and the main banner.
class frmstart : public QWidget {
    Q_OBJECT
public:
    // Builds the window; the registry (Forms) creates it and runs its load step.
    explicit frmstart(QWidget *parent = nullptr);
    void Form_Load();

    QPushButton *Cmdapply;
    QPushButton *Cmdlogin;
    QPushButton *CmdCancel;
    ui::Label *lbltitle;
    ui::Label *lblInfo;
    ui::Image *Image1;
    ui::Image *ImageAD;

    // An accepted sign-in opens the practice window. Until the sign-in's steps are over, the
    // start screen, the sign-in dialog's parent, can neither be used nor closed: closing it
    // would destroy the dialog in the middle of its work.
    void awaitPracticeWindow();
    // The practice window of that sign-in was closed before the sign-in's steps were over: the
    // start screen stays, usable, for the next sign-in.
    void practiceEnded();

    // The client's own version, compared with the one the service expects.
    static constexpr const char *ClientVersion = "1.0";

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void Cmdlogin_Click();
    void Cmdapply_Click();
    void CmdCancel_Click();
    void ImageAD_Click();

    QPixmap m_background;
    bool m_loginBusy = false;
    bool m_awaitingPractice = false;
    // Presses of "开始练习" so far, and the one whose practice window was closed while it waited.
    int m_signIns = 0;
    int m_practiceEndedFor = 0;
};
