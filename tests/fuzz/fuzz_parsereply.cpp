// Differential fuzz target for the reply parser. The fuzz bytes are decoded as the client decodes
// a reply (BytesToText, UTF-8, so invalid bytes arrive as U+FFFD) and parsed over a prior AppState
// drawn from the same bytes. ParseReply must then leave exactly the AppState, malformed outcome and
// ReplyValue answers that a deliberately plain reading of the reply format gives.

#include "service/HttpText.h"
#include "state/AppState.h"
#include "state/ParseReply.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <utility>
#include <vector>

using namespace PublicFunc;

namespace {

// Every text field of the record, by name: to fill the prior state and to name a difference.
const std::pair<const char *, QString AppStateRecord::*> recordTexts[] = {
    {"UserName", &AppStateRecord::UserName},
    {"Password", &AppStateRecord::Password},
    {"UserScore", &AppStateRecord::UserScore},
    {"InfoLine", &AppStateRecord::InfoLine},
    {"DomainUrl", &AppStateRecord::DomainUrl},
    {"NowVersion", &AppStateRecord::NowVersion},
    {"AppTitle", &AppStateRecord::AppTitle},
    {"Tid", &AppStateRecord::Tid},
    {"CurrentAnswer", &AppStateRecord::CurrentAnswer},
    {"CurrentScore", &AppStateRecord::CurrentScore},
    {"NotTidList", &AppStateRecord::NotTidList},
    {"NotTidTypeList", &AppStateRecord::NotTidTypeList},
    {"Part1AllowNum", &AppStateRecord::Part1AllowNum},
    {"Part2AllowNum", &AppStateRecord::Part2AllowNum},
    {"Part3AllowNum", &AppStateRecord::Part3AllowNum},
    {"AllowUserLogin", &AppStateRecord::AllowUserLogin},
    {"Ad1ImageUrl", &AppStateRecord::Ad1ImageUrl},
    {"Ad1TargetUrl", &AppStateRecord::Ad1TargetUrl},
    {"Ad2ImageUrl", &AppStateRecord::Ad2ImageUrl},
    {"Ad2TargetUrl", &AppStateRecord::Ad2TargetUrl},
    {"AdMainImageUrl", &AppStateRecord::AdMainImageUrl},
    {"AdMainTargetUrl", &AppStateRecord::AdMainTargetUrl},
    {"WriteComment", &AppStateRecord::WriteComment},
    {"TCountNum", &AppStateRecord::TCountNum},
    {"FreeFlag", &AppStateRecord::FreeFlag},
    {"Mp3Url", &AppStateRecord::Mp3Url},
    {"PicUrl", &AppStateRecord::PicUrl},
    {"Provider", &AppStateRecord::Provider},
    {"IsComment", &AppStateRecord::IsComment},
    {"CommentText", &AppStateRecord::CommentText},
    {"UserUid", &AppStateRecord::UserUid},
};

const std::pair<const char *, QString SubQuestion::*> subQuestionTexts[] = {
    {"TNo", &SubQuestion::TNo},
    {"TValueValue", &SubQuestion::TValueValue},
    {"TTitleValue", &SubQuestion::TTitleValue},
    {"OptAValue", &SubQuestion::OptAValue},
    {"OptBValue", &SubQuestion::OptBValue},
    {"OptCValue", &SubQuestion::OptCValue},
    {"OptDValue", &SubQuestion::OptDValue},
    {"OptEValue", &SubQuestion::OptEValue},
    {"OptFValue", &SubQuestion::OptFValue},
    {"Score", &SubQuestion::Score},
    {"FinalAnswer", &SubQuestion::FinalAnswer},
};

// Where the reply format puts a key's value; null for a key the record does not keep.
QString *fieldOfKey(AppStateRecord &s, const QString &key)
{
    if (key == u"tid")
        return &s.Tid;
    if (key == u"nottidlist")
        return &s.NotTidList;
    if (key == u"nottidtypelist")
        return &s.NotTidTypeList;
    if (key == u"part1allownum")
        return &s.Part1AllowNum;
    if (key == u"part2allownum")
        return &s.Part2AllowNum;
    if (key == u"part3allownum")
        return &s.Part3AllowNum;
    if (key == u"userscore")
        return &s.UserScore;
    if (key == u"iscomment")
        return &s.IsComment;
    if (key == u"commenttext")
        return &s.CommentText;
    if (key == u"writecomment")
        return &s.WriteComment;
    if (key == u"admainimageurl")
        return &s.AdMainImageUrl;
    if (key == u"admaintargeturl")
        return &s.AdMainTargetUrl;
    if (key == u"ad1imageurl")
        return &s.Ad1ImageUrl;
    if (key == u"ad1targeturl")
        return &s.Ad1TargetUrl;
    if (key == u"ad2imageurl")
        return &s.Ad2ImageUrl;
    if (key == u"ad2targeturl")
        return &s.Ad2TargetUrl;
    if (key == u"freeflag")
        return &s.FreeFlag;
    if (key == u"mp3url")
        return &s.Mp3Url;
    if (key == u"picurl")
        return &s.PicUrl;
    if (key == u"provider")
        return &s.Provider;
    if (key == u"tcountnum")
        return &s.TCountNum;
    if (key == u"nowversion")
        return &s.NowVersion;
    if (key == u"domainurl")
        return &s.DomainUrl;
    if (key == u"allowuserlogin")
        return &s.AllowUserLogin;
    if (key == u"useruid")
        return &s.UserUid;

    // Sub-question keys end in the record's number, 1 to 8; record 7's number comes as qid7.
    if (key == u"qid7")
        return &s.subQuestion(7).TNo;
    if (key.isEmpty() || key.back() < u'1' || key.back() > u'8')
        return nullptr;
    const int k = key.back().unicode() - u'0';
    SubQuestion &q = s.subQuestion(k);
    const QString stem = key.chopped(1);
    if (stem == u"t_no")
        return k == 7 ? nullptr : &q.TNo;
    if (stem == u"t_value_value")
        return &q.TValueValue;
    if (stem == u"t_title_value")
        return &q.TTitleValue;
    if (stem == u"opta_value")
        return &q.OptAValue;
    if (stem == u"optb_value")
        return &q.OptBValue;
    if (stem == u"optc_value")
        return &q.OptCValue;
    if (stem == u"optd_value")
        return &q.OptDValue;
    if (stem == u"opte_value")
        return &q.OptEValue;
    if (stem == u"optf_value")
        return &q.OptFValue;
    if (stem == u"score")
        return &q.Score;
    if (stem == u"finalanswer")
        return &q.FinalAnswer;
    return nullptr;
}

// What a reply says, read the plain way: split at every "<br>", skip piece 0 and empty pieces,
// cut each piece at its first "=", lower-case A to Z in the key, strip spaces around the value.
struct PlainReading {
    std::vector<std::pair<QString, QString>> pieces; // key and value, in reply order
    bool malformed = false;                          // some piece had no "="

