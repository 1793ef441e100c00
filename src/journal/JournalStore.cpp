/*
 * Keeps one student's answers, their review schedule and the sync cursor in an SQLite file. Work
 * on the data goes through attempt(), which opens the file when needed and, once run() has marked
 * it damaged, moves it aside and repeats the operation on a new one. Recording an answer stores
 * its row and moves its review on in one transaction; merging answers from the service rebuilds
 * the whole schedule from history. The reason for a failure stays in m_failure. A store must be
 * used on the thread that opened its connection.
 */
#include "JournalStore.h"

#include "Review.h"

#include <QAtomicInt>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

#include <algorithm>
#include <array>
#include <filesystem>

namespace Progress {
namespace {

// SQLite's result codes for a file that is not a database, or one whose pages are damaged.
const QString NotADatabase = QStringLiteral("26");
// Both codes are held as text because QSqlError::nativeErrorCode() gives a string, and run()
// compares the two as they are.
const QString Corrupt = QStringLiteral("11");

// A writer that waits longer than this for another program's lock gives up its row: the row
// waits on the journal's own thread, never on practice, but rows behind it wait too.
constexpr int BusyTimeoutMs = 1000;

// An answer's own id: 128 random bits as 32 hex digits, as the draws' request ids are made.
QByteArray newAnswerId()
{
    // Sixteen bytes from the system's generator become 32 hex digits. Ids made on different
    // computers must not coincide, since the unique index on aid takes equal ids for the same
    // answer.
    std::array<quint32, 4> bits{};
    QRandomGenerator::system()->generate(bits.begin(), bits.end());
    return QByteArray(reinterpret_cast<const char *>(bits.data()), sizeof bits).toHex();
}

// ISO text, yyyy-MM-dd, sorts in the same order as the days themselves. The queries depend on it:
// they compare and sort days, and take the later of two, as plain strings.
QString dayText(const QDate &day) { return day.toString(Qt::ISODate); }

// A field of a CSV line; every field this journal writes is a number or a text of its own, but a
// comma or a quote must never split one.
QString csvField(const QString &text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    // A quote inside the field is doubled before the whole is wrapped in quotes: a"b becomes
    // "a""b", which a CSV reader turns back into a"b.
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// Reads by position, in the order of AnswerColumns, so a column added or moved there must be
// changed here too. The query has to stand on a row already.
Answer answerOf(const QSqlQuery &query)
{
    Answer answer;
    answer.id = query.value(0).toLongLong();
    answer.time = QDateTime::fromMSecsSinceEpoch(query.value(1).toLongLong());
    answer.question = query.value(2).toLongLong();
    answer.type = query.value(3).toInt();
    answer.level = query.value(4).toInt();
    answer.subQuestion = query.value(5).toInt();
    const QString chosen = query.value(6).toString();
    answer.chosen = chosen.isEmpty() ? QChar() : chosen.at(0);
    answer.right = query.value(7).toBool();
    answer.points = query.value(8).toDouble();
    answer.first = query.value(9).toBool();
    answer.aid = query.value(10).toByteArray();
    // Bounded before the cast, so that a stored number outside 0 to 2 still becomes one of the
    // three states: 5 reads as Refused, -1 as Waiting.
    answer.delivery = Delivery(qBound(0, query.value(11).toInt(), 2));
    answer.older = query.value(12).toBool();
    answer.review = query.value(13).toBool();
    return answer;
}

// Why the journal cannot be written, in the student's words, from SQLite's result code.
QString reasonOf(const QSqlError &error)
{
    // The low byte is SQLite's primary code, and extended codes add detail above it. 522, for
    // instance, is 2 times 256 plus 10, and the mask leaves 10, the disk error. A code that is no
    // number gives 0 and so the driver's own text.
    switch (error.nativeErrorCode().toInt() & 0xff) {
    case 13: // SQLITE_FULL
        return QStringLiteral("磁盘已满");
    case 8: // SQLITE_READONLY
        return QStringLiteral("文件是只读的");
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        return QStringLiteral("文件被另一个程序占用");
    case 3: // SQLITE_PERM
        return QStringLiteral("没有写入的权限");
    case 14: // SQLITE_CANTOPEN: the file or its log cannot be made or opened
        return QStringLiteral("文件无法打开或创建");
    case 10: // SQLITE_IOERR
        return QStringLiteral("读写磁盘时出错");
    default:
        return error.text();
    }
}

// answerOf() reads these by index, from id at 0 to review at 13.
const QString AnswerColumns = QStringLiteral(
    "id, time, question, type, level, sub, chosen, correct, points, first, aid, delivery, older, "
    "review");

// Nine columns, matched one for one by reviewValues() and by the nine placeholders of each INSERT
// that names them.
const QString ReviewColumns =
    QStringLiteral("question, sub, due, last, stability, difficulty, reviews, lapses, again");

// Gives the values in the order of ReviewColumns. An invalid `again` is stored as 0, because the
// column cannot be null; schedule() reads 0 back as an invalid time, and reviews() finds the
// waiting ones by again > 0.
QVariantList reviewValues(qint64 question, int sub, const ReviewState &state)
{
    return {QVariant(question),
            QVariant(sub),
            QVariant(dayText(state.due)),
            QVariant(dayText(state.last)),
            QVariant(state.stability),
            QVariant(state.difficulty),
            QVariant(state.reviews),
            QVariant(state.lapses),
            QVariant(state.again.isValid() ? state.again.toMSecsSinceEpoch() : qint64(0))};
}

} // namespace

JournalStore::JournalStore(const QString &path) : m_path(path)
{
    // Qt keeps its connections by name for the whole program, and adding a name a second time
    // replaces the first connection. The counter gives each store a name of its own, so that
    // several can be open at once.
    static QAtomicInt journals;
    m_connection = QStringLiteral("journal-%1").arg(journals.fetchAndAddRelaxed(1));
    // The result is not needed: if this fails, m_open stays false and attempt() opens the file
    // again at the next operation.
    open();
}

JournalStore::~JournalStore() { close(); }

// The same service and account must always give the same name: a change to the hashed text or to
// the length kept would leave existing journals unfound. The 32 hex digits are the first half of
// the 64 that SHA-256 gives.
QString JournalStore::pathFor(const QString &service, const QString &account)
{
    // The line break keeps the two parts apart. Without it, service ab with account c would hash
    // the same as service a with account bc.
    const QByteArray owner = service.toUtf8() + '\n' + account.toUtf8();
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(owner, QCryptographicHash::Sha256).toHex().left(32));
    // The local (not roaming) data folder: on Windows a roaming profile would carry the journal
    // between machines of a school; on Linux both are ~/.local/share/Pravolo.
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
           + QStringLiteral("/journals/") + name + QStringLiteral(".sqlite");
}

QString JournalStore::accountOf(const QString &userUid, const QString &typedName)
{
    // Never taken for a typed name: a name is typed on one line.
    return userUid.isEmpty() ? typedName : QStringLiteral("useruid\n") + userUid;
}

// Brings the answers kept under a former name into the account's journal. With no journal there
// yet, the file is moved as it is. With both present, their answers are sorted by time and
// recorded into a third file, which then takes the place of the account's. The former file is
// removed last, so a join that fails leaves it for a later try.
void JournalStore::carryOver(const QString &from, const QString &to)
{
    if (from == to || !QFileInfo::exists(from))
        return;
    // SQLite finds these two by the database's name, so any left behind would lie beside whatever
    // file next takes that name. Removing one that does not exist only returns false.
    const auto removeLogs = [](const QString &path) {
        for (const char *log : {"-wal", "-shm"})
            QFile::remove(path + QLatin1String(log));
    };
    if (!QFileInfo::exists(to)) {
        // With its write-ahead log, which may hold the last answers (SQLite finds it by name).
        if (QDir().mkpath(QFileInfo(to).absolutePath()) && QFile::rename(from, to)) {
            if (QFileInfo::exists(from + QStringLiteral("-wal"))
                && !QFile::rename(from + QStringLiteral("-wal"), to + QStringLiteral("-wal")))
                qWarning("Pravolo: the log of the journal of answers %s could not be moved",
                         qPrintable(QDir::toNativeSeparators(from)));
            // The shared-memory file is not moved along, because SQLite builds it again from the
            // log.
            removeLogs(from);
        } else {
            qWarning("Pravolo: the journal of answers %s could not be moved to %s",
                     qPrintable(QDir::toNativeSeparators(from)), qPrintable(QDir::toNativeSeparators(to)));
        }
        return;
    }
    // Both: one journal of the two, in the order the answers were given, so that the first
    // answer to a sub-question is the one that counts. Made aside, it replaces the account's
    // only once it is whole.
    std::optional<QList<Answer>> earlier, later;
    {
        // Each store lives in a block of its own, so that its connection is closed before its file
        // is replaced or removed below. Opening also brings an older file up to the present
        // format, which gives its answers the ids that the joined journal keeps.
        JournalStore old(from);
        earlier = old.answers();
    }
    {
        JournalStore current(to);
        later = current.answers();
    }
    // A list that could not be read must stop the join here: going on would remove the former file
    // without its answers having been copied.
    if (!earlier || !later)
        return;
    QList<Answer> all = *earlier + *later;
    // Answers with equal times keep their places: those of the former name come first, and within
    // one file the order of ids holds.
    std::stable_sort(all.begin(), all.end(),
                     [](const Answer &a, const Answer &b) { return a.time < b.time; });
    const QString joining = to + QStringLiteral(".joining");
    // An interrupted join may have left its file behind, and its answers would be mixed with
    // these.
    QFile::remove(joining);
    removeLogs(joining);
    bool whole = true;
    {
        // record() works out `first` anew from the order of insertion, which is why the sorting
        // comes before. Ids and delivery states are carried along, so an answer already sent is
        // not put back among the waiting ones. After one failure the && skips the remaining
        // answers.
        JournalStore joined(joining);
        for (const Answer &answer : all)
            whole = whole && joined.record(answer).has_value();
    }
    // Stays clear unless the rename reports an error. The standard library's rename is used here
    // because QFile::rename() refuses a target that exists.
    std::error_code error;
    if (whole) {
        // The log of the file being replaced must not end up beside the joined one, where its name
        // would make it look like that file's own.
        removeLogs(to);
        // Replaces the file in one step.
        std::filesystem::rename(joining.toStdU16String(), to.toStdU16String(), error);
    }
    if (!whole || error) {
        qWarning("Pravolo: the journal of answers %s could not be joined to %s",
                 qPrintable(QDir::toNativeSeparators(from)), qPrintable(QDir::toNativeSeparators(to)));
        QFile::remove(joining);
        removeLogs(joining);
        return;
    }
    QFile::remove(from);
    removeLogs(from);
}

// Compares SQLite's number with the one seen at the last call and remembers the new one, so a
// change is told once. The first call on a store has no earlier reading to compare with and serves
// to set the starting point.
bool JournalStore::changedElsewhere()
{
    return attempt<bool>([&] {
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        // Changes by other connections alone move it, not this one's own writes.
        if (!query.exec(QStringLiteral("PRAGMA data_version")) || !query.next())
            return false;
        const qint64 version = query.value(0).toLongLong();
        const bool changed = version != m_dataVersion;
        m_dataVersion = version;
        return changed;
    });
}

// Opens the file and brings its tables to the present format; m_open turns true only when every
// step has worked. The steps call run() directly, since attempt() would call open() again while
// m_open is still false. They can be repeated after a failure: tables and indexes are made only
// where absent, and the format steps look at user_version first.
bool JournalStore::open()
{
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) {
        failed(QStringLiteral("open"), QStringLiteral("its folder cannot be made"),
               QStringLiteral("无法创建它的文件夹"));
        return false;
    }
    {
        // This handle must be gone before removeDatabase(), which expects a connection that
        // nothing uses any more. Hence the block around it, and the emptied db on the way out
        // after a failure.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(m_path);
        // Must be set before db.open() to take effect. A statement that meets another connection's
        // lock then waits up to a second before it fails.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
        if (!db.open()) {
            failed(QStringLiteral("open"), db.lastError().text(), reasonOf(db.lastError()));
            db = {};
            QSqlDatabase::removeDatabase(m_connection);
            return false;
        }
    }
    // Each row is appended to the write-ahead log without waiting for the disk to flush it: a
    // crash of the machine may lose the last answers, never the journal.
    const bool ready =
        run(QStringLiteral("PRAGMA journal_mode=WAL"), "open")
        && run(QStringLiteral("PRAGMA synchronous=NORMAL"), "open")
        && run(QStringLiteral(
                   "CREATE TABLE IF NOT EXISTS answers (id INTEGER PRIMARY KEY, time INTEGER NOT NULL, "
                   "day TEXT NOT NULL, question INTEGER NOT NULL, type INTEGER NOT NULL, "
                   "level INTEGER NOT NULL, sub INTEGER NOT NULL, chosen TEXT NOT NULL, "
                   "correct INTEGER NOT NULL, points REAL NOT NULL, first INTEGER NOT NULL, aid TEXT, "
                   "delivery INTEGER NOT NULL DEFAULT 0, older INTEGER NOT NULL DEFAULT 0, "
                   "review INTEGER NOT NULL DEFAULT 0, retry INTEGER NOT NULL DEFAULT 0)"),
               "open")
        && run(QStringLiteral("CREATE INDEX IF NOT EXISTS answers_question ON answers (question, sub)"),
               "open")
        && run(QStringLiteral("CREATE INDEX IF NOT EXISTS answers_day ON answers (day)"), "open")
        // The window's figures read these alone, however long the journal grows.
        && run(QStringLiteral("CREATE INDEX IF NOT EXISTS answers_first ON answers (type, level, correct) "
                              "WHERE first"),
               "open")
        && run(QStringLiteral(
                   "CREATE INDEX IF NOT EXISTS answers_wrong ON answers (time) WHERE first AND NOT correct"),
               "open")
        && run(QStringLiteral("CREATE TABLE IF NOT EXISTS reviews (question INTEGER NOT NULL, "
                              "sub INTEGER NOT NULL, due TEXT NOT NULL, last TEXT NOT NULL, "
                              "stability REAL NOT NULL, difficulty REAL NOT NULL, reviews INTEGER NOT NULL, "
                              "lapses INTEGER NOT NULL, again INTEGER NOT NULL DEFAULT 0, "
                              "PRIMARY KEY (question, sub))"),
               "open")
        && run(QStringLiteral("CREATE INDEX IF NOT EXISTS reviews_due ON reviews (due)"), "open")
        && run(
            QStringLiteral("CREATE TABLE IF NOT EXISTS sync (key TEXT PRIMARY KEY, value INTEGER NOT NULL)"),
            "open")
        && scheduleFromHistory() && addReturns() && addOutbox();
    if (ready) {
        m_open = true;
        return true;
    }
    // Not open until its tables are made: the next operation sets it up again, once whatever
    // stood in the way (another program's lock, a full disk) is gone.
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
    if (m_corrupt)
        startAnew();
    // startAnew() may have opened a new file through a nested call of open(), so the result is
    // m_open and not simply false.
    return m_open;
}

