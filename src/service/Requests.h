#pragma once

#include "state/Credentials.h"
#include "state/DrawRules.h"

#include <QString>

// The addresses of the service's requests, on the base address (AppState's DomainUrl, which a
// reply may move) at the moment of the call; the values that belong to one action (the
// credentials, a question id, the rules of a draw) are passed in, so that a change elsewhere
// while the action waits cannot move them.
// Every variable segment is percent-encoded, so a "/", "?", "#" or space inside a user name,
// password, id or explanation stays inside its own segment.
namespace PublicFunc::Requests {

// The built-in base address of the service, and the account application page on its host.
QString DefaultBaseAddress();
// Takes the base address a school set under service/url in the settings file, system-wide
// (/etc/xdg/Pravolo/Pravolo.conf) or the user's own, which wins; only http and https are taken.
// Also takes service/ca, a PEM file of the certificate authorities the school's service is
// signed by, trusted beside the system's.
void UseServiceAddressSetting();
void SetDefaultBaseAddress(const QString &address);
QString AccountPageAddress();

QString checkversion();
QString getmainadconfig();
QString checkuserlogin(const Credentials &credentials);
QString getuserconfig(const Credentials &credentials);
QString getadconfig(const Credentials &credentials);
QString Gethistorytidlist(const Credentials &credentials);
QString GetRandTD(const DrawRules &rules, const Credentials &credentials);
// Confirms the latest drawn question of this type.
QString getopuserconfig(int questionType, const Credentials &credentials);
QString getconfigcomment(const QString &questionId, const Credentials &credentials);
QString GetTD(const QString &questionId, const Credentials &credentials);
// The explanation goes with every line break (CR LF, CR or LF) written as "{n}".
QString writecomment(const QString &questionId, const QString &explanation, const Credentials &credentials);

// The verdict of an answer the student was shown: the question, its sub-question (1 to 3), the
// letter chosen and whether it was right (1 or 0).
QString writeanswer(const QString &questionId, int subQuestion, QChar letter, bool right,
                    const Credentials &credentials);

// The signed-in student's answers after the service's sequence number `cursor` (0: from the first).
QString Getanswerlist(qint64 cursor, const Credentials &credentials);

// One path segment as it travels: percent-encoded UTF-8 of all but A-Z a-z 0-9 - . _ ~
QString Segment(const QString &text);

} // namespace PublicFunc::Requests
