#include "Protocol.h"

#include "Store.h"
#include "Stores.h"
#include "Texts.h"

#include <QDateTime>

#include <initializer_list>

namespace {

// Draws remembered for the requests about them: about 10 MB.
constexpr qsizetype MaxRememberedDraws = 200000;

// A value can never hold the piece separator; "<br/>" reads the same to a person.
QString safeValue(QString value)
{
    value.replace(QStringLiteral("<br>"), QStringLiteral("<br/>"));
    return value;
}

// A decimal number of at most nine digits, nothing else.
std::optional<qint64> number(const QString &text)
{
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return text.toLongLong();
}

std::optional<int> inRange(const QString &text, std::initializer_list<int> allowed)
{
    const std::optional<qint64> value = number(text);
    if (!value)
        return std::nullopt;
    for (int a : allowed) {
        if (*value == a)
            return a;
    }
    return std::nullopt;
}

// Digits only, at most `digits` of them.
std::optional<qint64> decimal(QByteArrayView text, int digits)
{
    if (text.isEmpty() || text.size() > digits)
        return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return text.toByteArray().toLongLong();
}

// A reported answer refused for good: the client keeps it and never sends it again.
Protocol::Reply notKept(const char *reason)
{
    Protocol::Reply reply;
    reply.add(QStringLiteral("writeanswer"), QStringLiteral("0"));
    reply.add(QStringLiteral("reason"), QLatin1String(reason));
    return reply;
}

} // namespace

QByteArray Protocol::Reply::text() const
{
    if (!prepared.isEmpty())
        return prepared;
    QByteArray body = "Pravolo";
    if (malformed)
        body += "<br>founderr=1";
    for (const auto &[key, value] : pieces)
        body += "<br>" + key.toUtf8() + '=' + safeValue(value).toUtf8();
    return body;
}

Protocol::Protocol(Stores &stores, const QList<BankQuestion> &questions, QString publicUrl)
    : m_stores(stores), m_publicUrl(std::move(publicUrl)), m_answers(stores)
{
    setQuestions(questions);
}

void Protocol::setQuestions(const QList<BankQuestion> &questions)
{
    auto built = std::make_shared<Questions>();
    for (const BankQuestion &q : questions) {
        built->byId.insert(q.id, q);
        Reply reply;
        addQuestion(reply, q);
        built->texts.insert(q.id, reply.text());
        built->providerKeys.insert(Texts::lookalikeKey(q.provider));
    }
    std::lock_guard lock(m_questionsMutex);
    m_questions = std::move(built);
}

std::shared_ptr<const Protocol::Questions> Protocol::questions() const
{
    std::lock_guard lock(m_questionsMutex);
    return m_questions;
}

bool Protocol::refreshBank()
{
    std::lock_guard refreshing(m_refreshMutex);
    Store &store = m_stores.local();
    // The generation before the questions: an import between the two reads is read again next time.
    const std::optional<qint64> generation = store.bank.generation();
    if (generation == m_generation && m_generation)
        return false;
    setQuestions(store.bank.questions());
    m_generation = generation;
    // The bank's own explanations may have changed with the questions.
    std::lock_guard lock(m_explanationsMutex);
    ++m_explanationWrites;
    m_explanations.clear();
    return true;
}

QSet<QString> Protocol::providerKeys() const { return questions()->providerKeys; }

std::optional<QByteArray> Protocol::storedMedia(const QString &path)
{
    return m_stores.local().bank.media(path);
}

std::optional<int> Protocol::parameterCount(const QString &name)
{
    static const QHash<QString, int> parameters = {
        {QStringLiteral("checkversion"), -1},    {QStringLiteral("getmainadconfig"), -1},
        {QStringLiteral("checkuserlogin"), 0},   {QStringLiteral("getuserconfig"), 0},
        {QStringLiteral("getadconfig"), 0},      {QStringLiteral("Gethistorytidlist"), 0},
        {QStringLiteral("GetRandTD"), 4},        {QStringLiteral("getopuserconfig"), 1},
        {QStringLiteral("getconfigcomment"), 1}, {QStringLiteral("GetTD"), 1},
        {QStringLiteral("writecomment"), 2},     {QStringLiteral("writeanswer"), 4},
        {QStringLiteral("Getanswerlist"), 1},
    };
    const auto known = parameters.constFind(name);
    return known == parameters.cend() ? std::nullopt : std::optional<int>(known.value());
}

Protocol::Reply Protocol::refused()
{
    Reply reply;
    reply.add(QStringLiteral("allowuserlogin"), QStringLiteral("0"));
    return reply;
}

