#pragma once

#include <QButtonGroup>

class QAbstractButton;

namespace ui {

// Option buttons of one container: at most one is chosen, and all can be set to not chosen.
// clicked() comes only from the user, never from setting a value.
class OptionGroup : public QObject {
    Q_OBJECT
public:
    explicit OptionGroup(QObject *parent = nullptr);

    void add(QAbstractButton *button, int id);
    void choose(int id);
    void clearChoice();
    int chosen() const { return m_group.checkedId(); }

signals:
    void clicked(int id);

private:
    QButtonGroup m_group;
};

} // namespace ui
