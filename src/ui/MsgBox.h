#pragma once

#include <QString>

#include <functional>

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

// A modal message box titled as SetMessageBoxTitle says, never narrower than its title; gives back the button
// pressed. A box that asks whether to destroy something answers No to Enter (byDefault).
Answer MsgBox(const QString &text, Icon icon = Icon::None, Buttons buttons = Buttons::Ok,
              bool selectable = false, Answer byDefault = Answer::Yes);

// Replaces the real box, for tests that record boxes and answer them. An empty handler
// restores the real box.
using MessageBoxHandler = std::function<Answer(const MessageBoxRequest &)>;
void SetMessageBoxHandler(MessageBoxHandler handler);

// Where every box's title comes from, asked as the box opens (the program: AppTitle).
void SetMessageBoxTitle(std::function<QString()> title);

} // namespace ui
