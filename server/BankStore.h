#pragma once

#include "Bank.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class Database;

// The question bank in the database: its questions, the media they show, the bank's own
// explanations, and a generation number that tells each instance of the service when the bank
// changed; the sample that a new database is seeded with, and a teacher's imports. The media are
// kept in the database so that every instance serves them.
class BankStore {
public:
    explicit BankStore(Database &db) : m_db(db) {}

    // Creates the bank's own tables; run after Schema::prepare.
    bool prepareSchema(QString *error);
    // Fills a new database from the bank, its accounts too; a database that already holds
    // questions is kept.
    bool seed(const Bank &bank, QString *error);
    // Records that the database has been set up, with the sample or without: it never comes later.
    void markSetUp();
    // A number that every change of the questions or media raises, so that each instance of the
    // service notices one; nothing while the database has never been set up.
    std::optional<qint64> generation();

    QList<BankQuestion> questions();
    QStringList providers();
    // A picture or clip by its path under /media/; nothing when the store has none of that path.
    std::optional<QByteArray> media(const QString &path);
    // The bank's own explanation of each question that has one.
    QHash<qint64, QString> explanations();

    enum class Imported { Added, Updated, Unchanged };
    // Adds the questions that are new and updates the others in place, in one transaction, with
    // the media they name; a question's history and the users' explanations stay. A medium is
    // written when it differs from what is served at its path now: the store's, else builtIn's.
    QList<Imported> importQuestions(const QList<BankQuestion> &questions,
                                    const QHash<QString, QByteArray> &media,
                                    const std::function<std::optional<QByteArray>(const QString &)> &builtIn);

private:
    void writeQuestion(const BankQuestion &q);

    Database &m_db;
};