// The journal's format: 1 once its answers have their review schedule; 2 once a review answered
// wrong can wait to come back the same day.
constexpr int ScheduledVersion = 1;
// The number is the file's user_version, and each step raises it by one. A new file goes through
// 0, 1, 2 and 3 within one open(); a file at 1 skips the schedule and gets the last two steps. A
// file with a higher number passes all the checks unchanged.
constexpr int ReturnsVersion = 2;
// 3 once every answer has an id of its own and a state of delivery to the service.
constexpr int OutboxVersion = 3;

// Gives each answer an id and a delivery state. Everything happens in one transaction, the new
// user_version included, so the file is either wholly at 3 or as it was, and a failed attempt is
// repeated in full at the next open().
bool JournalStore::addOutbox()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery version(db);
    version.prepare(QStringLiteral("PRAGMA user_version"));
    if (!run(version, "open") || !version.next())
        return false;
    if (version.value(0).toInt() >= OutboxVersion)
        return true;
    // Ends the read of the version, so that no statement is still open when the write transaction
    // begins.
    version.finish();
    if (!run(QStringLiteral("BEGIN IMMEDIATE"), "giving the answers ids"))
        return false;
    bool ok = true;
    for (const char *column :
         {"aid TEXT", "delivery INTEGER NOT NULL DEFAULT 0", "older INTEGER NOT NULL DEFAULT 0",
          "review INTEGER NOT NULL DEFAULT 0", "retry INTEGER NOT NULL DEFAULT 0"}) {
        // The name is the first word of the definition: "aid TEXT" gives aid. SQLite has no ADD
        // COLUMN IF NOT EXISTS, so each column is looked up first; a table that open() has just
        // made has all five.
        const QString name = QString::fromLatin1(column).section(u' ', 0, 0);
        QSqlQuery has(db);
        has.prepare(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('answers') WHERE name = ?"));
        has.addBindValue(name);
        ok = ok && run(has, "giving the answers ids") && has.next();
        const bool present = ok && has.value(0).toInt() > 0;
        has.finish();
        ok = ok
             && (present
                 || run(QStringLiteral("ALTER TABLE answers ADD COLUMN ") + QLatin1String(column),
                        "giving the answers ids"));
    }
    // The answers of an earlier version had no id: each gets one now, and goes to the service
    // once, marked as older than the service's log.
    QList<qint64> without;
    if (ok) {
        // The row ids are collected before the first UPDATE, because the updates change the very
        // column by which this query selects.
        QSqlQuery ids(db);
        ids.setForwardOnly(true);
        ids.prepare(QStringLiteral("SELECT id FROM answers WHERE aid IS NULL ORDER BY id"));
        ok = run(ids, "giving the answers ids");
        while (ok && ids.next())
            without << ids.value(0).toLongLong();
    }
    for (const qint64 id : without) {
        if (!ok)
            break;
        QSqlQuery give(db);
        give.prepare(QStringLiteral("UPDATE answers SET aid = ?, older = 1, delivery = 0 WHERE id = ?"));
        give.addBindValue(QString::fromLatin1(newAnswerId()));
        give.addBindValue(id);
        ok = run(give, "giving the answers ids");
    }
    // These two indexes cannot stand with the others in open(), where an older table has no aid or
    // delivery column yet. The unique one lets merge() recognise an answer that is already kept;
    // the partial one serves the queries for answers still to be sent.
    ok = ok
         && run(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS answers_aid ON answers (aid)"),
                "giving the answers ids")
         && run(
             QStringLiteral("CREATE INDEX IF NOT EXISTS answers_waiting ON answers (id) WHERE delivery = 0"),
             "giving the answers ids")
         && run(QStringLiteral("PRAGMA user_version = %1").arg(OutboxVersion), "giving the answers ids")
         && run(QStringLiteral("COMMIT"), "giving the answers ids");
    // Takes back the added columns as well, since ALTER TABLE is part of the transaction in
    // SQLite.
    if (!ok)
        run(QStringLiteral("ROLLBACK"), "giving the answers ids");
    return ok;
}