Protocol::Reply Protocol::malformed(const QString &name)
{
    Reply reply;
    reply.malformed = true;
    if (name == u"checkuserlogin")
        reply.add(QStringLiteral("allowuserlogin"), QStringLiteral("0"));
    else if (name == u"writecomment" || name == u"writeanswer")
        reply.add(name, QStringLiteral("0"));
    return reply;
}

Protocol::Reply Protocol::answerPublic(const QString &name) const
{
    Reply reply;
    if (name == u"checkversion") {
        reply.add(QStringLiteral("nowversion"), QLatin1String(ClientVersion));
        reply.add(QStringLiteral("serverlive"), QStringLiteral("1"));
    } else if (name == u"getmainadconfig") {
        reply.add(QStringLiteral("admainimageurl"), m_publicUrl + QStringLiteral("/media/banners/main.gif"));
        reply.add(QStringLiteral("admaintargeturl"), m_publicUrl + QStringLiteral("/newspage/2/index.html"));
    } else {
        return malformed(name);
    }
    return reply;
}

namespace {

QString explanationPart(const ExplanationStore::Explanation &e)
{
    return QStringLiteral("【%1】{n}%2")
        .arg(Texts::withoutHeadingMarks(e.author), Texts::withoutHeadingMarks(e.text));
}

// iscomment tells whether the reader has written the question's explanation already: each
// student may add one, whoever else has.
QByteArray explanationText(const QStringList &parts, bool readersOwn)
{
    Protocol::Reply reply;
    reply.add(QStringLiteral("iscomment"), readersOwn ? QStringLiteral("1") : QStringLiteral("0"));
    reply.add(QStringLiteral("commenttext"), parts.join(QStringLiteral("{n}{n}")));
    return reply.text();
}

} // namespace

std::shared_ptr<const Protocol::Explanations> Protocol::explanations(qint64 question)
{
    // Another instance's writes are not seen here: on a shared database what was built stays good
    // only while the question's mark in the database is the one it was built under, read first.
    std::pair<qint64, qint64> mark{};
    if (m_stores.isShared())
        mark = m_stores.local().explanations.mark(question);
    quint64 writes = 0;
    {
        std::lock_guard lock(m_explanationsMutex);
        if (const auto cached = m_explanations.constFind(question);
            cached != m_explanations.cend() && cached.value()->mark == mark)
            return cached.value();
        writes = m_explanationWrites;
    }
    // Room is kept for the asking user's own, which may not be among the newest.
    constexpr qsizetype OneExplanationBytes = 4 * (Texts::MaxExplanationLength + Texts::MaxNameLength + 8);
    auto built = std::make_shared<Explanations>();
    qsizetype bytes = 0;
    for (const ExplanationStore::Explanation &e :
         m_stores.local().explanations.latest(question, MaxShownExplanations - 1)) {
        const QString part = explanationPart(e);
        const qsizetype size = part.toUtf8().size();
        if (!built->parts.isEmpty() && bytes + size > MaxExplanationBytes - OneExplanationBytes)
            break;
        bytes += size;
        built->parts << part;
        built->users << e.user;
    }
    built->text = explanationText(built->parts, false);
    built->textWithOwn = explanationText(built->parts, true);
    built->mark = mark;
    std::lock_guard lock(m_explanationsMutex);
    // Kept only if no explanation was written here meanwhile: it might be missing from what was read.
    if (writes == m_explanationWrites)
        m_explanations.insert(question, built);
    return built;
}

QByteArray Protocol::explanationReply(qint64 question, qint64 user)
{
    const std::shared_ptr<const Explanations> shown = explanations(question);
    if (shown->users.contains(user))
        return shown->textWithOwn;
    const std::optional<ExplanationStore::Explanation> own =
        m_stores.local().explanations.byUser(question, user);
    if (!own)
        return shown->text;
    // The user's own comes after the bank's, where the newest would be.
    QStringList parts = shown->parts;
    parts.insert(!shown->users.isEmpty() && shown->users.first() == 0 ? 1 : 0, explanationPart(*own));
    return explanationText(parts, true);
}

void Protocol::addConfig(Reply &reply, qint64 user)
{
    const AccountStore::UserConfig config = m_stores.local().accounts.userConfig(user);
    reply.add(QStringLiteral("userscore"), QString::number(config.score));
    for (int type = 1; type <= 3; ++type)
        reply.add(QStringLiteral("part%1allownum").arg(type), QString::number(config.remaining[type - 1]));
}

