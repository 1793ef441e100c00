#pragma once

#include <QList>
#include <QObject>

class QAbstractButton;

namespace ui {

// Option buttons of one container: at most one is chosen, and all can be set to not chosen.
// clicked() comes when the user chooses an option (mouse, keyboard or a screen reader's action),
// never when the program sets the choice; choosing the option already chosen changes nothing. The buttons
// stay auto-exclusive, so that they are radio buttons to the keyboard and to screen readers too.
class OptionGroup : public QObject {
    Q_OBJECT
public:
    explicit OptionGroup(QObject *parent = nullptr);

    void add(QAbstractButton *button, int id);
    void choose(int id);
    void clearChoice();
    // The chosen button's id, or -1.
    int chosen() const;

signals:
    void clicked(int id);

private:
    QList<QAbstractButton *> m_buttons; // by id
    bool m_programChoosing = false;
};

} // namespace ui
