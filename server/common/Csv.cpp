#include "Csv.h"

QList<Csv::Record> Csv::records(const QString &text)
{
    QList<Record> records;
    Record record;
    QString field;
    bool quoted = false;
    int line = 1;
    record.line = line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A CR is left out: spreadsheets end lines with CR LF, and no cell of a class's file
        // (a name, a password typed at a keyboard, a number) holds one of its own.
        if (c == u'\r')
            continue;
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                if (c == u'\n')
                    ++line;
                field += c; // a line break inside quotes stays in its field
            }
        } else if (c == u'"' && field.isEmpty()) {
            quoted = true; // only a field's first character opens quotes, as spreadsheets write them
        } else if (c == u',') {
            record.fields << field;
            field.clear();
        } else if (c == u'\n') {
            record.fields << field;
            if (record.fields.size() > 1 || !record.fields.first().isEmpty())
                records << record; // an empty line is none
            field.clear();
            record = {};
            record.line = ++line;
        } else {
            field += c;
        }
    }
    record.fields << field;
    if (record.fields.size() > 1 || !record.fields.first().isEmpty())
        records << record;
    return records;
}

QString Csv::guarded(const QString &text)
{
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    return !text.isEmpty() && formulaStarts.contains(text.front()) ? u'\'' + text : text;
}

QString Csv::cell(const QString &text)
{
    QString cell = guarded(text);
    if (cell.contains(u',') || cell.contains(u'"') || cell.contains(u'\n') || cell.contains(u'\r'))
        cell = u'"' + cell.replace(u'"', QStringLiteral("\"\"")) + u'"';
    return cell;
}