void Protocol::addWholeDraw(Reply &reply, qint64 drawn, qint64 user)
{
    std::shared_ptr<const Questions> bank = questions();
    // Drawn from the store but not yet read here: an import came since the last look.
    if (!bank->byId.contains(drawn) && refreshBank())
        bank = questions();
    const auto question = bank->texts.constFind(drawn);
    if (question == bank->texts.cend())
        return; // the tid alone: the client asks for the question as it would of any service
    Reply counts;
    addConfig(counts, user);
    // Each part is a reply of its own; the leading "Pravolo" of all but the first goes.
    const auto rest = [](const QByteArray &whole) { return whole.mid(qsizetype(sizeof "Pravolo") - 1); };
    reply.prepared =
        reply.text() + rest(question.value()) + rest(explanationReply(drawn, user)) + rest(counts.text());
}

void Protocol::addQuestion(Reply &reply, const BankQuestion &q) const
{
    reply.add(QStringLiteral("tid"), QString::number(q.id));
    reply.add(QStringLiteral("picurl"),
              q.picture.isEmpty() ? QString() : QStringLiteral("media/") + q.picture);
    reply.add(QStringLiteral("mp3url"), q.audio.isEmpty() ? QString() : QStringLiteral("media/") + q.audio);
    reply.add(QStringLiteral("provider"), q.provider);
    reply.add(QStringLiteral("freeflag"), q.free ? QStringLiteral("1") : QStringLiteral("0"));
    reply.add(QStringLiteral("tcountnum"), QString::number(q.subQuestions.size()));
    for (int k = 1; k <= q.subQuestions.size(); ++k) {
        const BankSubQuestion &s = q.subQuestions.at(k - 1);
        const QString n = QString::number(k);
        reply.add(k == 7 ? QStringLiteral("qid7") : QStringLiteral("t_no") + n, n);
        reply.add(QStringLiteral("t_title_value") + n, s.title);
        reply.add(QStringLiteral("t_value_value") + n, s.text);
        reply.add(QStringLiteral("opta_value") + n, s.options[0]);
        reply.add(QStringLiteral("optb_value") + n, s.options[1]);
        reply.add(QStringLiteral("optc_value") + n, s.options[2]);
        reply.add(QStringLiteral("optd_value") + n, s.options[3]);
        reply.add(QStringLiteral("score") + n, QString::number(s.score));
        reply.add(QStringLiteral("finalanswer") + n, s.answer);
    }
}

std::optional<AnswerStore::Given> Protocol::given(const QByteArray &fields)
{
    std::optional<qint64> at, type, level, review, score, older;
    for (const QByteArray &piece : fields.split(';')) {
        const QByteArrayView field = QByteArrayView(piece).trimmed();
        const qsizetype equals = field.indexOf('=');
        if (equals < 0)
            return std::nullopt;
        const QByteArrayView key = field.first(equals), value = field.sliced(equals + 1);
        const std::pair<const char *, std::optional<qint64> *> known[] = {
            {"at", &at},         {"type", &type},   {"level", &level},
            {"review", &review}, {"score", &score}, {"older", &older}};
        for (const auto &[name, slot] : known) {
            if (key != name)
                continue;
            if (*slot)
                return std::nullopt; // twice: which one is meant?
            *slot = decimal(value, key == "at" ? 15 : 9);
            if (!*slot)
                return std::nullopt;
        }
    }
    const auto in = [](const std::optional<qint64> &v, qint64 low, qint64 high) {
        return v && *v >= low && *v <= high;
    };
    // A type or level of 0: the client did not know it (a question shown again from its history);
    // the bank's is taken.
    if (!at || !score || !in(type, 0, 3) || !in(level, 0, 3) || !in(review, 0, 1) || !in(older, 0, 1))
        return std::nullopt;
    return AnswerStore::Given{*at, int(*type), int(*level), *review == 1, *score, *older == 1};
}

void Protocol::answer(const QString &name, const QStringList &parameters, qint64 user,
                      const QByteArray &requestId, bool wholeDraw, Answered done, const QByteArray &answerFields)
{
    std::optional<AnswerStore::Report> report;
    Reply reply;
    if (name == u"writeanswer") {
        if (const std::int64_t wait = m_reportRate.admit(user); wait > 0) {
            reply.retryAfter = wait;
            done([&] { return reply; });
            return;
        }
    }
    try {
        reply = answerNow(name, parameters, user, requestId, wholeDraw, answerFields, &report);
    } catch (const StoreError &fault) {
        done([&]() -> Reply { throw fault; });
        return;
    }
    if (!report) {
        done([&] { return reply; });
        return;
    }
    m_answers.write(*report, [reply, done = std::move(done)](const std::optional<StoreError> &fault,
                                                             AnswerStore::Kept kept) {
        done([&] {
            if (fault)
                throw *fault;
            return kept == AnswerStore::Kept::Refused ? notKept("not this account's") : reply;
        });
    });
}

