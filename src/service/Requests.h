#pragma once

#include <QString>

// The addresses of the service's requests, built from AppState at the moment of the call; the
// values that belong to one action (a question id, the type of a draw) are passed in, so that a
// change of AppState while the action waits cannot move them.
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
QString checkuserlogin();
QString getuserconfig();
QString getadconfig();
QString Gethistorytidlist();
QString GetRandTD();
// Confirms the latest drawn question of this type.
QString getopuserconfig(int questionType);
QString getconfigcomment(const QString &questionId);
QString GetTD(const QString &questionId);
// The explanation goes with every line break (CR LF, CR or LF) written as "{n}".
QString writecomment(const QString &questionId, const QString &explanation);

// One path segment as it travels: percent-encoded UTF-8 of all but A-Z a-z 0-9 - . _ ~
QString Segment(const QString &text);

} // namespace PublicFunc::Requests
