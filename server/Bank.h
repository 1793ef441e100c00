#pragma once

#include <QList>
#include <QString>

#include <array>

// The sample question bank as written in data/bank.json.
struct BankSubQuestion {
    QString title;
    QString text;
    std::array<QString, 4> options; // A to D
    int score = 0;
    QString answer;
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

// Reads and checks the bank; on a fault gives false and says what is wrong.
bool loadBank(const QString &path, Bank *bank, QString *error);