Protocol::Reply Protocol::answerList(const QString &cursorText, qint64 user)
{
    // A cursor is a seq the service gave, which never passes 2^53 (where a double stops counting).
    const std::optional<qint64> cursor = decimal(cursorText.toLatin1(), 16);
    if (!cursor || *cursor > (qint64(1) << 53))
        return malformed(QStringLiteral("Getanswerlist"));
    QList<AnswerStore::Logged> page = m_stores.local().answers.logAfter(user, *cursor, AnswerPage + 1);
    const bool more = page.size() > AnswerPage;
    if (more)
        page.removeLast();
    Reply reply;
    reply.add(QStringLiteral("answercount"), QString::number(page.size()));
    reply.add(QStringLiteral("nextcursor"), QString::number(page.isEmpty() ? *cursor : page.last().seq));
    reply.add(QStringLiteral("more"), more ? QStringLiteral("1") : QStringLiteral("0"));
    for (qsizetype i = 0; i < page.size(); ++i) {
        const AnswerStore::Logged &a = page.at(i);
        const QString n = QString::number(i + 1);
        reply.add(QStringLiteral("aid") + n, QString::fromLatin1(a.id));
        reply.add(QStringLiteral("tid") + n, QString::number(a.question));
        reply.add(QStringLiteral("no") + n, QString::number(a.subQuestion));
        reply.add(QStringLiteral("letter") + n, QString(a.letter));
        reply.add(QStringLiteral("right") + n, a.right ? QStringLiteral("1") : QStringLiteral("0"));
        reply.add(QStringLiteral("at") + n, QString::number(a.at));
        reply.add(QStringLiteral("score") + n, QString::number(a.score));
        reply.add(QStringLiteral("type") + n, QString::number(a.type));
        reply.add(QStringLiteral("level") + n, QString::number(a.level));
        reply.add(QStringLiteral("review") + n, a.review ? QStringLiteral("1") : QStringLiteral("0"));
    }
    return reply;
}