    std::optional<QString> value(const QString &key) const
    {
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
            if (it->first == key)
                return it->second;
        }
        return std::nullopt;
    }
};

PlainReading readPlainly(const QString &reply)
{
    PlainReading reading;
    const QStringList pieces = reply.split(QStringLiteral("<br>"));
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString &piece = pieces[i];
        if (piece.isEmpty())
            continue;
        const qsizetype equals = piece.indexOf(u'=');
        if (equals < 0) {
            reading.malformed = true;
            continue;
        }
        QString key = piece.left(equals);
        for (QChar &c : key) {
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() - u'A' + u'a');
        }
        QString value = piece.mid(equals + 1);
        while (value.startsWith(u' '))
            value.remove(0, 1);
        while (value.endsWith(u' '))
            value.chop(1);
        reading.pieces.emplace_back(key, value);
    }
    return reading;
}

// A prior state drawn from the input, so that every field a reply leaves alone must keep a value
// of its own (one in four stays empty, as after start-up).
AppStateRecord priorState(const QByteArray &input)
{
    // Made once: copies share the text, so a prior state costs no allocation per field.
    static const QStringList markers = [] {
        QStringList texts;
        for (int i = 0; i < 200; ++i)
            texts << QStringLiteral("prior ") + QString::number(i);
        return texts;
    }();
    std::minstd_rand random(qHash(input));
    int serial = 0;
    auto text = [&] { return random() % 4 == 0 ? QString() : markers.at(serial++); };
    AppStateRecord s;
    for (const auto &[name, field] : recordTexts)
        s.*field = text();
    for (SubQuestion &q : s.SubQuestions) {
        for (const auto &[name, field] : subQuestionTexts)
            q.*field = text();
    }
    s.CountdownTime = TimeValue(random() % 100);
    s.AudioSeconds = qint32(random() % 300);
    return s;
}

