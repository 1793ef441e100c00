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

    // Every question, or those of one teacher's bank.
    QList<BankQuestion> questions(std::optional<qint64> bank = {});
    QStringList providers();
    // A picture or clip by its path under /media/; nothing when the store has none of that path.
    std::optional<QByteArray> media(const QString &path);
    // The bank's own explanation of each question that has one.
    QHash<qint64, QString> explanations();

    enum class Imported { Added, Updated, Unchanged };
    // Adds the questions that are new and updates the others in place, in one transaction, with
    // the media they name; a question's history and the users' explanations stay. A medium is
    // written when it differs from what is served at its path now: the store's, else builtIn's.
    // Into a teacher's bank, when one is given: the questions become that bank's, and a question
    // of another bank (or of none), or past the teacher's share of perTeacher questions (0: no
    // share), is refused, the whole import with it (StoreError).
    QList<Imported> importQuestions(const QList<BankQuestion> &questions,
                                    const QHash<QString, QByteArray> &media,
                                    const std::function<std::optional<QByteArray>(const QString &)> &builtIn,
                                    std::optional<qint64> bank = {}, int perTeacher = 0);

    // Everything that importQuestions() would refuse these questions for, in its words: into a
    // teacher's bank (of `teacher`), a question held outside `bank` (any, for a bank not made
    // yet), or her banks' questions past perTeacher (0: no share); past the database's limit of
    // questions; a provider named like an account.
    QStringList importFaults(const QList<BankQuestion> &questions, std::optional<qint64> teacher,
                             std::optional<qint64> bank, int perTeacher = 0);
    // The questions in the teacher's banks.
    qint64 questionsOf(qint64 teacher);
    // Deletes her bank: it leaves every class's banks, its questions that nobody drew go, and
    // those drawn stay (for the draws and answers that name them) but are never drawn or read
    // again. False when it is not hers.
    bool deleteBank(qint64 teacher, qint64 bank);
    // Whether the question is one that deleteBank() kept for those who drew it.
    bool isDeleted(qint64 question);
    // Removes a teacher's bank that holds no question (from every class's banks too); false when
    // it holds some, or is not there.
    bool forgetIfEmpty(qint64 bank);

    // The banks teachers bring from their pages, each hers alone.
    struct TeacherBank {
        qint64 id = 0;
        QString name;
        int questions = 0;
    };
    QList<TeacherBank> banksOf(qint64 teacher);
    // The bank's name when it is hers; nothing for another teacher's or none.
    std::optional<QString> bankName(qint64 teacher, qint64 bank);
    std::optional<qint64> bankNamed(qint64 teacher, const QString &name);
    // Her bank of this name, made when she has none yet.
    qint64 bankFor(qint64 teacher, const QString &name);
    // Of these question ids, those that the database holds outside the bank (any, without one).
    QList<qint64> questionsElsewhere(const QList<qint64> &ids, std::optional<qint64> bank);
    struct DrawnQuestion {
        qint64 id = 0;
        int type = 0;
        int level = 0;
        int drawn = 0; // by every student
    };
    QList<DrawnQuestion> drawCounts(qint64 bank);

    // A bank file that a teacher checked, kept until she confirms its import; each by the SHA-256
    // of its key, and forgotten after an hour.
    void keepUpload(const QByteArray &id, qint64 teacher, const QString &name, const QByteArray &data);
    struct Upload {
        QString name;
        QByteArray data;
    };
    // Hers, and forgotten as it is given.
    std::optional<Upload> takeUpload(const QByteArray &id, qint64 teacher);
    static constexpr qint64 UploadKeptMs = 3600 * 1000;

private:
    void writeQuestion(const BankQuestion &q);

    Database &m_db;
};
