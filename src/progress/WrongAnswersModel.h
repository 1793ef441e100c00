#pragma once

#include "journal/Answer.h"

#include <QAbstractTableModel>

// The questions answered wrong, the newest first: one row per sub-question whose first answer was
// wrong. A model rather than a table of items, so that a long journal opens at once.
class WrongAnswersModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Type, Level, Date, SubQuestion, Question, ColumnCount };

    explicit WrongAnswersModel(QObject *parent = nullptr);

    void setAnswers(const QList<Progress::Answer> &answers);
    // A new wrong answer, on top.
    void prepend(const Progress::Answer &answer);
    const Progress::Answer &answerAt(int row) const { return m_answers.at(row); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<Progress::Answer> m_answers;
};