void fail(const QString &reply, const QString &what)
{
    std::fprintf(stderr, "ParseReply differs from the plain reading: %s\nreply: %s\n", qPrintable(what),
                 reply.toUtf8().toPercentEncoding(" <>=").constData());
    std::abort();
}

// Names what differs between the parsed and the expected record.
QString differences(const AppStateRecord &got, const AppStateRecord &want)
{
    QStringList names;
    for (const auto &[name, field] : recordTexts) {
        if (got.*field != want.*field)
            names << QStringLiteral("%1 is \"%2\", not \"%3\"").arg(name, got.*field, want.*field);
    }
    for (int k = 1; k <= 8; ++k) {
        for (const auto &[name, field] : subQuestionTexts) {
            if (got.subQuestion(k).*field != want.subQuestion(k).*field)
                names << QStringLiteral("record %1 %2 is \"%3\", not \"%4\"")
                             .arg(QString::number(k), name, got.subQuestion(k).*field,
                                  want.subQuestion(k).*field);
        }
    }
    return names.isEmpty() ? QStringLiteral("a field that is not text") : names.join(QStringLiteral("; "));
}

int g_reports = 0;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    SetFailureReporter([](const QString &) { ++g_reports; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString reply = BytesToText(input, QStringLiteral("UTF-8"));
    const AppStateRecord prior = priorState(input);

    const PlainReading reading = readPlainly(reply);
    AppStateRecord expected = prior;
    expected.Mp3Url.clear();
    expected.PicUrl.clear();
    expected.SubQuestions = {};
    for (const auto &[key, value] : reading.pieces) {
        if (QString *field = fieldOfKey(expected, key))
            *field = value;
    }

    AppState = prior;
    g_reports = 0;
    const ParseOutcome outcome = ParseReply(reply);

    if (!(AppState == expected))
        fail(reply, differences(AppState, expected));
    if (outcome.malformed != reading.malformed)
        fail(reply, QStringLiteral("malformed: %1").arg(outcome.malformed));
    // The parser tells its caller, never the student itself; the caller's report is one box.
    if (g_reports != 0)
        fail(reply, QStringLiteral("%1 failure reports from the parser").arg(g_reports));
    ReportParseOutcome(outcome);
    if (g_reports != (reading.malformed ? 1 : 0))
        fail(reply, QStringLiteral("%1 failure reports").arg(g_reports));

    // ReplyValue by the same rules, for a kept and a dropped key, a key that can never match (keys
    // are lower-cased), the empty key, and the first key the reply carries.
    QStringList keys{QStringLiteral("tid"), QStringLiteral("founderr"), QStringLiteral("TID"), QString()};
    if (!reading.pieces.empty())
        keys << reading.pieces.front().first;
    for (const QString &key : keys) {
        if (ReplyValue(reply, key) != reading.value(key))
            fail(reply, QStringLiteral("ReplyValue of \"%1\"").arg(key));
    }
    if (!(AppState == expected))
        fail(reply, QStringLiteral("ReplyValue changed AppState"));
    return 0;
}
