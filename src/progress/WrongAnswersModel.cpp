/*
 * Presents the list of wrong answers to Qt views as a flat, read-only table. The answers are held
 * as given, and data() formats a cell only when a view asks for it. Changes go through
 * setAnswers() or prepend(), which notify the views around each change.
 */
#include "WrongAnswersModel.h"

using namespace Progress;

WrongAnswersModel::WrongAnswersModel(QObject *parent) : QAbstractTableModel(parent) {}

void WrongAnswersModel::setAnswers(const QList<Answer> &answers)
{
    beginResetModel();
    m_answers = answers;
    endResetModel();
}

void WrongAnswersModel::prepend(const Answer &answer)
{
    // Must come before the list changes: views shift their selection and stored indexes down by
    // one row on this pair of calls.
    beginInsertRows(QModelIndex(), 0, 0);
    m_answers.prepend(answer);
    endInsertRows();
}

int WrongAnswersModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : int(m_answers.size());
}

int WrongAnswersModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant WrongAnswersModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_answers.size())
        return {};
    const Answer &answer = m_answers.at(index.row());
    if (role == Qt::TextAlignmentRole)
        return int(index.column() == Question ? Qt::AlignRight | Qt::AlignVCenter
                                              : Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
    case Type:
        return typeName(answer.type);
    case Level:
        return levelName(answer.level);
    case Date:
        return answer.time.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    case SubQuestion:
        return QStringLiteral("第%1小题").arg(answer.subQuestion);
    case Question:
        return QString::number(answer.question);
    }
    return {};
}

QVariant WrongAnswersModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers fall to the base class, which numbers them from 1.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The order must follow the Column enum, since the section number is the index here.
    static const QString titles[] = {QStringLiteral("题型"), QStringLiteral("级别"), QStringLiteral("日期"),
                                     QStringLiteral("小题"), QStringLiteral("题号")};
    return section >= 0 && section < ColumnCount ? titles[section] : QVariant();
}