// Works without a transaction, because it can be resumed: if the column was added but the number
// was not set, the next open() finds the column and sets the number alone.
bool JournalStore::addReturns()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery version(db);
    version.prepare(QStringLiteral("PRAGMA user_version"));
    if (!run(version, "open") || !version.next())
        return false;
    if (version.value(0).toInt() >= ReturnsVersion)
        return true;
    version.finish();
    // A table made by this version has the column already.
    QSqlQuery columns(db);
    columns.prepare(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('reviews') WHERE name = 'again'"));
    if (!run(columns, "open") || !columns.next())
        return false;
    const bool has = columns.value(0).toInt() > 0;
    columns.finish();
    return (has
            || run(QStringLiteral("ALTER TABLE reviews ADD COLUMN again INTEGER NOT NULL DEFAULT 0"),
                   "adding the reviews' returns"))
           && run(QStringLiteral("PRAGMA user_version = %1").arg(ReturnsVersion),
                  "adding the reviews' returns");
}

// Builds the schedule for a file whose answers were kept before there was one. The rows come
// sorted by question and sub-question, so the answers to one sub-question form an unbroken
// stretch. They are collected in `answers` and replayed when the next stretch begins.
bool JournalStore::scheduleFromHistory()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery version(db);
    version.prepare(QStringLiteral("PRAGMA user_version"));
    if (!run(version, "open") || !version.next())
        return false;
    if (version.value(0).toInt() >= ScheduledVersion)
        return true;

    if (!run(QStringLiteral("BEGIN IMMEDIATE"), "scheduling the reviews"))
        return false;
    QSqlQuery history(db);
    // Rows are read once from front to back, so the driver need not hold the whole history in
    // memory.
    history.setForwardOnly(true);
    history.prepare(
        QStringLiteral("SELECT question, sub, day, correct FROM answers ORDER BY question, sub, id"));
    bool ok = run(history, "scheduling the reviews");
    QList<QPair<QDate, bool>> answers;
    // Stands, with sub, for no stretch yet. The first row then begins one, and keep() has an empty
    // list, does nothing and gives true.
    qint64 question = -1;
    int sub = -1;
    // Writes the schedule of the stretch just collected, under the question and sub that still
    // belong to it. The loop must therefore call it before taking over the new pair. No state from
    // replay() means that there is nothing to schedule, which is not a failure.
    const auto keep = [&] {
        if (answers.isEmpty())
            return true;
        const std::optional<ReviewState> state = Review::replay(answers);
        answers.clear();
        if (!state)
            return true;
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT OR REPLACE INTO reviews (") + ReviewColumns
                       + QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (const QVariant &value : reviewValues(question, sub, *state))
            insert.addBindValue(value);
        return run(insert, "scheduling the reviews");
    };
    while (ok && history.next()) {
        if (history.value(0).toLongLong() != question || history.value(1).toInt() != sub) {
            ok = keep();
            question = history.value(0).toLongLong();
            sub = history.value(1).toInt();
        }
        answers.append(
            {QDate::fromString(history.value(2).toString(), Qt::ISODate), history.value(3).toBool()});
    }
    // The last stretch has no following row to end it, so it is written here, before the version
    // number and the commit.
    ok = ok && keep()
         && run(QStringLiteral("PRAGMA user_version = %1").arg(ScheduledVersion), "scheduling the reviews")
         && run(QStringLiteral("COMMIT"), "scheduling the reviews");
    if (!ok)
        run(QStringLiteral("ROLLBACK"), "scheduling the reviews");
    return ok;
}

