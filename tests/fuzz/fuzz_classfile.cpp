// Fuzz target for a class's file. Its records, written back as a spreadsheet writes CSV, read as
// they were; and every account the file is allowed to make has a name and allowances that the
// account page itself would accept, once.

#include "Accounts.h"
#include "Csv.h"
#include "Texts.h"

#include <QSet>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Quoting every field and doubling the quotes inside keeps commas and line breaks as part of the
// field: a"b,c is written as "a""b,c".
QString csvLine(const QStringList &fields)
{
    QStringList quoted;
    // Taken by value, since replace changes the string in place and the caller's record is still
    // needed for the comparison.
    for (QString field : fields)
        quoted << u'"' + field.replace(u'"', QLatin1String("\"\"")) + u'"';
    return quoted.join(u',');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<Csv::Record> records = Csv::records(QString::fromUtf8(content));
    QStringList written;
    for (const Csv::Record &record : records)
        written << csvLine(record.fields);
    const QList<Csv::Record> again = Csv::records(written.join(u'\n'));
    // The sizes must agree first, because the loop below uses one index for both lists.
    if (again.size() != records.size())
        broken("the records written back read as another number of records");
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (again.at(i).fields != records.at(i).fields)
            broken("a record written back reads otherwise");
    }

    // The faults are never looked at: lines returned alongside faults must keep the rules too.
    QStringList faults;
    const QSet<QString> reserved{Texts::lookalikeKey(QStringLiteral("Pravolo 听力组"))};
    const QList<Accounts::ClassLine> lines =
        Accounts::readClass(QStringLiteral("c.csv"), content, reserved, {10, 10, 10}, &faults);
    // Starting from the reserved keys lets one lookup catch both a repeated name and a provider's.
    // It holds lookalike keys, not names, so two spellings with the same key count as twice.
    QSet<QString> keys = reserved;
    // With 0 as the start, the first number must be at least 1, and each later one strictly
    // greater.
    int previous = 0;
    for (const Accounts::ClassLine &line : lines) {
        if (line.number <= previous)
            broken("lines out of order");
        previous = line.number;
        Texts::NameFault fault;
        // Normalizing an accepted name must change nothing. The fault is tested last because the
        // call before it reports it.
        if (line.name.isEmpty() || Texts::normalizedName(line.name, &fault) != line.name
            || fault != Texts::NameFault::None)
            broken("a name the account page would refuse or change");
        if (keys.contains(Texts::lookalikeKey(line.name)))
            broken("a name twice, or a provider's");
        keys.insert(Texts::lookalikeKey(line.name));
        for (const int allowance : line.allowance) {
            // Both ends are allowed: 0 and 100000 pass, -1 and 100001 do not.
            if (allowance < 0 || allowance > 100000)
                broken("an allowance out of range");
        }
    }
    return 0;
}
