#include "Texts.h"

#include <QList>

#include <unicode/uchar.h>
#include <unicode/uspoof.h>

namespace Texts {
namespace {

// Characters that show nothing or move the text: a name holding one could pass for another, and
// a text holding one could hide or reorder what its readers see.
bool isInvisible(char32_t c)
{
    // Variation selectors, Mongolian and Khmer fillers, tags and the like: what a renderer may draw
    // as nothing, by Unicode's own list.
    if (u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
        return true;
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

// Opened once and only read after: ICU lets threads share it then.
const USpoofChecker *spoofChecker()
{
    static const USpoofChecker *const checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker *opened = uspoof_open(&status);
        return U_SUCCESS(status) ? opened : nullptr;
    }();
    return checker;
}

// The confusables skeleton (UTS #39): two texts that look alike have the same one, whatever
// scripts their letters come from.
QString skeleton(const QString &text)
{
    const USpoofChecker *checker = spoofChecker();
    if (!checker)
        return text;
    const auto *source = reinterpret_cast<const UChar *>(text.utf16());
    QString result(text.size() * 2 + 8, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length =
        uspoof_getSkeleton(checker, 0, source, int32_t(text.size()), reinterpret_cast<UChar *>(result.data()),
                           int32_t(result.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.resize(length);
        status = U_ZERO_ERROR;
        length =
            uspoof_getSkeleton(checker, 0, source, int32_t(text.size()),
                               reinterpret_cast<UChar *>(result.data()), int32_t(result.size()), &status);
    }
    if (U_FAILURE(status))
        return text;
    result.resize(length);
    return result;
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
    if (raw.size() > MaxRawNameBytes || raw.toUtf8().size() > MaxRawNameBytes) {
        *fault = NameFault::TooLong;
        return {};
    }
    const QString compatible = raw.normalized(QString::NormalizationForm_KC);
    *fault = NameFault::None;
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
    QString key = normalized.normalized(QString::NormalizationForm_KC).toCaseFolded();
    key.remove(u' ');
    return skeleton(key);
}

bool isExplanation(const QString &text)
{
    const QList<uint> characters = withoutLineBreakMarks(text).toUcs4();
    if (characters.size() + text.count(QStringLiteral("{n}")) > MaxExplanationLength)
        return false;
    int letters = 0;
    for (char32_t c : characters) {
        // The same characters as in names are refused, but for tabs and line breaks.
        if (c != u'\t' && c != u'\n' && c != u'\r' && isInvisible(c))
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
