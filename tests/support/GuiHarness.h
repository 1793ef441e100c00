#pragma once

#include "FakeAudio.h"
#include "FakeService.h"
#include "ui/MsgBox.h"

#include <QList>
#include <QPointer>
#include <QUrl>

#include <functional>

class QWidget;
class frmstart;
class FrmTestMain;

// Everything a window test needs around the window: a fake service that the client talks to,
// a recorder of message boxes that answers them from a script, a recorder of browser
// openings and of the program's end. Restores the real handlers when it goes.
class GuiHarness {
public:
    GuiHarness();
    ~GuiHarness();

    FakeService service;
    FakeAudio audio;
    QList<ui::MessageBoxRequest> boxes;
    // Answers for the next Yes/No boxes, in order; when none is left a box answers No (or OK).
    QList<ui::Answer> answers;
    QList<QUrl> opened;
    // Whether the desktop opens what is given to the browser.
    bool browserOpens = true;
    int programEnds = 0;
    // What to do with each modal dialog once it is up; by default it is closed at once.
    std::function<void(QWidget *)> onModal;
    int modals = 0;
    // The name the practice window is signed in with (its password is pw).
    QString user = QStringLiteral("marie");

    // The start screen's load step needs a reply for the main banner; give it an empty one.
    void replyEmptyBanner();
    // The practice window as an accepted sign-in of `user` (password pw) opens it, with this
    // reply to its history request.
    FrmTestMain *
    openPracticeWindow(const QString &history = QStringLiteral("x<br>nottidlist=<br>nottidtypelist="));

    // Puts a question with one sub-question on screen in the window, as a click on its node in
    // the tree does, and forgets the requests it took. False when it did not get there.
    bool showQuestion(FrmTestMain *window, const QString &id = QStringLiteral("734"),
                      const QString &explanation = QString());

private:
    AudioDevice *m_previousAudio = nullptr;
};

// The start screen through the registry, created with its load step when it is closed; null
// when it was closed during that load step.
QPointer<frmstart> startScreen();

// Prepares the application once per test program, as main() does.
void prepareGuiTests();

// The bytes of a file in tests/data.
QByteArray testData(const char *name);