Protocol::Reply Protocol::answerNow(const QString &name, const QStringList &parameters, qint64 user,
                                    const QByteArray &requestId, bool wholeDraw, const QByteArray &answerFields,
                                    std::optional<AnswerStore::Report> *report)
{
    Reply reply;
    Store &store = m_stores.local();
    if (name == u"checkuserlogin") {
        try {
            store.accounts.noteSignIn(user);
        } catch (const StoreError &) {
            // Only the teacher's list of last sign-ins misses it: the sign-in stands.
        }
        reply.add(QStringLiteral("allowuserlogin"), QStringLiteral("1"));
        reply.add(QStringLiteral("useruid"), QString::number(user));
    } else if (name == u"getuserconfig") {
        addConfig(reply, user);
    } else if (name == u"getadconfig") {
        reply.add(QStringLiteral("ad1imageurl"), m_publicUrl + QStringLiteral("/media/banners/small.gif"));
        reply.add(QStringLiteral("ad1targeturl"), m_publicUrl + QStringLiteral("/newspage/3/index.html"));
        reply.add(QStringLiteral("ad2imageurl"), m_publicUrl + QStringLiteral("/media/banners/wide.gif"));
        reply.add(QStringLiteral("ad2targeturl"), m_publicUrl + QStringLiteral("/newspage/2/index.html"));
    } else if (name == u"Gethistorytidlist") {
        QStringList ids, types;
        for (const DrawStore::HistoryEntry &entry : store.draws.history(user)) {
            ids << QString::number(entry.questionId);
            types << QString::number(entry.type);
        }
        reply.add(QStringLiteral("nottidlist"), ids.join(u','));
        reply.add(QStringLiteral("nottidtypelist"), types.join(u','));
    } else if (name == u"GetRandTD") {
        const std::optional<int> level = inRange(parameters.at(0), {1, 2, 3});
        const std::optional<int> type = inRange(parameters.at(1), {1, 2, 3});
        const std::optional<int> kaoyan = inRange(parameters.at(2), {0, 1});
        const std::optional<int> bank = inRange(parameters.at(3), {0, 1, 3});
        if (!level || !type || !kaoyan || !bank)
            return malformed(name);
        const qint64 drawn = store.draws.draw(user, *level, *type, *kaoyan == 1, *bank, requestId);
        if (drawn > 0)
            rememberDrawn(user, drawn);
        reply.add(QStringLiteral("tid"), QString::number(drawn));
        if (wholeDraw && drawn > 0)
            addWholeDraw(reply, drawn, user);
    } else if (name == u"getopuserconfig") {
        const std::optional<int> type = inRange(parameters.at(0), {1, 2, 3});
        if (!type)
            return malformed(name);
        store.draws.confirm(user, *type);
        addConfig(reply, user);
    } else if (name == u"Getanswerlist") {
        return answerList(parameters.at(0), user);
    } else {
        // The requests about one question the user has drawn. A reported answer that names none
        // is refused for good, in a reply the client reads as that (a 400 tells it the service
        // does not know the request).
        const auto refuse = [&](const char *reason) {
            return name == u"writeanswer" ? notKept(reason) : malformed(name);
        };
        const std::optional<qint64> id = number(parameters.at(0));
        if (!id || !hasDrawn(store, user, *id))
            return refuse("no such question");
        std::shared_ptr<const Questions> bank = questions();
        // Drawn from the store but not yet read here: an import came since the last look.
        if (!bank->byId.contains(*id) && refreshBank())
            bank = questions();
        if (!bank->byId.contains(*id)) {
            if (name == u"writeanswer")
                return refuse("no such question");
            Reply reply = malformed(name);
            // One of a bank its teacher deleted: the student who drew it is told so, where a
            // client that knows only founderr says what it says of any question it cannot have.
            if ((name == u"GetTD" || name == u"getconfigcomment") && store.bank.isDeleted(*id))
                reply.add(QStringLiteral("deleted"), QStringLiteral("1"));
            return reply;
        }
        if (name == u"getconfigcomment") {
            reply.prepared = explanationReply(*id, user);
        } else if (name == u"GetTD") {
            reply.prepared = bank->texts.value(*id);
        } else if (name == u"writeanswer") {
            // Sub-question, letter, and the client's verdict, which is not taken on trust: the
            // bank's answer decides what the teachers see.
            const BankQuestion &question = *bank->byId.constFind(*id); // there: looked for above
            const std::optional<int> no = inRange(parameters.at(1), {1, 2, 3});
            const QString &letter = parameters.at(2);
            if (!no || *no > question.subQuestions.size())
                return notKept("no such sub-question");
            if (!inRange(parameters.at(3), {0, 1}) || letter.size() != 1 || letter < u"A" || letter > u"D")
                return notKept("no such option");
            const BankSubQuestion &sub = question.subQuestions.at(*no - 1);
            const int option = letter.at(0).unicode() - u'A';
            if (sub.options[option].isEmpty()) // a spare button is no answer
                return notKept("no such option");
            const bool right = sub.answer.compare(letter, Qt::CaseInsensitive) == 0;
            std::optional<AnswerStore::Given> given;
            if (!answerFields.isNull()) {
                given = Protocol::given(answerFields);
                // The log keeps each answer once by its id: one without is no answer of the log.
                if (!given || requestId.isEmpty())
                    return notKept("bad answer fields");
                if (given->at > QDateTime::currentMSecsSinceEpoch() + MaxAheadMs)
                    return notKept("given in the future");
                if (given->type == 0)
                    given->type = question.type;
                if (given->level == 0)
                    given->level = question.level;
            }
            *report = AnswerStore::Report{user, *id, *no, letter.at(0), right, requestId, given};
            reply.add(QStringLiteral("writeanswer"), QStringLiteral("1"));
        } else { // writecomment
            const QString &text = parameters.at(1);
            const bool saved = Texts::isExplanation(text) && store.explanations.add(user, *id, text);
            if (saved) {
                std::lock_guard lock(m_explanationsMutex);
                ++m_explanationWrites;
                m_explanations.remove(*id);
            }
            reply.add(QStringLiteral("writecomment"), saved ? QStringLiteral("1") : QStringLiteral("0"));
        }
    }
    return reply;
}

bool Protocol::hasDrawn(Store &store, qint64 user, qint64 question)
{
    {
        std::lock_guard lock(m_drawnMutex);
        if (m_drawn.contains({user, question}))
            return true;
    }
    if (!store.draws.hasDrawn(user, question))
        return false;
    rememberDrawn(user, question);
    return true;
}

void Protocol::rememberDrawn(qint64 user, qint64 question)
{
    std::lock_guard lock(m_drawnMutex);
    if (m_drawn.size() >= MaxRememberedDraws)
        m_drawn.clear(); // the store has them all still
    m_drawn.insert({user, question});
}

bool Protocol::storeReachable()
{
    // A connection that the database dropped (a restart) fails once, then is opened anew: only a
    // second failure says the database cannot be reached.
    for (int tries = 0; tries < 2; ++tries) {
        try {
            m_stores.local().database.ping();
            return true;
        } catch (const StoreError &) {
        }
    }
    return false;
}
