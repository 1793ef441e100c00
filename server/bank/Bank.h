#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>

// A question bank as written in a bank file: the built-in sample (data/bank.json) or a teacher's.
struct BankSubQuestion {
    QString title;
    QString text;
    std::array<QString, 4> options; // A to D; those after the last one given are empty
    int score = 0;
    QString answer;

    friend bool operator==(const BankSubQuestion &, const BankSubQuestion &) = default;
};

struct BankQuestion {
    qint64 id = 0;
    int type = 0;        // 1 listening, 2 grammar, 3 reading
    int level = 0;       // 1 to 3
    bool free = false;   // free-practice material rather than the practice bank
    bool kaoyan = false; // part of the postgraduate-examination bank
    QString provider;
    QString picture;     // relative to /media/, or empty
    QString audio;       // relative to /media/, or empty
    QString explanation; // line breaks written as {n}
    QList<BankSubQuestion> subQuestions;

    friend bool operator==(const BankQuestion &, const BankQuestion &) = default;
};

struct BankAccount {
    QString name;
    QString password;
    int score = 0;
    std::array<int, 3> allowance{};
};

struct Bank {
    std::array<int, 3> newUserAllowance{10, 10, 10};
    QList<BankAccount> accounts;
    QList<BankQuestion> questions;
};

// A bank file as read and checked, with the pictures and clips it names.
struct BankFile {
    Bank bank;
    QHash<QString, QByteArray> media; // by the path the bank writes, which is also its address under /media/
    qsizetype entries = 0;            // the questions the file lists, faulty ones among them
    QStringList faults;               // one line each: "<name>: 题目 <id>：what is wrong"
};

namespace BankLimits {
// What a student's client shows without trouble and the store keeps without strain.
constexpr qint64 MaxPictureBytes = 2 * 1024 * 1024;
constexpr qint64 MaxPictureSide = 4096; // pixels, for width and height each
constexpr qint64 MaxClipBytes = 8 * 1024 * 1024;
constexpr qint64 MaxId = 999999999; // the requests carry at most nine digits
constexpr int MaxSubQuestions = 3;  // the client's tabs show sub-questions 1 to 3 only
// A bank file and its questions: checking the largest takes seconds, and every instance keeps
// the whole bank in memory.
constexpr qint64 MaxFileBytes = 16 * 1024 * 1024;
constexpr qsizetype MaxQuestions = 20000;       // in one file
constexpr qsizetype MaxStoredQuestions = 50000; // in the database, over every import
// Texts, in characters: a question's reply stays small, and the bank's explanation leaves room
// for the students' own within the explanation reply's bound.
constexpr qsizetype MaxProviderLength = 32; // a name's
constexpr qsizetype MaxPathLength = 200;
constexpr qsizetype MaxTitleLength = 200;
constexpr qsizetype MaxTextLength = 4000;
constexpr qsizetype MaxOptionLength = 1000;
constexpr qsizetype MaxExplanationLength = 20000;
// A bank uploaded as a zip: bank.json and its media, with room for folders and a readme, in
// memory at once while it is checked.
constexpr qsizetype MaxZipEntries = 2000;
constexpr qint64 MaxZipUnpackedBytes = 64 * 1024 * 1024;
// Pictures and clips hardly compress and a bank's JSON some ten times: a zip that unpacks to
// more than a hundred times its size, once past a megabyte, is a bomb.
constexpr qint64 MaxZipRatio = 100;
constexpr qint64 ZipRatioFromBytes = 1024 * 1024;
} // namespace BankLimits

// Reads the bank file at path and the media it names, relative to mediaFolder (the file's own
// folder when empty), and checks all of it; the fault lines begin with name.
BankFile readBank(const QString &path, const QString &name, const QString &mediaFolder = {});
// The same for a bank file's bytes, its media relative to mediaFolder.
BankFile readBankJson(const QByteArray &json, const QString &name, const QString &mediaFolder);
// The same with the media among files in memory, by their paths (a zip's entries): only those
// that the bank names are kept in the result's media.
BankFile readBankJson(const QByteArray &json, const QString &name, const QHash<QString, QByteArray> &files);

// The bank file of these questions, as bank export writes it and readBankJson reads it back.
QByteArray bankJson(const QList<BankQuestion> &questions);

// Whether a media path that a bank writes stays inside its folder and can travel in an address:
// relative, with names of letters, digits, ".", "-" and "_" between slashes, none "." or "..".
bool isMediaPath(const QString &path);

// Reads and checks the built-in sample bank; on a fault gives false and says what is wrong.
bool loadBank(const QString &path, Bank *bank, QString *error);
