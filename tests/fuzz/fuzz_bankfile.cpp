// Fuzz target for the bank file reader. Whatever the file holds, a question it accepts keeps
// every rule a student's client and the store rely on, and a file without faults lists only
// questions it accepts.

#include "Bank.h"

#include <QDir>
#include <QSet>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(qint64 id, const char *rule)
{
    std::fprintf(stderr, "question %lld was accepted against a rule: %s\n", static_cast<long long>(id), rule);
    std::abort();
}

qsizetype characters(const QString &text) { return QStringView(text).toUcs4().size(); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A folder without media: every picture or clip named is missing.
    static const QString media = QDir::tempPath() + QStringLiteral("/pravolo-fuzz-bank-media-none");
    const BankFile file = readBankJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)),
                                       QStringLiteral("f"), media);
    if (file.faults.isEmpty() && file.bank.questions.size() != file.entries)
        broken(0, "a file without faults lost a question");
    if (file.bank.questions.size() > BankLimits::MaxQuestions)
        broken(0, "more questions than a file may hold");
    QSet<qint64> ids;
    for (const BankQuestion &q : file.bank.questions) {
        if (q.id < 1 || q.id > BankLimits::MaxId || ids.contains(q.id))
            broken(q.id, "its id is out of range or twice");
        ids.insert(q.id);
        if (q.type < 1 || q.type > 3 || q.level < 1 || q.level > 3)
            broken(q.id, "type or level");
        if (!q.picture.isEmpty() || !q.audio.isEmpty() || q.type == 1)
            broken(q.id, "media that the folder does not hold");
        if (q.subQuestions.size() > BankLimits::MaxSubQuestions || (q.subQuestions.isEmpty() != q.free))
            broken(q.id, "its sub-questions");
        if (characters(q.provider) > BankLimits::MaxProviderLength
            || characters(q.explanation) > BankLimits::MaxExplanationLength)
            broken(q.id, "a text over its bound");
        for (const BankSubQuestion &s : q.subQuestions) {
            const int answer =
                s.answer.size() == 1 ? QStringLiteral("ABCD").indexOf(s.answer.at(0).toUpper()) : -1;
            if (answer < 0 || s.options[answer].trimmed().isEmpty() || s.score < 1)
                broken(q.id, "an answer that is no option, or no score");
            if (s.text.contains(QLatin1String("<br>")) || characters(s.text) > BankLimits::MaxTextLength)
                broken(q.id, "a text the reply cannot carry");
        }
    }
    return 0;
}
