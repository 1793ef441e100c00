/*
 * Feeds server replies, written as key=value pieces separated by <br>, to the parser and checks
 * which fields of the global AppState change. Each row starts from a blank record and a reporter
 * that collects messages in a list. Rows name fields by text, and one lookup function turns these
 * names into references, used both to set the state before a parse and to check it after. Parsing
 * and reporting are separate steps: the outcome of the first is handed to the second, and the
 * tests check that nothing is reported in between. Single-key lookup and number reading are
 * covered as well, and the lookup must leave the record alone.
 */
#include "state/AppState.h"
#include "state/ParseReply.h"

#include <QTest>

using namespace PublicFunc;

using Fields = QList<QPair<QString, QString>>;

namespace {

// The fields the cases look at, by the names a reader of the reply format would use.
QString &field(const QString &name)
{
    // Returns a reference into the global record, so the same name can be assigned to before the
    // parse and read after it.
    AppStateRecord &s = AppState;
    if (name.startsWith(QLatin1String("sub"))) {
        // Takes names such as "sub8.FinalAnswer": the character at index 3 is the record's number,
        // 8, and the field's name starts at index 5, after the dot. Only one digit is read.
        SubQuestion &q = s.subQuestion(name.mid(3, 1).toInt());
        const QString f = name.mid(5);
        if (f == u"TNo")
            return q.TNo;
        if (f == u"TValueValue")
            return q.TValueValue;
        if (f == u"OptFValue")
            return q.OptFValue;
        if (f == u"Score")
            return q.Score;
        if (f == u"FinalAnswer")
            return q.FinalAnswer;
    }
    if (name == u"Tid")
        return s.Tid;
    if (name == u"NowVersion")
        return s.NowVersion;
    if (name == u"DomainUrl")
        return s.DomainUrl;
    if (name == u"Provider")
        return s.Provider;
    if (name == u"Ad1TargetUrl")
        return s.Ad1TargetUrl;
    if (name == u"Mp3Url")
        return s.Mp3Url;
    if (name == u"PicUrl")
        return s.PicUrl;
    if (name == u"CommentText")
        return s.CommentText;
    if (name == u"AllowUserLogin")
        return s.AllowUserLogin;
    if (name == u"UserUid")
        return s.UserUid;
    // Ends the run, so a misspelt name in a row cannot pass unnoticed. A sub-question field that
    // is not listed above ends up here too.
    qFatal("unknown field %s", qPrintable(name));
}

} // namespace

class tst_ParseReply : public QObject {
    Q_OBJECT

    QStringList m_reports;

private slots:
    void init()
    {
        // Runs before each row. The record is global, so without this the fields set by one row
        // would still be there in the next.
        AppState = {};
        m_reports.clear();
        SetFailureReporter([this](const QString &message) { m_reports << message; });
    }

    void storesKnownKeys_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<Fields>("before");
        QTest::addColumn<Fields>("after");

