#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Comma-separated files as spreadsheets write and read them: a class's file read, a report written.
namespace Csv {

// A file as a spreadsheet saves it: records of fields separated by commas, one record a line
// (LF or CR LF: every CR is left out), empty lines left out; a field in double quotes may hold
// commas, doubled quotes and line breaks.
struct Record {
    int line = 0; // where the record begins, from 1
    QStringList fields;
};
QList<Record> records(const QString &text);

// A text as a cell of a table meant for a spreadsheet: one that begins with what a spreadsheet
// reads as a formula ("=", "+", "-", "@") gets a leading "'", which shows it as text.
QString guarded(const QString &text);

// A text as a field of a record: guarded, and in double quotes when it must be.
QString cell(const QString &text);

} // namespace Csv
