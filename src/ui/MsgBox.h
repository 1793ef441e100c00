#pragma once

#include <QString>

#include <functional>

namespace PublicFunc {
class ServiceError;
}

namespace ui {

enum class Icon { None, Critical, Information };
enum class Buttons { Ok, YesNo };
enum class Answer { Ok, Yes, No };

struct MessageBoxRequest {
    QString text;
    QString title;
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
    bool selectable = false;        // the text can be selected and copied (an address to take elsewhere)
    Answer byDefault = Answer::Yes; // of Yes/No, what Enter answers
};

// A modal message box titled AppTitle, never narrower than its title; gives back the button
// pressed. A box that asks whether to destroy something answers No to Enter (byDefault).
Answer MsgBox(const QString &text, Icon icon = Icon::None, Buttons buttons = Buttons::Ok,
              bool selectable = false, Answer byDefault = Answer::Yes);

// Replaces the real box, for tests that record boxes and answer them. An empty handler
// restores the real box.
using MessageBoxHandler = std::function<Answer(const MessageBoxRequest &)>;
void SetMessageBoxHandler(MessageBoxHandler handler);

// Tells the user that a request failed; a wait cut short by quitting is not worth a box.
void ReportServiceError(const PublicFunc::ServiceError &error);

// Shows the reply parser's failures as error boxes.
void InstallParseFailureBox();

} // namespace ui
