#pragma once

#include <QHash>
#include <QIcon>
#include <QList>
#include <QTreeWidget>

namespace ui {

// A tree whose nodes are found by unique keys, with images numbered from 1.
class KeyedTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit KeyedTree(QWidget *parent = nullptr);

    void setImageList(const QList<QIcon> &images) { m_images = images; }
    // Every node of the tree, top level included.
    int nodeCount() const { return int(m_nodes.size()); }

    // Adds a node at the top level (empty parent key) or under the node with parentKey.
    // A key that is already taken, or a parent that does not exist, adds nothing: false.
    bool addNode(const QString &parentKey, const QString &key, const QString &text, int imageIndex = 0);
    QTreeWidgetItem *node(const QString &key) const { return m_nodes.value(key); }
    static QString keyOf(const QTreeWidgetItem *item);

signals:
    // A click on a node, or Enter or Space on the current node.
    void nodeClicked(QTreeWidgetItem *node);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QHash<QString, QTreeWidgetItem *> m_nodes;
    QList<QIcon> m_images;
};

} // namespace ui
