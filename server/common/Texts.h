#pragma once

#include <QString>

// The rules for the texts that users give the service: account names and explanations.
namespace Texts {

constexpr int MaxNameLength = 32;
// A raw name longer than this in UTF-8 is refused before it is normalised: normalising costs the
// square of the length, and no name of MaxNameLength characters needs more, even decomposed.
constexpr int MaxRawNameBytes = 4 * 4 * MaxNameLength;
// Counted in characters, each "{n}" line break one of them.
constexpr int MaxExplanationLength = 4000;
// Letters or digits an explanation needs before it is kept and earns its points.
constexpr int MinExplanationLetters = 3;

enum class NameFault { None, Empty, TooLong, Invisible, Layout };
// The name as it is stored and shown: compatibility-normalised (NFKC, so full-width letters
// become plain ones), runs of spaces made one and trimmed. A name holding control, zero-width
// or other invisible characters, or the marks that lay out explanations, is refused.
QString normalizedName(const QString &raw, NameFault *fault);
// What two names are compared by: case-folded.
QString nameKey(const QString &normalized);
// What a name is compared with the bank's providers and other accounts by: case-folded, without
// spaces and as its confusables skeleton, so that neither "pravolo听力组" nor a name with a
// Cyrillic "о" can pass for "Pravolo 听力组".
QString lookalikeKey(const QString &normalized);

// Whether an explanation is worth keeping: real letters, none of the characters refused in names
// (but tabs and line breaks), not too long.
bool isExplanation(const QString &text);
// An explanation's author or text as shown under its heading: the heading marks "【" and "】"
// inside it become "〖" and "〗", so that no text can start a heading of its own.
QString withoutHeadingMarks(QString text);

} // namespace Texts