// Moves a sub-question's review on by the answer just stored. It runs inside the transaction of
// write(), so that returning false makes the caller take the answer back too. Review::answered()
// decides the new state; this method gathers what it needs and stores the outcome.
bool JournalStore::schedule(const Answer &answer, bool retry)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery read(db);
    read.prepare(
        QStringLiteral("SELECT due, last, stability, difficulty, reviews, lapses, again FROM reviews "
                       "WHERE question = ? AND sub = ?"));
    read.addBindValue(answer.question);
    read.addBindValue(answer.subQuestion);
    if (!run(read, "scheduling a review"))
        return false;
    std::optional<ReviewState> before;
    if (read.next()) {
        // Filled by position, so the SELECT above must keep the order of these fields. A stored 0
        // for `again` becomes an invalid time.
        before = ReviewState{QDate::fromString(read.value(0).toString(), Qt::ISODate),
                             QDate::fromString(read.value(1).toString(), Qt::ISODate),
                             read.value(2).toDouble(),
                             read.value(3).toDouble(),
                             read.value(4).toInt(),
                             read.value(5).toInt(),
                             read.value(6).toLongLong() > 0
                                 ? QDateTime::fromMSecsSinceEpoch(read.value(6).toLongLong())
                                 : QDateTime()};
    }
    read.finish();
    QDate rightAtOnceOn;
    // Looks back only for a wrong answer to a sub-question that was answered before and yet has no
    // schedule. If the first answer was right and this second one is wrong, the query finds the
    // first one's day and passes it on. If the first was not right, no row is found and the date
    // stays invalid.
    if (!before && !answer.right && !answer.first) {
        QSqlQuery first(db);
        first.prepare(
            QStringLiteral("SELECT day FROM answers WHERE question = ? AND sub = ? AND first AND correct"));
        first.addBindValue(answer.question);
        first.addBindValue(answer.subQuestion);
        if (!run(first, "scheduling a review"))
            return false;
        if (first.next())
            rightAtOnceOn = QDate::fromString(first.value(0).toString(), Qt::ISODate);
    }
    const std::optional<ReviewState> after =
        Review::answered(before, answer.right, answer.time, retry, rightAtOnceOn);
    // With no state, or an unchanged one, there is nothing to write; true lets the answer itself
    // be committed.
    if (!after || after == before)
        return true;
    QSqlQuery write(db);
    write.prepare(QStringLiteral("INSERT OR REPLACE INTO reviews (") + ReviewColumns
                  + QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const QVariant &value : reviewValues(answer.question, answer.subQuestion, *after))
        write.addBindValue(value);
    return run(write, "scheduling a review");
}

// Does nothing unless open() had finished, because a failed open() removes its connection itself.
// A later operation opens the file again through attempt().
void JournalStore::close()
{
    if (!m_open)
        return;
    m_open = false;
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
}

// Moves a damaged file aside, keeping it, and opens an empty journal under the old name. The
// connection is closed first, since Windows does not let an open database file be renamed.
// m_corrupt is cleared before open(), or a failure there for some other reason would be taken for
// damage once more.
void JournalStore::startAnew()
{
    close();
    m_corrupt = false;
    const QString aside = m_path + QStringLiteral(".damaged-")
                          + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // If the rename fails, the store stays closed, and the next operation tries to open the same
    // file again.
    if (!QFile::rename(m_path, aside)) {
        failed(QStringLiteral("moving the damaged file aside"), QStringLiteral("it cannot be renamed"),
               QStringLiteral("损坏的文件无法移走"));
        return;
    }
    // The logs belong to the file that was moved away and must not lie beside the new one under
    // its name.
    for (const char *log : {"-wal", "-shm"})
        QFile::remove(m_path + QLatin1String(log));
    qWarning("Pravolo: the journal of answers %s was damaged; it was moved to %s and a new one started",
             qPrintable(QDir::toNativeSeparators(m_path)), qPrintable(QDir::toNativeSeparators(aside)));
    // Lets the new journal log a first failure of its own.
    m_told = false;
    open();
}

