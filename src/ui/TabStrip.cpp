/*
 * Lays a tab bar over a panel and turns the bar's signals into tabClicked(). While m_rebuilding is
 * set, changes of the current tab go unreported, so filling or emptying the strip is silent; the
 * owner calls choose() afterwards to have a tab reported.
 */
#include "TabStrip.h"

#include <QScopedValueRollback>
#include <QTabBar>

namespace ui {

TabStrip::TabStrip(QWidget *parent) : QFrame(parent), m_bar(new QTabBar(this)), m_panel(new QFrame(this))
{
    m_bar->setExpanding(false);
    m_bar->setDrawBase(false);
    m_bar->setFocusPolicy(Qt::TabFocus);
    setFocusProxy(m_bar);
    m_panel->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    m_panel->setAccessibleName(QStringLiteral("标签页"));
    // Every change of tab the user makes (mouse, arrow keys, wheel) is a click on the new tab;
    // a press on the tab already chosen is a click too, though nothing changes.
    connect(m_bar, &QTabBar::currentChanged, this, [this](int index) {
        if (!m_rebuilding && index >= 0)
            emit tabClicked(index);
    });
    connect(m_bar, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0 && index == m_bar->currentIndex())
            emit tabClicked(index);
    });
}

void TabStrip::removeAll()
{
    // Removing the current tab makes a neighbour current, which would otherwise be reported as a
    // click.
    const QScopedValueRollback rebuilding(m_rebuilding, true);
    while (m_bar->count() > 0)
        m_bar->removeTab(0);
}

void TabStrip::addTab(const QString &name, const QString &caption, int position)
{
    const QScopedValueRollback rebuilding(m_rebuilding, true);
    // The name goes to the index insertTab() returns, not to position: position 7 in a bar of two
    // tabs appends at index 2.
    const int index = m_bar->insertTab(position, caption);
    m_bar->setTabData(index, name);
}

void TabStrip::choose(int position)
{
    // The bar emits nothing when its current tab is set again, so that case is reported here; the
    // other goes through currentChanged.
    if (position == m_bar->currentIndex())
        emit tabClicked(position);
    else
        m_bar->setCurrentIndex(position);
}

int TabStrip::count() const { return m_bar->count(); }
QString TabStrip::caption(int position) const { return m_bar->tabText(position); }
QString TabStrip::name(int position) const { return m_bar->tabData(position).toString(); }

void TabStrip::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    const int barHeight = m_bar->sizeHint().height();
    m_bar->setGeometry(0, 0, width(), barHeight);
    // The panel overlaps the bar by one pixel: with a bar of 30 in a height of 200 it starts at 29
    // and is 171 high.
    m_panel->setGeometry(0, barHeight - 1, width(), height() - barHeight + 1);
}

} // namespace ui
