#pragma once

#include <QRadioButton>

namespace ui {

// An option of a multiple-choice question: the whole row chooses it, not only its circle and
// text, and its caption shows the option's text as it is ("&" marks no access key).
class OptionButton : public QRadioButton {
    Q_OBJECT
public:
    OptionButton(const QString &caption, QWidget *parent = nullptr);

    void setCaption(const QString &caption);

protected:
    bool hitButton(const QPoint &pos) const override;
};

} // namespace ui