// Executes a prepared statement and, on failure, keeps the reason. Damage is only marked in
// m_corrupt here, because the file cannot be replaced while a query still uses it; attempt() and
// open() act on the mark once the operation is over.
bool JournalStore::run(QSqlQuery &query, const char *what)
{
    if (query.exec())
        return true;
    const QSqlError error = query.lastError();
    if (error.nativeErrorCode() == NotADatabase || error.nativeErrorCode() == Corrupt)
        m_corrupt = true;
    failed(QLatin1String(what), error.text(), reasonOf(error));
    return false;
}

bool JournalStore::run(const QString &statement, const char *what)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // Preparing a statement already makes SQLite read the table definitions, so a damaged file can
    // show itself here, before anything is executed.
    if (!query.prepare(statement)) {
        const QSqlError error = query.lastError();
        if (error.nativeErrorCode() == NotADatabase || error.nativeErrorCode() == Corrupt)
            m_corrupt = true;
        failed(QLatin1String(what), error.text(), reasonOf(error));
        return false;
    }
    return run(query, what);
}

// Keeps the newest reason each time, but logs only once until a success clears m_told. If the disk
// is full for ten answers in a row, the first failure is logged and the others only renew
// m_failure.
void JournalStore::failed(const QString &what, const QString &message, const QString &reason)
{
    m_failure = reason;
    // A damaged file says so once it is moved aside.
    if (m_told || m_corrupt)
        return;
    m_told = true;
    qWarning("Pravolo: the journal of answers %s: %s failed (%s); practice goes on without it",
             qPrintable(QDir::toNativeSeparators(m_path)), qPrintable(what), qPrintable(message));
}

// Runs an operation on the open file, opening it first if need be. When it cannot be opened, the
// caller gets a default result, such as false, no value or empty figures. An operation may run
// twice, the second time on an empty journal, so it must build its result from the start inside
// the lambda.
template <typename Result, typename Operation> Result JournalStore::attempt(Operation operation)
{
    if (!m_open && !open())
        return Result{};
    Result result = operation();
    // A file found damaged is replaced, and the operation done again on the new journal.
    if (m_corrupt) {
        startAnew();
        if (!m_open)
            return Result{};
        result = operation();
    }
    return result;
}

std::optional<Answer> JournalStore::record(const Verdict &verdict)
{
    std::optional<Answer> kept = write(verdict);
    // Once more on the file opened anew: one opened while it could not be written (read-only)
    // stays so on this connection, and so would the next try.
    if (!kept) {
        close();
        kept = write(verdict);
        // Closed after the second failure too, so that the next call begins by opening the file
        // afresh.
        if (!kept)
            close();
    }
    return kept;
}

// Inserts the verdict, reads the row back and moves its review on, all in one transaction. BEGIN
// IMMEDIATE takes the write lock at once, so any wait for another program happens before the first
// statement and not halfway through.
std::optional<Answer> JournalStore::write(const Verdict &verdict)
{
    return attempt<std::optional<Answer>>([&]() -> std::optional<Answer> {
        // The answer and the review it moves on are kept together or not at all.
        if (!run(QStringLiteral("BEGIN IMMEDIATE"), "writing an answer"))
            return std::nullopt;
        const auto rollBack = [&] {
            // What failed is the reason, not the rollback (which fails where SQLite rolled back
            // on its own, as on a full disk).
            const QString reason = m_failure;
            run(QStringLiteral("ROLLBACK"), "writing an answer");
            m_failure = reason;
            return std::nullopt;
        };
        // NULLIF turns an unknown 0 into NULL, and COALESCE then takes the newest earlier answer
        // that has a value. Type 0 for a question last kept with type 2 is stored as 2; with no
        // such answer it stays 0. NOT EXISTS makes `first` 1 only while the sub-question has no
        // row yet.
        QSqlQuery insert(QSqlDatabase::database(m_connection, false));
        // A type or level the window did not know is the question's own from an earlier answer; the
        // first answer to a sub-question is the one that counts.
        insert.prepare(QStringLiteral(
            "INSERT INTO answers (time, day, question, type, level, sub, chosen, correct, points, first, "
            "aid, "
            "delivery, older, review, retry) "
            "SELECT ?, ?, ?, "
            "COALESCE(NULLIF(?, 0), (SELECT type FROM answers WHERE question = ? AND type > 0 "
            "ORDER BY id DESC LIMIT 1), 0), "
            "COALESCE(NULLIF(?, 0), (SELECT level FROM answers WHERE question = ? AND level > 0 "
            "ORDER BY id DESC LIMIT 1), 0), "
            "?, ?, ?, ?, NOT EXISTS (SELECT 1 FROM answers WHERE question = ? AND sub = ?), ?, ?, ?, ?, ?"));
        // Eighteen values for fifteen columns: the question fills four places and the sub-question
        // two, because the subqueries need them again, while `first` is worked out in SQL. The
        // order must follow the placeholders exactly. An id is made only when the verdict brings
        // none.
        for (const QVariant &value :
             {QVariant(verdict.time.toMSecsSinceEpoch()), QVariant(dayText(verdict.time.date())),
              QVariant(verdict.question), QVariant(verdict.type), QVariant(verdict.question),
              QVariant(verdict.level), QVariant(verdict.question), QVariant(verdict.subQuestion),
              QVariant(QString(verdict.chosen)), QVariant(verdict.right ? 1 : 0), QVariant(verdict.points),
              QVariant(verdict.question), QVariant(verdict.subQuestion),
              QVariant(QString::fromLatin1(verdict.aid.isEmpty() ? newAnswerId() : verdict.aid)),
              QVariant(int(verdict.delivery)), QVariant(verdict.older ? 1 : 0),
              QVariant(verdict.review ? 1 : 0), QVariant(verdict.retry ? 1 : 0)})
            insert.addBindValue(value);
        if (!run(insert, "writing an answer"))
            return rollBack();
        const qint64 id = insert.lastInsertId().toLongLong();
        QSqlQuery kept(QSqlDatabase::database(m_connection, false));
        // The row is read back because it holds what the SQL filled in: the type, the level and
        // `first`, on which schedule() depends.
        kept.prepare(QStringLiteral("SELECT ") + AnswerColumns
                     + QStringLiteral(" FROM answers WHERE id = ?"));
        kept.addBindValue(id);
        if (!run(kept, "reading an answer back") || !kept.next())
            return rollBack();
        const Answer answer = answerOf(kept);
        kept.finish();
        if (!schedule(answer, verdict.retry) || !run(QStringLiteral("COMMIT"), "writing an answer"))
            return rollBack();
        // A success ends the spell of trouble: the next failure is logged again, and no old reason
        // remains.
        m_told = false;
        m_failure.clear();
        return answer;
    });
}

