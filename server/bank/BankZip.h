#pragma once

#include "Bank.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// A teacher's bank as one zip: bank.json at its top and the pictures and clips it names, at the
// paths it names. Read from an upload's bytes and written for a download, in memory, never
// unpacked to disk.
namespace BankZip {

struct Checked {
    BankFile file; // bank.json's questions and the media they name, with its faults as bank check lists them
    QString refusal; // why the zip itself is refused (then file is empty); empty when it is not
};

// Reads and checks the zip's bytes: first the zip itself (its names, links, encryption, sizes and
// what its entries really unpack to, within BankLimits' Zip bounds), then bank.json as a bank file
// whose media are the zip's entries.
Checked read(const QByteArray &zip);

// A zip of bank.json for the questions and each picture and clip they name, from media by path;
// read gives the same questions back. Nothing, with error set, when a path named is not in media.
std::optional<QByteArray> write(const QList<BankQuestion> &questions, const QHash<QString, QByteArray> &media,
                                QString *error);

} // namespace BankZip
