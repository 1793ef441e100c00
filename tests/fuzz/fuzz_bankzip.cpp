// Fuzz target for a bank uploaded as a zip. Whatever the zip holds, a refused zip gives nothing
// of its contents; the media kept are at paths a bank may name, and without faults only those
// its questions name; and a bank without faults, written as a zip, reads back the same.

#include "BankZip.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const BankZip::Checked checked =
        BankZip::read(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const BankFile &file = checked.file;
    if (!checked.refusal.isEmpty()) {
        if (!file.bank.questions.isEmpty() || !file.media.isEmpty() || !file.faults.isEmpty())
            broken("a refused zip gave some of its contents");
        return 0;
    }
    QSet<QString> named;
    for (const BankQuestion &q : file.bank.questions) {
        for (const QString &path : {q.picture, q.audio}) {
            if (!path.isEmpty())
                named.insert(path);
        }
    }
    for (auto medium = file.media.cbegin(); medium != file.media.cend(); ++medium) {
        if (!isMediaPath(medium.key()))
            broken("a medium at a path a bank may not name");
        if (file.faults.isEmpty() && !named.contains(medium.key()))
            broken("a medium that no question names");
    }
    if (!file.faults.isEmpty())
        return 0;

    QString error;
    const std::optional<QByteArray> zip = BankZip::write(file.bank.questions, file.media, &error);
    if (!zip)
        broken("a bank without faults is not written");
    const BankZip::Checked again = BankZip::read(*zip);
    if (!again.refusal.isEmpty() || !again.file.faults.isEmpty())
        broken("a bank written is refused or faulty");
    if (again.file.bank.questions != file.bank.questions || again.file.media != file.media)
        broken("a bank written reads back otherwise");
    return 0;
}
