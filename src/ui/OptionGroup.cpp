#include "OptionGroup.h"

#include <QAbstractButton>

namespace ui {

OptionGroup::OptionGroup(QObject *parent) : QObject(parent)
{
    m_group.setExclusive(true);
    connect(&m_group, &QButtonGroup::idClicked, this, &OptionGroup::clicked);
}

void OptionGroup::add(QAbstractButton *button, int id)
{
    button->setAutoExclusive(false);
    m_group.addButton(button, id);
}

void OptionGroup::choose(int id)
{
    if (QAbstractButton *button = m_group.button(id))
        button->setChecked(true);
}

void OptionGroup::clearChoice()
{
    // An exclusive group will not let its checked button go; lift the rule for a moment.
    m_group.setExclusive(false);
    for (QAbstractButton *button : m_group.buttons())
        button->setChecked(false);
    m_group.setExclusive(true);
}

} // namespace ui