// Computes the figures afresh from the tables. A failing query gives an empty Summary and not one
// filled in part. The result has to agree with what Summary::add() reaches answer by answer,
// because add() carries it on from here.
Summary JournalStore::summary(const QDate &today)
{
    return attempt<Summary>([&] {
        Summary summary;
        summary.today = today;
        const QSqlDatabase db = QSqlDatabase::database(m_connection, false);

        QSqlQuery accuracy(db);
        accuracy.setForwardOnly(true);
        accuracy.prepare(QStringLiteral(
            "SELECT type, level, COUNT(*), SUM(correct) FROM answers WHERE first GROUP BY type, level"));
        if (!run(accuracy, "reading the accuracy"))
            return Summary{};
        while (accuracy.next()) {
            // Numbers outside 0 to 3 are drawn to the nearer end, as in Summary::add(). Several
            // groups can then fall into one cell, so the counts are added and not assigned.
            Accuracy &cell = summary.accuracy.at(qBound(0, accuracy.value(0).toInt(), 3))
                                 .at(qBound(0, accuracy.value(1).toInt(), 3));
            cell.answered += accuracy.value(2).toInt();
            cell.right += accuracy.value(3).toInt();
        }

        QSqlQuery count(db);
        count.prepare(QStringLiteral("SELECT COUNT(*) FROM answers"));
        if (!run(count, "counting the answers") || !count.next())
            return Summary{};
        summary.answers = count.value(0).toInt();

        QSqlQuery days(db);
        days.setForwardOnly(true);
        days.prepare(QStringLiteral("SELECT DISTINCT day FROM answers ORDER BY day DESC"));
        if (!run(days, "reading the days"))
            return Summary{};
        // The run of days that ends on the newest day with answers.
        while (days.next()) {
            // With answers on days 10, 9 and 7, lastDay is 10 and run is 1. Day 9 is 10 less 1, so
            // run becomes 2; day 7 is not 10 less 2, and the loop ends. DISTINCT matters here: a
            // repeated day would break the run.
            const QDate day = QDate::fromString(days.value(0).toString(), Qt::ISODate);
            if (!summary.lastDay.isValid()) {
                summary.lastDay = day;
                summary.run = 1;
            } else if (day == summary.lastDay.addDays(-summary.run)) {
                ++summary.run;
            } else {
                break;
            }
        }

        QSqlQuery perDay(db);
        perDay.setForwardOnly(true);
        perDay.prepare(
            QStringLiteral("SELECT day, COUNT(*) FROM answers WHERE day >= ? AND day <= ? GROUP BY day"));
        // 1 less 30 is -29, so the range covers today and the 29 days before it.
        perDay.addBindValue(dayText(today.addDays(1 - Summary::Days)));
        perDay.addBindValue(dayText(today));
        if (!run(perDay, "counting the answers by day"))
            return Summary{};
        while (perDay.next()) {
            // Today is 0 days back and goes to place 29; the day 29 back goes to place 0. A day
            // without answers has no row and keeps its 0.
            const qint64 back = QDate::fromString(perDay.value(0).toString(), Qt::ISODate).daysTo(today);
            if (back >= 0 && back < Summary::Days)
                summary.perDay.at(Summary::Days - 1 - back) = perDay.value(1).toInt();
        }

        QSqlQuery wrong(db);
        wrong.setForwardOnly(true);
        // Newest first, as Summary::add() puts each new wrong answer in front; the id settles
        // equal times.
        wrong.prepare(
            QStringLiteral("SELECT ") + AnswerColumns
            + QStringLiteral(" FROM answers WHERE first AND NOT correct ORDER BY time DESC, id DESC"));
        if (!run(wrong, "reading the wrong answers"))
            return Summary{};
        while (wrong.next())
            summary.wrong.append(answerOf(wrong));
        m_told = false;
        summary.today = today;
        return summary;
    });
}

// Puts the day's plan together: the reviews done, the number due on each coming day, the due ones
// that the cap still allows, and last those to be repeated today. The count of those done must
// come first, as it limits how many due ones are read. A failing query gives an empty plan.
ReviewPlan JournalStore::reviews(const QDate &today, int dailyCap)
{
    return attempt<ReviewPlan>([&] {
        ReviewPlan plan;
        plan.today = today;
        const QSqlDatabase db = QSqlDatabase::database(m_connection, false);

        QSqlQuery done(db);
        // The table has one row for each sub-question, so one answered several times today counts
        // once against the cap.
        done.prepare(QStringLiteral("SELECT COUNT(*) FROM reviews WHERE last = ? AND reviews > 0"));
        done.addBindValue(dayText(today));
        if (!run(done, "counting today's reviews") || !done.next())
            return ReviewPlan{};
        plan.doneToday = done.value(0).toInt();

        QSqlQuery ahead(db);
        ahead.setForwardOnly(true);
        // MAX with two arguments takes the later day, so a review due three days ago is counted
        // under today, in place 0. The end, 14 days from today, is excluded, which leaves places 0
        // to 13. The daily cap plays no part in these counts.
        ahead.prepare(QStringLiteral("SELECT MAX(due, ?), COUNT(*) FROM reviews WHERE due < ? GROUP BY 1"));
        ahead.addBindValue(dayText(today));
        ahead.addBindValue(dayText(today.addDays(ReviewPlan::Ahead)));
        if (!run(ahead, "counting the reviews ahead"))
            return ReviewPlan{};
        while (ahead.next()) {
            const qint64 in = today.daysTo(QDate::fromString(ahead.value(0).toString(), Qt::ISODate));
            if (in >= 0 && in < ReviewPlan::Ahead)
                plan.ahead.at(in) = ahead.value(1).toInt();
        }
        // The reviews table holds no type or level, so both come from the question's newest answer
        // that has one, or are 0. The text ends in a space because FROM is joined directly to it.
        const QString typeAndLevel =
            QStringLiteral("COALESCE((SELECT type FROM answers WHERE question = r.question AND type > 0 "
                           "ORDER BY id DESC LIMIT 1), 0), "
                           "COALESCE((SELECT level FROM answers WHERE question = r.question AND level > 0 "
                           "ORDER BY id DESC LIMIT 1), 0) ");

        // After days away the oldest come first, a day's worth at a time.
        QSqlQuery due(db);
        due.setForwardOnly(true);
        due.prepare(
            QStringLiteral("SELECT r.question, r.sub, r.due, ") + typeAndLevel
            + QStringLiteral("FROM reviews r WHERE r.due <= ? ORDER BY r.due, r.question, r.sub LIMIT ?"));
        due.addBindValue(dayText(today));
        // With a cap of 20 and 5 done, 15 rows are read. With 23 done the difference is -3, and
        // SQLite takes a negative LIMIT for no limit at all, so qMax() holds it at 0.
        due.addBindValue(qMax(0, dailyCap - plan.doneToday));
        if (!run(due, "reading today's reviews"))
            return ReviewPlan{};
        while (due.next()) {
            // The SELECT puts the due day before type and level, hence the order 0, 1, 3, 4, 2.
            // `again` keeps its default, false.
            plan.due.append({due.value(0).toLongLong(), due.value(1).toInt(), due.value(3).toInt(),
                             due.value(4).toInt(), QDate::fromString(due.value(2).toString(), Qt::ISODate)});
        }
        // Those missed at today's review come back after the others, whatever the cap: each was
        // counted once already, when it was reviewed.
        QSqlQuery again(db);
        again.setForwardOnly(true);
        // The condition on `last` leaves out returns that were still waiting when an earlier day
        // ended. There is no due column here, so type and level stand at 2 and 3.
        again.prepare(QStringLiteral("SELECT r.question, r.sub, ") + typeAndLevel
                      + QStringLiteral("FROM reviews r WHERE r.again > 0 AND r.last = ? "
                                       "ORDER BY r.again, r.question, r.sub"));
        again.addBindValue(dayText(today));
        if (!run(again, "reading today's reviews"))
            return ReviewPlan{};
        while (again.next()) {
            plan.due.append({again.value(0).toLongLong(), again.value(1).toInt(), again.value(2).toInt(),
                             again.value(3).toInt(), today, true});
            // The counts above were made from the due days alone, so each return is added to
            // today's.
            ++plan.ahead.at(0);
        }
        m_told = false;
        return plan;
    });
}

