/*
 * Splits a service reply at its separators and stores the values of known keys in the global
 * AppState, through a table that maps each lower-case key to a member pointer. ParseReply() and
 * ReplyValue() share one walk over the pieces, so both read a reply alike, but only ParseReply()
 * writes to AppState. It hands its finding back to the caller, who passes it to
 * ReportParseOutcome() later; that one speaks through the callback given to SetFailureReporter().
 */
#include "ParseReply.h"

#include "AppState.h"
#include "ErrorMessage.h"

#include <QHash>
#include <QStringView>

namespace PublicFunc {
namespace {

// Where a key's value goes: a field of AppState, a field of one sub-question record,
// or nowhere (a key that the service sends but the client does not keep).
struct KeyTarget {
    // At most one of the two member pointers is set.
    QString AppStateRecord::*field = nullptr;
    QString SubQuestion::*subField = nullptr;
    // 1 to 8 beside a subField, otherwise 0, which subQuestion() would turn into index -1; so test
    // subField before using it.
    int record = 0;
};

const QHash<QString, KeyTarget> &keyTable()
{
    // Built once, by the first call. Its keys must be lower case, because pieces are lowered
    // before the lookup.
    static const QHash<QString, KeyTarget> table = [] {
        QHash<QString, KeyTarget> t;
        const std::pair<const char *, QString AppStateRecord::*> fields[] = {
            {"tid", &AppStateRecord::Tid},
            {"nottidlist", &AppStateRecord::NotTidList},
            {"nottidtypelist", &AppStateRecord::NotTidTypeList},
            {"part1allownum", &AppStateRecord::Part1AllowNum},
            {"part2allownum", &AppStateRecord::Part2AllowNum},
            {"part3allownum", &AppStateRecord::Part3AllowNum},
            {"userscore", &AppStateRecord::UserScore},
            {"iscomment", &AppStateRecord::IsComment},
            {"commenttext", &AppStateRecord::CommentText},
            {"writecomment", &AppStateRecord::WriteComment},
            {"admainimageurl", &AppStateRecord::AdMainImageUrl},
            {"admaintargeturl", &AppStateRecord::AdMainTargetUrl},
            {"ad1imageurl", &AppStateRecord::Ad1ImageUrl},
            {"ad1targeturl", &AppStateRecord::Ad1TargetUrl},
            {"ad2imageurl", &AppStateRecord::Ad2ImageUrl},
            {"ad2targeturl", &AppStateRecord::Ad2TargetUrl},
            {"freeflag", &AppStateRecord::FreeFlag},
            {"mp3url", &AppStateRecord::Mp3Url},
            {"picurl", &AppStateRecord::PicUrl},
            {"provider", &AppStateRecord::Provider},
            {"tcountnum", &AppStateRecord::TCountNum},
            {"nowversion", &AppStateRecord::NowVersion},
            {"domainurl", &AppStateRecord::DomainUrl},
            {"allowuserlogin", &AppStateRecord::AllowUserLogin},
            {"useruid", &AppStateRecord::UserUid},
        };
        for (const auto &[key, field] : fields)
            t.insert(QString::fromLatin1(key), {field, nullptr, 0});

        // A default KeyTarget has neither pointer set, so ParseReply() passes over these just as
        // it does over a key missing from the table.
        for (const char *key : {"allowuserreglogin", "type1_start_num", "type2_start_num", "type3_start_num",
                                "t_type_num", "founderr", "seltno", "tprevno", "tnextno",
                                "t_section_sublabel_value", "tnolist", "serverlive"})
            t.insert(QString::fromLatin1(key), {});

        const std::pair<const char *, QString SubQuestion::*> subFields[] = {
            {"t_no", &SubQuestion::TNo},
            {"t_value_value", &SubQuestion::TValueValue},
            {"t_title_value", &SubQuestion::TTitleValue},
            {"opta_value", &SubQuestion::OptAValue},
            {"optb_value", &SubQuestion::OptBValue},
            {"optc_value", &SubQuestion::OptCValue},
            {"optd_value", &SubQuestion::OptDValue},
            {"opte_value", &SubQuestion::OptEValue},
            {"optf_value", &SubQuestion::OptFValue},
            {"score", &SubQuestion::Score},
            {"finalanswer", &SubQuestion::FinalAnswer},
        };
        // Eleven stems for eight records give 88 keys: "opta_value3" leads to OptAValue of record
        // 3, "score8" to Score of record 8.
        for (int k = 1; k <= 8; ++k) {
            for (const auto &[stem, subField] : subFields) {
                // The service names record 7's number "qid7", not "t_no7".
                const QString key = (k == 7 && subField == &SubQuestion::TNo)
                                        ? QStringLiteral("qid7")
                                        : QString::fromLatin1(stem) + QString::number(k);
                t.insert(key, {nullptr, subField, k});
            }
        }
        return t;
    }();
    return table;
}

// Keys are matched after lower-casing A to Z only; other letters stay as they are.
QString asciiLower(QStringView text)
{
    // May start unfilled because the loop writes every position: one character goes out for each
    // that comes in.
    QString lowered(text.size(), Qt::Uninitialized);
    QChar *out = lowered.data();
    for (QChar c : text)
        *out++ = (c >= u'A' && c <= u'Z') ? QChar(c.unicode() + (u'a' - u'A')) : c;
    return lowered;
}

FailureReporter &failureReporter()
{
    // Empty until SetFailureReporter() fills it, and calling an empty std::function throws, hence
    // the test in ReportParseOutcome().
    static FailureReporter reporter;
    return reporter;
}

// Walks the key=value pieces of a reply: piece 0 is never read, empty pieces are skipped, the
// key is lower-cased, the value trimmed of spaces. Gives whether a piece had no "=".
template <typename Visit> bool forEachPiece(QStringView text, Visit visit)
{
    static constexpr QStringView separator = u"<br>";
    bool failed = false;
    // Starting at the first separator is what drops piece 0. A reply without any separator has no
    // pieces and counts as well formed.
    qsizetype start = text.indexOf(separator);
    while (start >= 0) {
        start += separator.size();
        const qsizetype end = text.indexOf(separator, start);
        const QStringView piece = text.sliced(start, (end < 0 ? text.size() : end) - start);
        // Moved on before the checks, so that their continue cannot repeat a piece; after the last
        // piece end is -1, which stops the loop.
        start = end;

        if (piece.isEmpty())
            continue;
        // Only the first "=" splits, so a value may hold more of them: "mp3url=a?b=c" gives
        // "a?b=c".
        const qsizetype equals = piece.indexOf(u'=');
        if (equals < 0) {
            failed = true;
            continue;
        }
        // The value is a view into the reply, still untrimmed; both visitors turn it into a
        // QString of their own with TrimSpaces().
        visit(asciiLower(piece.first(equals)), piece.sliced(equals + 1));
    }
    return failed;
}

} // namespace

void SetFailureReporter(FailureReporter reporter) { failureReporter() = std::move(reporter); }

void ClearQuestionData()
{
    AppState.Mp3Url.clear();
    AppState.PicUrl.clear();
    for (SubQuestion &record : AppState.SubQuestions)
        record = SubQuestion{};
}

ParseOutcome ParseReply(const QString &reply)
{
    // Comes first so that a reply lacking, say, optf_value2 does not leave the previous question's
    // text there. Other fields, Tid among them, keep their old value when their key is absent.
    ClearQuestionData();

    const QHash<QString, KeyTarget> &table = keyTable();
    // A piece without "=" does not stop the walk, so a malformed reply can still have changed
    // AppState.
    const bool failed = forEachPiece(reply, [&table](const QString &key, QStringView rawValue) {
        const auto found = table.constFind(key);
        if (found == table.cend())
            return;
        const KeyTarget &target = found.value();
        if (target.field)
            AppState.*target.field = TrimSpaces(rawValue);
        else if (target.subField)
            AppState.subQuestion(target.record).*target.subField = TrimSpaces(rawValue);
    });

    return {failed};
}

void ReportParseOutcome(const ParseOutcome &outcome)
{
    // Error 5: the reply handed the parser a piece it cannot take apart.
    if (outcome.malformed && failureReporter())
        failureReporter()(ErrorMessage(5, QStringLiteral("无效的过程调用或参数")));
}

bool SignInRefused(const QString &reply)
{
    const std::optional<QString> verdict = ReplyValue(reply, QStringLiteral("allowuserlogin"));
    // A missing key is no refusal. The comparison is of text, so an empty value or "01" refuses as
    // much as "0" does.
    return verdict && *verdict != u"1";
}

std::optional<QString> ReplyValue(const QString &reply, const QString &key)
{
    std::optional<QString> value;
    // Only the reply's key is lowered; a key argument with capitals A to Z finds nothing.
    forEachPiece(reply, [&](const QString &pieceKey, QStringView rawValue) {
        if (pieceKey == key)
            value = TrimSpaces(rawValue);
    });
    return value;
}

} // namespace PublicFunc
