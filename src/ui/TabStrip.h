#pragma once

#include <QFrame>

class QTabBar;

namespace ui {

// A row of tabs over a panel; the controls of a page are placed on the panel by their
// owner and stay in front of it. Tabs carry a name and a caption and are told apart by
// position, counted from 0.
class TabStrip : public QFrame {
    Q_OBJECT
public:
    explicit TabStrip(QWidget *parent = nullptr);

    void removeAll();
    void addTab(const QString &name, const QString &caption, int position);
    // Chooses the tab at this position as the user's click would, reported as such.
    void choose(int position);
    int count() const;
    QString caption(int position) const;
    QString name(int position) const;
    QTabBar *tabBar() const { return m_bar; }

signals:
    // The user chose the tab at this position: by mouse, keyboard or wheel; never when the
    // program changes the tabs.
    void tabClicked(int position);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QTabBar *m_bar;
    QFrame *m_panel;
    bool m_rebuilding = false;
};

} // namespace ui