// Gives the whole journal in the order of storing. No value stands for a failed read, an empty
// list for a journal without answers.
std::optional<QList<Answer>> JournalStore::answers()
{
    return attempt<std::optional<QList<Answer>>>([&]() -> std::optional<QList<Answer>> {
        QList<Answer> all;
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT ") + AnswerColumns
                      + QStringLiteral(" FROM answers ORDER BY id"));
        if (!run(query, "reading the answers"))
            return std::nullopt;
        while (query.next())
            all.append(answerOf(query));
        return all;
    });
}

// Builds the whole text in memory and writes it through QSaveFile, which fills a temporary file
// and puts it in place only at commit(). A failure before that leaves an existing file of this
// name as it was.
bool JournalStore::exportCsv(const QString &file)
{
    const std::optional<QList<Answer>> all = answers();
    if (!all)
        return false;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    // The byte order mark in front tells spreadsheet programs that the text is UTF-8; some would
    // otherwise garble the Chinese. The titles must keep the order of `fields` below.
    QString text = QStringLiteral("\uFEFF时间,题号,类型,级别,小题,所选,结果,分值,首次作答\r\n");
    for (const Answer &answer : *all) {
        const QStringList fields = {
            answer.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
            QString::number(answer.question),
            typeName(answer.type),
            levelName(answer.level),
            QString::number(answer.subQuestion),
            QString(answer.chosen),
            answer.right ? QStringLiteral("正确") : QStringLiteral("错误"),
            QString::number(answer.points),
            answer.first ? QStringLiteral("是") : QStringLiteral("否"),
        };
        QStringList line;
        for (const QString &field : fields)
            line << csvField(field);
        text += line.join(u',') + QStringLiteral("\r\n");
    }
    out.write(text.toUtf8());
    // commit() also fails when the write before it failed, so the result of write() needs no check
    // of its own.
    return out.commit();
}

// Covers all sub-questions of the question at once. A question without reviews gives true as well,
// since a DELETE that finds no row is no failure.
bool JournalStore::forgetReviews(qint64 question)
{
    return attempt<bool>([&] {
        QSqlQuery forget(QSqlDatabase::database(m_connection, false));
        forget.prepare(QStringLiteral("DELETE FROM reviews WHERE question = ?"));
        forget.addBindValue(question);
        return run(forget, "ending a question's reviews");
    });
}

// Takes the lowest id whose delivery is 0, so answers leave in the order they were stored. Reading
// does not change the row: until deliver() marks it, the next call gives the same answer again. No
// value means that none waits or that the read failed.
std::optional<Answer> JournalStore::nextToSend()
{
    return attempt<std::optional<Answer>>([&]() -> std::optional<Answer> {
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        query.prepare(QStringLiteral("SELECT ") + AnswerColumns
                      + QStringLiteral(" FROM answers WHERE delivery = 0 ORDER BY id LIMIT 1"));
        if (!run(query, "reading the answers to send") || !query.next())
            return std::nullopt;
        return answerOf(query);
    });
}

// A result of 0 stands for none waiting, and also for a count that could not be read.
int JournalStore::waitingCount()
{
    return attempt<int>([&] {
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        query.prepare(QStringLiteral("SELECT COUNT(*) FROM answers WHERE delivery = 0"));
        if (!run(query, "counting the answers to send") || !query.next())
            return 0;
        return query.value(0).toInt();
    });
}

// Sent and Refused both take the row out of those that nextToSend() looks at. An id that is not
// kept here changes no row and still gives true.
bool JournalStore::deliver(const QByteArray &aid, Delivery delivery)
{
    return attempt<bool>([&] {
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        query.prepare(QStringLiteral("UPDATE answers SET delivery = ? WHERE aid = ?"));
        query.addBindValue(int(delivery));
        query.addBindValue(QString::fromLatin1(aid));
        return run(query, "marking an answer sent");
    });
}

// The place up to which the service's answers were taken in, as merge() last saved it; 0 before
// the first page.
qint64 JournalStore::cursor()
{
    return attempt<qint64>([&] {
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        query.prepare(QStringLiteral("SELECT value FROM sync WHERE key = 'cursor'"));
        if (!run(query, "reading the cursor") || !query.next())
            return qint64(0);
        return query.value(0).toLongLong();
    });
}

