/*
 * Keeps a hash from key to item beside the tree, so node() finds an item without a walk, and
 * stores the key in the item for keyOf() to lead back. The hash holds bare pointers, so nodes must
 * not be removed through QTreeWidget's own calls. Mouse and keyboard both end in nodeClicked().
 */
#include "KeyedTree.h"

#include <QKeyEvent>

namespace ui {
namespace {
constexpr int KeyRole = Qt::UserRole + 1;
}

KeyedTree::KeyedTree(QWidget *parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { emit nodeClicked(item); });
}

bool KeyedTree::addNode(const QString &parentKey, const QString &key, const QString &text, int imageIndex)
{
    if (m_nodes.contains(key))
        return false;
    QTreeWidgetItem *parent = parentKey.isEmpty() ? nullptr : m_nodes.value(parentKey);
    if (!parentKey.isEmpty() && !parent)
        return false;

    auto *item = new QTreeWidgetItem(QStringList{text});
    item->setData(0, KeyRole, key);
    // Image 1 is m_images.at(0); 0, the default, gives no icon. The icon is taken now, so
    // setImageList() must come before the nodes.
    if (imageIndex >= 1 && imageIndex <= m_images.size())
        item->setIcon(0, m_images.at(imageIndex - 1));
    if (parent)
        parent->addChild(item);
    else
        addTopLevelItem(item);
    m_nodes.insert(key, item);
    return true;
}

void KeyedTree::keyPressEvent(QKeyEvent *event)
{
    // The keyboard's way to click the node it is on.
    const bool press =
        event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    if (press && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && currentItem()) {
        event->accept();
        // A key held down is swallowed but counts once.
        if (!event->isAutoRepeat())
            emit nodeClicked(currentItem());
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

QString KeyedTree::keyOf(const QTreeWidgetItem *item)
{
    return item ? item->data(0, KeyRole).toString() : QString();
}

} // namespace ui