        // A value set beforehand tells "nothing was stored" from "an empty value was stored".
        const Fields oldTid{{"Tid", "old"}};
        QTest::newRow("no separator stores nothing") << "tid=5" << oldTid << Fields{{"Tid", "old"}};
        // The text before the first separator is piece 0 and is skipped even if it looks like a
        // pair. Hence the "x" at the start of most replies here.
        QTest::newRow("piece 0 is never read")
            << "tid=5<br>nowversion=1.0" << oldTid << Fields{{"Tid", "old"}, {"NowVersion", "1.0"}};
        QTest::newRow("keys in any case")
            << "x<br>NowVersion=1.0<br>TID=7" << Fields{} << Fields{{"NowVersion", "1.0"}, {"Tid", "7"}};
        // The upper-case tag is ordinary text, so everything after "tid=" becomes one value and
        // nowversion is never seen as a key.
        QTest::newRow("upper-case separator does not cut")
            << "x<br>tid=1<BR>nowversion=2" << Fields{}
            << Fields{{"Tid", "1<BR>nowversion=2"}, {"NowVersion", ""}};
        // Keys are compared without trimming: " tid", "\ttid", "\r\ntid" and "tid " are all
        // different from "tid". They still have an equals sign, so the reply is not malformed.
        QTest::newRow("key with space, tab or line break before it matches nothing")
            << "x<br> tid=5<br>\ttid=6<br>\r\ntid=7<br>tid =8" << oldTid << Fields{{"Tid", "old"}};
        QTest::newRow("only A-Z are lower-cased")
            << QStringLiteral("x<br>T\u0130D=5") << oldTid << Fields{{"Tid", "old"}};
        // Spaces go from both ends of a value, but a tab or a line break stays: "\tabc " is stored
        // as "\tabc".
        QTest::newRow("value loses spaces only")
            << "x<br>tid=  42  <br>provider=\tabc <br>commenttext=line\r\n"
            << Fields{} << Fields{{"Tid", "42"}, {"Provider", "\tabc"}, {"CommentText", "line\r\n"}};
        // The piece is cut at its first equals sign; the others belong to the value.
        QTest::newRow("value keeps later equals signs")
            << "x<br>ad1targeturl=http://a/?b=c=d" << Fields{} << Fields{{"Ad1TargetUrl", "http://a/?b=c=d"}};
        QTest::newRow("later piece of a repeated key wins")
            << "x<br>tid=1<br>tid=2" << Fields{} << Fields{{"Tid", "2"}};
        QTest::newRow("empty value empties the field")
            << "x<br>provider=" << Fields{{"Provider", "p"}} << Fields{{"Provider", ""}};
        QTest::newRow("empty pieces are skipped") << "x<br><br>tid=3<br>" << Fields{} << Fields{{"Tid", "3"}};
        QTest::newRow("domain can be replaced")
            << "x<br>domainurl=http://other" << Fields{{"DomainUrl", "http://base"}}
            << Fields{{"DomainUrl", "http://other"}};
        // The reply names none of these fields, yet the addresses and sub-questions are emptied,
        // so nothing of the previous question shows with the next. Provider is not among them and
        // keeps its value.
        QTest::newRow("every parse empties the media addresses and sub-questions")
            << "x<br>allowuserlogin=1"
            << Fields{{"Mp3Url", "a.mp3"},
                      {"PicUrl", "p.gif"},
                      {"sub1.TNo", "1"},
                      {"sub8.FinalAnswer", "B"},
                      {"Provider", "kept"}}
            << Fields{{"Mp3Url", ""},           {"PicUrl", ""},       {"sub1.TNo", ""},
                      {"sub8.FinalAnswer", ""}, {"Provider", "kept"}, {"AllowUserLogin", "1"}};
        QTest::newRow("records 4 to 8 are filled")
            << "x<br>t_no4=4<br>score8=2<br>finalanswer5=C<br>optf_value6=f" << Fields{}
            << Fields{{"sub4.TNo", "4"},
                      {"sub8.Score", "2"},
                      {"sub5.FinalAnswer", "C"},
                      {"sub6.OptFValue", "f"}};
        // The value 99 under t_no7 is ignored and 7 comes from qid7, while record 1 does take its
        // number from t_no1.
        QTest::newRow("record 7's number comes as qid7 only")
            << "x<br>t_no7=99<br>qid7=7<br>t_no1=1" << Fields{}
            << Fields{{"sub7.TNo", "7"}, {"sub1.TNo", "1"}};
        QTest::newRow("the account's number") << "x<br>allowuserlogin=1<br>useruid=9" << Fields{}
                                              << Fields{{"AllowUserLogin", "1"}, {"UserUid", "9"}};
        QTest::newRow("sub-question text")
            << "x<br>t_value_value3=Il ___ beau." << Fields{} << Fields{{"sub3.TValueValue", "Il ___ beau."}};
    }

    void storesKnownKeys()
    {
        QFETCH(QString, reply);
        QFETCH(Fields, before);
        QFETCH(Fields, after);
        for (const auto &[name, value] : before)
            field(name) = value;

        const ParseOutcome outcome = ParseReply(reply);

        // Only the fields named in the row are checked, so a row that means "unchanged" has to
        // list the old value.
        for (const auto &[name, value] : after)
            QCOMPARE(field(name), value);
        QVERIFY(!outcome.malformed);
        ReportParseOutcome(outcome);
        QVERIFY(m_reports.isEmpty());
    }

    void keysThatAreNotKeptChangeNothing_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::newRow("dropped keys") << "x<br>founderr=1<br>serverlive=1<br>tnolist=1,2";
        // An empty key with an equals sign is unknown, not malformed. The key tidx shows that a
        // match needs the whole key and not just its beginning.
        QTest::newRow("unknown and empty keys") << "x<br>whatever=1<br>=novalue<br>tidx=3";
        QTest::newRow("empty reply") << "";
    }

    void keysThatAreNotKeptChangeNothing()
    {
        QFETCH(QString, reply);
        AppState.Tid = QStringLiteral("12");
        AppState.UserScore = QStringLiteral("30");
        // The whole record is compared, so a change to a field that no row mentions would show
        // too. The fields that each parse empties are already empty here and do not disturb this.
        const AppStateRecord before = AppState;

        const ParseOutcome outcome = ParseReply(reply);

        QVERIFY(AppState == before);
        QVERIFY(!outcome.malformed);
    }

    void piecesWithoutEqualsAreReportedOnce_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("tidAfter");
        QTest::newRow("one bad piece") << "x<br>garbage<br>tid=3"
                                       << "3";
        // Three spaces are a piece without an equals sign and count as bad, whereas a piece of no
        // characters at all is skipped.
        QTest::newRow("spaces only is not empty") << "x<br>   <br>tid=4"
                                                  << "4";
        QTest::newRow("two bad pieces, one box, later pieces parsed") << "x<br>bad<br>tid=5<br>worse"
                                                                      << "5";
    }

    void piecesWithoutEqualsAreReportedOnce()
    {
        QFETCH(QString, reply);
        QFETCH(QString, tidAfter);
        const ParseOutcome outcome = ParseReply(reply);

        QCOMPARE(AppState.Tid, tidAfter);
        QVERIFY(outcome.malformed);
        // The parser tells its caller, which tells the student once it has what it needs.
        QVERIFY(m_reports.isEmpty());
        // Two bad pieces still give one message. It carries the Tid as it stands after the whole
        // reply: in the second row the bad piece comes before tid=4, and the message still says 4.
        ReportParseOutcome(outcome);
        QCOMPARE(m_reports.size(), 1);
        QCOMPARE(m_reports.first(), QStringLiteral("错误代码：5\r\n错误信息：无效的过程调用或参数资源信息：")
                                        + tidAfter + QStringLiteral("--"));
    }

    void aBadPieceStoresNothing()
    {
        AppState.Tid = QStringLiteral("1");
        // The last piece is the key alone. It marks the reply as malformed but does not empty the
        // 2 stored just before it.
        QVERIFY(ParseReply(QStringLiteral("x<br>tid=2<br>tid")).malformed);
        QCOMPARE(AppState.Tid, QStringLiteral("2"));
    }

    // A key the record does not keep (founderr) is read from the reply itself, by the same rules.
    void replyValue_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("carried");
        QTest::addColumn<QString>("value");
        QTest::newRow("carried, trimmed") << "x<br>founderr= 1 " << true << "1";
        QTest::newRow("any letter case") << "x<br>FoundErr=1" << true << "1";
        QTest::newRow("the last piece wins") << "x<br>founderr=1<br>founderr=0" << true << "0";
        // Present but empty differs from absent: this gives an empty string, the rows below give
        // no value at all.
        QTest::newRow("empty value") << "x<br>founderr=" << true << "";
        QTest::newRow("not carried") << "x<br>tid=3" << false << "";
        QTest::newRow("before the first separator") << "founderr=1<br>tid=3" << false << "";
        QTest::newRow("a longer key is another key") << "x<br>founderr2=1" << false << "";
    }

    void replyValue()
    {
        QFETCH(QString, reply);
        QFETCH(bool, carried);
        QFETCH(QString, value);
        // One reply contains tid=3. The 7 must survive, since the lookup reads the text and stores
        // nothing.
        AppState.Tid = QStringLiteral("7");
        const std::optional<QString> read = ReplyValue(reply, QStringLiteral("founderr"));
        QCOMPARE(read.has_value(), carried);
        if (carried)
            QCOMPARE(*read, value);
        QCOMPARE(AppState.Tid, QStringLiteral("7"));
        QVERIFY(m_reports.isEmpty());
    }

    void readNumber_data()
    {
        // The text, apart from spaces around it, has to be a number as a whole; otherwise the
        // result is 0. So "12a" gives 0 and not 12.
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("number");
        QTest::newRow("unset") << QString() << 0.0;
        QTest::newRow("empty") << "" << 0.0;
        QTest::newRow("digits") << "12" << 12.0;
        // Read as decimal, without treating the leading zero as a sign of another base.
        QTest::newRow("leading zero") << "0815" << 815.0;
        QTest::newRow("spaces around") << " 7 " << 7.0;
        QTest::newRow("decimal") << "1.5" << 1.5;
        QTest::newRow("negative") << "-3" << -3.0;
        QTest::newRow("words") << "abc" << 0.0;
        QTest::newRow("number then letters") << "12a" << 0.0;
        // Qt's own conversion accepts "inf" and "nan", so these two rows hold the function to
        // finite numbers.
        QTest::newRow("infinity is not a number") << "inf" << 0.0;
        QTest::newRow("nan is not a number") << "nan" << 0.0;
        // The point is the decimal sign; a comma gives 0, neither 1.5 nor 1.
        QTest::newRow("comma") << "1,5" << 0.0;
    }

    void readNumber()
    {
        QFETCH(QString, text);
        QFETCH(double, number);
        QCOMPARE(ReadNumber(text), number);
    }
};

QTEST_GUILESS_MAIN(tst_ParseReply)
#include "tst_parsereply.moc"
