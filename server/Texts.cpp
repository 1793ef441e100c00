/*
 * Brings typed names to one normal form, makes two keys for comparing them, and checks the text of
 * explanations. normalizedName folds compatible characters, refuses hidden and layout ones and
 * collapses spaces; nameKey and lookalikeKey expect its result. No state is kept, so the only
 * order that matters is to normalise a name before making a key from it.
 */
#include "Texts.h"

#include <QList>

namespace Texts {
namespace {

// Characters that show nothing or move the text: a name holding one could pass for another.
bool isInvisible(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format: // zero-width spaces and joiners, direction marks
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        break;
    }
    // Fillers that are letters by category but draw as blanks.
    return c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x2800 || c == 0x034F;
}

QString withoutLineBreakMarks(const QString &text)
{
    QString plain = text;
    plain.remove(QStringLiteral("{n}"));
    return plain;
}

} // namespace

QString normalizedName(const QString &raw, NameFault *fault)
{
    // Counting UTF-16 units first spares converting a huge input: its UTF-8 form has at least as
    // many bytes.
    if (raw.size() > MaxRawNameBytes || raw.toUtf8().size() > MaxRawNameBytes) {
        *fault = NameFault::TooLong;
        return {};
    }
    const QString compatible = raw.normalized(QString::NormalizationForm_KC);
    *fault = NameFault::None;
    // Checked after the folding, so that a full-width brace, by now a plain one, is caught too;
    // and before simplified(), so that a tab or line break is refused, not turned into a space.
    for (char32_t c : compatible.toUcs4()) {
        if (isInvisible(c)) {
            *fault = NameFault::Invisible;
            return {};
        }
        if (c == U'【' || c == U'】' || c == u'{' || c == u'}') {
            *fault = NameFault::Layout;
            return {};
        }
    }
    const QString name = compatible.simplified();
    if (name.isEmpty())
        *fault = NameFault::Empty;
    else if (name.toUcs4().size() > MaxNameLength)
        *fault = NameFault::TooLong;
    return *fault == NameFault::None ? name : QString();
}

QString nameKey(const QString &normalized) { return normalized.toCaseFolded(); }

QString lookalikeKey(const QString &normalized)
{
    // "Ann Lee" and "annlee" both give "annlee".
    QString key = normalized.normalized(QString::NormalizationForm_KC).toCaseFolded();
    key.remove(u' ');
    return key;
}

bool isExplanation(const QString &text)
{
    const QList<uint> characters = withoutLineBreakMarks(text).toUcs4();
    // Each {n} counts as one character: "a{n}b" is 2 + 1 = 3.
    if (characters.size() + text.count(QStringLiteral("{n}")) > MaxExplanationLength)
        return false;
    int letters = 0;
    for (char32_t c : characters) {
        if (c < 0x20 ? c != u'\t' && c != u'\n' && c != u'\r' : QChar::category(c) == QChar::Other_Control)
            return false;
        if (QChar::isLetterOrNumber(c))
            ++letters;
    }
    return letters >= MinExplanationLetters;
}

QString withoutHeadingMarks(QString text)
{
    text.replace(u'【', u'〖');
    text.replace(u'】', u'〗');
    return text;
}

} // namespace Texts
