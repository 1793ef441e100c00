#pragma once

#include "Credentials.h"

#include <QString>
#include <QStringView>

#include <array>
#include <chrono>

namespace PublicFunc {

// One multiple-choice sub-question as the service describes it.
struct SubQuestion {
    QString TNo;
    QString TValueValue;
    QString TTitleValue;
    QString OptAValue;
    QString OptBValue;
    QString OptCValue;
    QString OptDValue;
    QString OptEValue;
    QString OptFValue;
    QString Score;
    QString FinalAnswer;

    bool operator==(const SubQuestion &) const = default;
};

// Remaining listening time, counted in seconds; zero when no countdown runs.
using TimeValue = std::chrono::seconds;

// The one record of shared state for the whole run. Text fields hold exactly what the
// service sent (trimmed of spaces); compare them with numbers through ReadNumber().
struct AppStateRecord {
    QString UserName;
    QString Password;
    QString UserScore;
    QString InfoLine;
    TimeValue CountdownTime{0};
    QString DomainUrl;
    QString NowVersion;
    QString AppTitle;
    QString Tid;
    QString CurrentAnswer;
    QString CurrentScore;
    QString NotTidList;
    QString NotTidTypeList;
    QString Part1AllowNum;
    QString Part2AllowNum;
    QString Part3AllowNum;
    QString AllowUserLogin;
    // The account's number on the service, as the sign-in reply names it (one account whatever
    // the case the name was typed in); empty when the service does not say.
    QString UserUid;
    QString Ad1ImageUrl;
    QString Ad1TargetUrl;
    QString Ad2ImageUrl;
    QString Ad2TargetUrl;
    QString AdMainImageUrl;
    QString AdMainTargetUrl;
    QString WriteComment;
    QString TCountNum;
    QString FreeFlag;
    QString Mp3Url;
    QString PicUrl;
    QString Provider;
    QString IsComment;
    QString CommentText;

    // Records are numbered 1 to 8; use subQuestion(k) rather than indexing by hand.
    std::array<SubQuestion, 8> SubQuestions;
    qint32 AudioSeconds = 0;
    // The box that answers cannot be kept on this computer was shown: once a run.
    bool JournalFailureTold = false;

    // The signed-in user's name and password, as the requests carry them.
    Credentials credentials() const { return {UserName, Password}; }

    SubQuestion &subQuestion(int k) { return SubQuestions.at(k - 1); }
    const SubQuestion &subQuestion(int k) const { return SubQuestions.at(k - 1); }

    bool operator==(const AppStateRecord &) const = default;
};

extern AppStateRecord AppState;

// Reads a text field as a decimal number. Unset, empty and non-numeric texts read as 0;
// spaces around the number are allowed.
double ReadNumber(const QString &text);

// Removes leading and trailing space characters only (not tabs or line breaks).
QString TrimSpaces(QStringView text);

} // namespace PublicFunc