// Takes in one page of answers from the service and counts those that were new here. The answers,
// the cursor and the rebuilt schedule share one transaction: a cursor saved without its answers
// would make the next request pass over them.
int JournalStore::merge(const QList<Verdict> &answers, qint64 nextCursor)
{
    return attempt<int>([&] {
        if (!run(QStringLiteral("BEGIN IMMEDIATE"), "taking in answers"))
            return -1;
        const QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        int added = 0;
        bool ok = true;
        for (const Verdict &answer : answers) {
            if (!ok)
                break;
            // One of hers kept here already: the service has it, whatever became of its reply.
            QSqlQuery known(db);
            known.prepare(QStringLiteral("UPDATE answers SET delivery = 1 WHERE aid = ? AND delivery = 0"));
            known.addBindValue(QString::fromLatin1(answer.aid));
            QSqlQuery insert(db);
            // The unique index on aid makes IGNORE drop an answer that is already kept. `first`
            // goes in as 0 and is set by rebuild(), since an answer from another computer may have
            // been given before those here. Delivery is 1 because the service has these already.
            insert.prepare(QStringLiteral("INSERT OR IGNORE INTO answers (time, day, question, type, level, "
                                          "sub, chosen, correct, points, "
                                          "first, aid, delivery, older, review, retry) VALUES (?, ?, ?, ?, "
                                          "?, ?, ?, ?, ?, 0, ?, 1, 0, ?, 0)"));
            for (const QVariant &value :
                 {QVariant(answer.time.toMSecsSinceEpoch()), QVariant(dayText(answer.time.date())),
                  QVariant(answer.question), QVariant(answer.type), QVariant(answer.level),
                  QVariant(answer.subQuestion), QVariant(QString(answer.chosen)),
                  QVariant(answer.right ? 1 : 0), QVariant(answer.points),
                  QVariant(QString::fromLatin1(answer.aid)), QVariant(answer.review ? 1 : 0)})
                insert.addBindValue(value);
            ok = run(known, "taking in answers") && run(insert, "taking in answers");
            // An ignored insert affects no row, so a page of three answers with one already known
            // adds 2.
            if (ok)
                added += insert.numRowsAffected() > 0 ? 1 : 0;
        }
        QSqlQuery keep(db);
        keep.prepare(QStringLiteral("INSERT OR REPLACE INTO sync (key, value) VALUES ('cursor', ?)"));
        keep.addBindValue(nextCursor);
        // Replaying the history is needed only when a row was added. A page that brings nothing
        // new still moves the cursor on.
        ok = ok && run(keep, "taking in answers") && (added == 0 || rebuild())
             && run(QStringLiteral("COMMIT"), "taking in answers");
        if (!ok) {
            // Put aside because a failing ROLLBACK would overwrite it through failed().
            const QString reason = m_failure;
            run(QStringLiteral("ROLLBACK"), "taking in answers");
            m_failure = reason;
            return -1;
        }
        return added;
    });
}

// Works out `first` and the schedule again from all answers. New ones may lie anywhere in time,
// and each state depends on the answers before it, so the old schedule cannot simply be continued.
// This runs inside the transaction of merge(), which brings the emptied table back if false is
// returned.
bool JournalStore::rebuild()
{
    const QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // The first answer to a sub-question is the earliest given, on whichever computer.
    if (!run(QStringLiteral("UPDATE answers SET first = (id = (SELECT a.id FROM answers a WHERE a.question = "
                            "answers.question AND a.sub = answers.sub ORDER BY a.time, a.id LIMIT 1))"),
             "taking in answers")
        || !run(QStringLiteral("DELETE FROM reviews"), "taking in answers"))
        return false;
    // The schedule is the answers replayed in the order they were given. Another computer's
    // answers do not say which were retries: an answer is one when its sub-question was answered
    // already since the question came on screen, that is, with no other question's answer between.
    QSqlQuery all(db);
    all.setForwardOnly(true);
    all.prepare(QStringLiteral("SELECT question, sub, time, correct, first FROM answers ORDER BY time, id"));
    if (!run(all, "taking in answers"))
        return false;
    // What the replay remembers of one sub-question: its state so far, and the day of its first
    // answer if that was right.
    struct Sub {
        std::optional<ReviewState> state;
        QDate rightAtOnceOn;
    };
    QHash<QPair<qint64, int>, Sub> subs;
    // A QHash has no order to rely on, so this list keeps the sub-questions as they first appear,
    // for the inserts at the end.
    QList<QPair<qint64, int>> order;
    qint64 onScreen = -1;
    QSet<int> answeredOnScreen;
    while (all.next()) {
        const qint64 question = all.value(0).toLongLong();
        const int sub = all.value(1).toInt();
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(all.value(2).toLongLong());
        const bool right = all.value(3).toBool();
        if (question != onScreen) {
            onScreen = question;
            answeredOnScreen.clear();
        }
        // Say question 5 gets answers to sub-questions 1, 2 and 1, then question 9 gets one, then
        // question 5 gets sub-question 1 again. The third answer is a retry, as 1 is in the set;
        // the last is not, because question 9 emptied the set.
        const bool retry = answeredOnScreen.contains(sub);
        answeredOnScreen.insert(sub);
        const QPair<qint64, int> key{question, sub};
        // Asked before subs[key] is used, since that creates the entry.
        if (!subs.contains(key))
            order << key;
        Sub &entry = subs[key];
        // The UPDATE above leaves at most one first answer for each sub-question, so the day is
        // set once at most, and later answers are replayed with it.
        if (all.value(4).toBool() && right)
            entry.rightAtOnceOn = time.date();
        entry.state = Review::answered(entry.state, right, time, retry, entry.rightAtOnceOn);
    }
    all.finish();
    for (const auto &key : order) {
        const std::optional<ReviewState> &state = subs[key].state;
        // No state after the last answer means that the sub-question has nothing to review and
        // gets no row.
        if (!state)
            continue;
        QSqlQuery insert(db);
        // A plain INSERT is enough, because the table was emptied above and each pair stands in
        // `order` once.
        insert.prepare(QStringLiteral("INSERT INTO reviews (") + ReviewColumns
                       + QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (const QVariant &value : reviewValues(key.first, key.second, *state))
            insert.addBindValue(value);
        if (!run(insert, "taking in answers"))
            return false;
    }
    return true;
}

// The order matters: VACUUM rebuilds the file from the rows that remain, so the deletes come
// first, and the checkpoint then moves the log into the file and cuts the log to nothing. VACUUM
// cannot run inside a transaction, so each statement takes effect by itself.
bool JournalStore::clear()
{
    return attempt<bool>([&] {
        // Gone from the file too, not only from the table: the free pages and the log still held
        // the answers.
        const bool cleared = run(QStringLiteral("DELETE FROM answers"), "clearing")
                             && run(QStringLiteral("DELETE FROM reviews"), "clearing")
                             && run(QStringLiteral("VACUUM"), "clearing")
                             && run(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), "clearing");
        if (cleared)
            m_told = false;
        return cleared;
    });
}

} // namespace Progress
