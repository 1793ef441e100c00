#include "OptionGroup.h"

#include <QAbstractButton>
#include <QScopedValueRollback>

namespace ui {

OptionGroup::OptionGroup(QObject *parent) : QObject(parent) {}

void OptionGroup::add(QAbstractButton *button, int id)
{
    button->setCheckable(true);
    button->setAutoExclusive(true);
    m_buttons.resize(qMax(m_buttons.size(), qsizetype(id) + 1));
    m_buttons[id] = button;
    // A choice by mouse, keyboard or a screen reader's toggle action; not one the program makes.
    connect(button, &QAbstractButton::toggled, this, [this, id](bool checked) {
        if (checked && !m_programChoosing)
            emit clicked(id);
    });
}

void OptionGroup::choose(int id)
{
    const QScopedValueRollback programChoosing(m_programChoosing, true);
    if (QAbstractButton *button = m_buttons.value(id))
        button->setChecked(true);
}

void OptionGroup::clearChoice()
{
    const QScopedValueRollback programChoosing(m_programChoosing, true);
    // An auto-exclusive button will not let go of its check; lift the rule for a moment.
    for (QAbstractButton *button : std::as_const(m_buttons)) {
        if (!button)
            continue;
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    }
}

int OptionGroup::chosen() const
{
    for (qsizetype id = 0; id < m_buttons.size(); ++id) {
        if (m_buttons[id] && m_buttons[id]->isChecked())
            return int(id);
    }
    return -1;
}

} // namespace ui
