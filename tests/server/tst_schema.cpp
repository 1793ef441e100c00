// The schema's versions, in-process, on both engines: a database of every earlier shape comes up
// to date as a new one is made, with its rows, and each change is made once and whole.

#include "StoreFixture.h"

#include "Database.h"
#include "Schema.h"
#include "Texts.h"

#include <QDir>
#include <QFile>

#include <latch>
#include <list>
#include <thread>

namespace {

// An empty database on the engine, and where it is, for more connections to it.
class EmptyDatabase {
public:
    bool open(const QString &engine, QString *error, bool *skipped)
    {
        *skipped = false;
        if (engine == u"postgresql") {
            ScratchPostgres *postgres = ScratchPostgres::shared(error);
            if (!postgres) {
                *skipped = true;
                return false;
            }
            const QString database = postgres->createDatabase(error);
            if (database.isEmpty())
                return false;
            qputenv("PGPASSWORD", postgres->password().toUtf8());
            location = postgres->uri(database);
        } else {
            location = m_dir.filePath(QStringLiteral("store.db"));
        }
        return db.open(location, error);
    }

    QString location;
    Database db;

private:
    QTemporaryDir m_dir;
};

#define OPEN_EMPTY(name) OPEN_ON_ROW_ENGINE(EmptyDatabase, name)

// A statement's text that lives as long as the test: the database keeps its prepared statements
// by the text's own bytes, which a string of the stores' is, and a made one is not.
const char *kept(const QString &sql)
{
    static std::list<QByteArray> texts;
    return texts.emplace_back(sql.toUtf8()).constData();
}

QString shown(const QVariant &value) { return value.isNull() ? QStringLiteral("null") : value.toString(); }

// A statement's rows as "a|b;c|d", or "refused" when the database refused it.
QString answerOf(Database &db, const QString &sql)
{
    try {
        QStringList rows;
        for (const Database::Row &row : db.rows(kept(sql))) {
            QStringList values;
            for (const QVariant &value : row)
                values << shown(value);
            rows << values.join(u'|');
        }
        return rows.join(u';');
    } catch (const StoreError &) {
        return QStringLiteral("refused");
    }
}

// What the tables are, apart from their rows: each column (name, type, null or not, default, key),
// each index (its columns, unique or not, partial or not) and each constraint, in one sorted list;
// the order of a table's columns is left out, which the service's statements never rely on and
// the versions before schema_version left as each database's history had it.
QStringList shapeOf(Database &db)
{
    QStringList shape;
    const auto add = [&](const QString &prefix, const char *sql) {
        for (const Database::Row &row : db.rows(sql)) {
            QStringList values;
            for (const QVariant &value : row)
                values << shown(value);
            shape << prefix + values.join(u' ');
        }
    };
    if (db.isShared()) {
        add(QStringLiteral("column "),
            "SELECT table_name, column_name, data_type, is_nullable, column_default, is_identity "
            "FROM information_schema.columns WHERE table_schema = current_schema()");
        add(QStringLiteral("index "),
            "SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = current_schema()");
        add(QStringLiteral("constraint "),
            "SELECT c.relname, k.conname, pg_get_constraintdef(k.oid) FROM pg_constraint k "
            "JOIN pg_class c ON c.oid = k.conrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
            "WHERE n.nspname = current_schema()");
    } else {
        for (const Database::Row &table :
             db.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
            const QString name = table[0].toString();
            const auto pragma = [&](const QString &prefix, const QString &what) {
                for (const Database::Row &row :
                     db.rows(kept(QStringLiteral("PRAGMA %1(%2)").arg(what, name)))) {
                    QStringList values{name};
                    for (qsizetype i = what == u"foreign_key_list" ? 2 : 1; i < row.size(); ++i)
                        values << shown(row[i]); // a key's own number and order left out
                    shape << prefix + values.join(u' ');
                }
            };
            pragma(QStringLiteral("column "), QStringLiteral("table_info"));
            pragma(QStringLiteral("key "), QStringLiteral("foreign_key_list"));
            for (const Database::Row &index :
                 db.rows(kept(QStringLiteral("PRAGMA index_list(%1)").arg(name)))) {
                QStringList columns;
                for (const Database::Row &column :
                     db.rows(kept(QStringLiteral("PRAGMA index_info(%1)").arg(index[1].toString()))))
                    columns << column[2].toString();
                shape << QStringLiteral("index %1 %2 on %3(%4) unique %5 partial %6")
                             .arg(index[1].toString(), index[3].toString(), name, columns.join(u','),
                                  index[2].toString(), index[4].toString());
            }
        }
    }
    shape.sort();
    return shape;
}

// The shape of a new database on the engine.
QStringList newShape(const QString &engine)
{
    EmptyDatabase fresh;
    QString error;
    bool skipped = false;
    if (!fresh.open(engine, &error, &skipped) || !Schema::prepare(fresh.db, &error))
        qFatal("a new database: %s", qPrintable(error));
    return shapeOf(fresh.db);
}

QList<int> upTo(int last)
{
    QList<int> versions;
    for (int version = 1; version <= last; ++version)
        versions << version;
    return versions;
}

int lastVersion()
{
    return int(Schema::migrations(QStringLiteral(":/schema"), QStringLiteral("sqlite")).size());
}

// The rows each fixture holds after it is brought up to date: statements and their answers.
using Checks = QList<std::pair<QString, QString>>;

} // namespace

class tst_Schema : public QObject {
    Q_OBJECT

private slots:
    // A database as each earlier version left it has, once prepared, the tables, columns and
    // indexes of a new one, every version applied, and its rows carried over: keys of names made
    // where there were none, draws shown before confirmations counted as paid, answers kept before
    // the counts counted once, sessions started when last seen, classes named per teacher.
    void earlierShapesComeUpToDate_data()
    {
        addEngineColumn();
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<Checks>("checks");
        const QString zoe = Texts::lookalikeKey(QStringLiteral("Zoé")),
                      leo = Texts::lookalikeKey(QStringLiteral("LÉO"));
        // Statements are ASCII: the class's name is taken from its row.
        const QString sameNameOtherTeacher =
            QStringLiteral("INSERT INTO classes (name, name_key, teacher_id) SELECT name, name_key, 2 FROM "
                           "classes WHERE id = 7");
        const QString sameNameSameTeacher =
            QStringLiteral("INSERT INTO classes (name, name_key, teacher_id) SELECT name, name_key, 1 FROM "
                           "classes WHERE id = 7");
        for (const QString &engine : engines()) {
            newEngineRow(engine, "first release")
                << QStringLiteral("release")
                << Checks{
                       {"SELECT id, name_key, lookalike, score FROM users ORDER BY id",
                        QStringLiteral("1|zoé|%1|30;2|léo|%2|0").arg(zoe, leo)},
                       {"SELECT seq, confirmed, answered, drawn_at, request FROM history", "1|1|0|null|null"},
                       {"SELECT user_id, type, remaining FROM allowances", "1|1|4"},
                       {"SELECT question_id, no, text, answer FROM subquestions", "1|1|Où est Léa ?|A"},
                       {"SELECT id, bank_id, deleted FROM questions", "1|null|0"},
                       {"SELECT question_id, user_id, author, text FROM explanations", "1|2|LÉO|Ici."}};
            newEngineRow(engine, "look-alike names")
                << QStringLiteral("lookalike-names")
                << Checks{{"SELECT id, name_key, lookalike FROM users", "1|zoé|kept"},
                          {"SELECT seq, confirmed FROM history ORDER BY seq", "1|1;2|0"},
                          {"SELECT user_id, address, class_id IS NULL FROM verified JOIN users ON users.id = "
                           "user_id",
                           engine == u"sqlite" ? "1|192.0.2.1|1" : "1|192.0.2.1|true"}};
            newEngineRow(engine, "teachers and classes")
                << QStringLiteral("teachers-and-classes")
                << Checks{{"SELECT answered, answered_right, wrong_a, wrong_b, last_answer FROM history",
                           "2|1|0|1|1200"},
                          {"SELECT id, class_id, password_key FROM users", "1|7|null"},
                          {"SELECT id, name, teacher_id FROM classes", "7|高一(3)班|1"},
                          {sameNameOtherTeacher, ""},
                          {sameNameSameTeacher, "refused"},
                          {"SELECT COUNT(*) FROM classes", "2"}};
            newEngineRow(engine, "password keys")
                << QStringLiteral("password-keys")
                << Checks{{"SELECT answered, wrong_b, last_answer, drawn_at FROM history", "2|2|1000|null"},
                          {"SELECT seen, started FROM teacher_sessions", "5000|5000"},
                          {"SELECT id, bank_id, deleted FROM questions", "1|3|0"},
                          {"SELECT class_id, bank_id FROM class_banks", "7|3"},
                          {"SELECT class_id, password_key FROM users", "7|$argon2id$z"},
                          {"SELECT password_key FROM teachers", "$argon2id$k"}};
            newEngineRow(engine, "the last before versions")
                << QStringLiteral("last-unversioned")
                << Checks{{"SELECT seen, started FROM teacher_sessions", "5000|4000"},
                          {"SELECT class_id, password_key FROM users", "7|$argon2id$z"},
                          {sameNameOtherTeacher, ""},
                          {sameNameSameTeacher, "refused"}};
        }
    }
    void earlierShapesComeUpToDate()
    {
        OPEN_EMPTY(earlier);
        QFETCH(QString, fixture);
        QFETCH(Checks, checks);
        QFile file(QStringLiteral(PRAVOLO_EARLIER_SCHEMAS "/%1.sql").arg(fixture));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QString error;
        for (const QString &sql : Schema::statements(QString::fromUtf8(file.readAll())))
            QVERIFY2(earlier.db.define(sql, &error), qPrintable(sql + QLatin1String(": ") + error));

        const QStringList expected = newShape(engine);
        for (int prepared = 1; prepared <= 2; ++prepared) {
            QVERIFY2(Schema::prepare(earlier.db, &error), qPrintable(error));
            const QStringList shape = shapeOf(earlier.db);
            for (const QString &line : expected)
                QVERIFY2(shape.contains(line), qPrintable(QLatin1String("missing: ") + line));
            for (const QString &line : shape)
                QVERIFY2(expected.contains(line),
                         qPrintable(QLatin1String("not in a new database: ") + line));
            QCOMPARE(Schema::appliedVersions(earlier.db), upTo(lastVersion()));
        }
        for (const auto &[sql, answer] : checks)
            QCOMPARE(answerOf(earlier.db, sql), answer);
    }

    // A database that the service made at any version, stopped there, comes up to date as a new
    // one is made: each later change applies to what the earlier ones left.
    void everyVersionComesUpToDate_data()
    {
        addEngineColumn();
        QTest::addColumn<int>("version");
        for (const QString &engine : engines()) {
            for (int version = 1; version < lastVersion(); ++version)
                newEngineRow(engine, qPrintable(QStringLiteral("version %1").arg(version))) << version;
        }
    }
    void everyVersionComesUpToDate()
    {
        OPEN_EMPTY(earlier);
        QFETCH(int, version);
        QString error;
        QVERIFY2(Schema::prepare(earlier.db, &error, version), qPrintable(error));
        QCOMPARE(Schema::appliedVersions(earlier.db), upTo(version));
        QVERIFY(shapeOf(earlier.db) != newShape(engine));
        QVERIFY2(Schema::prepare(earlier.db, &error), qPrintable(error));
        QCOMPARE(shapeOf(earlier.db), newShape(engine));
        QCOMPARE(Schema::appliedVersions(earlier.db), upTo(lastVersion()));
    }

    // A change that fails is undone whole, and is tried again at the next start; the versions
    // before it stay applied.
    void aFailedChangeIsUndoneWhole_data() { engineRows(); }
    void aFailedChangeIsUndoneWhole()
    {
        OPEN_EMPTY(earlier);
        QString error;
        // The change of the password keys adds a column to users, then one to teachers, which is
        // made to fail by a column of that name already there.
        const int passwordKeys = 16;
        QVERIFY2(Schema::prepare(earlier.db, &error, passwordKeys - 1), qPrintable(error));
        QVERIFY(
            earlier.db.define(QStringLiteral("ALTER TABLE teachers ADD COLUMN password_key TEXT"), &error));
        QVERIFY(!Schema::prepare(earlier.db, &error));
        QVERIFY2(error.contains(QLatin1String("password_key")), qPrintable(error));
        QCOMPARE(Schema::appliedVersions(earlier.db), upTo(passwordKeys - 1));
        QVERIFY(!earlier.db.hasColumn(QStringLiteral("users"), QStringLiteral("password_key")));
        QVERIFY(!earlier.db.hasColumn(QStringLiteral("questions"), QStringLiteral("deleted")));

        QVERIFY(earlier.db.define(QStringLiteral("ALTER TABLE teachers DROP COLUMN password_key"), &error));
        QVERIFY2(Schema::prepare(earlier.db, &error), qPrintable(error));
        QCOMPARE(shapeOf(earlier.db), newShape(engine));
    }

    // A database that a later service brought further than this one knows is left alone.
    void aLaterDatabaseIsRefused_data() { engineRows(); }
    void aLaterDatabaseIsRefused()
    {
        OPEN_EMPTY(later);
        QString error;
        QVERIFY2(Schema::prepare(later.db, &error), qPrintable(error));
        later.db.execute("INSERT INTO schema_version (version, applied_at) VALUES (?, 0)",
                         {lastVersion() + 1});
        QVERIFY(!Schema::prepare(later.db, &error));
        QVERIFY2(error.contains(QStringLiteral("version %1").arg(lastVersion() + 1)), qPrintable(error));
    }

    // Instances that start together on one PostgreSQL database each find the schema up to date,
    // every change made once: none fails on a change that another made meanwhile.
    void instancesStartingTogetherChangeItOnce()
    {
        QString error;
        ScratchPostgres *postgres = ScratchPostgres::shared(&error);
        if (!postgres)
            QSKIP(qPrintable(error));
        for (int round = 0; round < 3; ++round) {
            const QString database = postgres->createDatabase(&error);
            QVERIFY2(!database.isEmpty(), qPrintable(error));
            qputenv("PGPASSWORD", postgres->password().toUtf8());
            constexpr int Instances = 6;
            std::latch together(Instances);
            QStringList faults;
            std::mutex faultsLock;
            std::vector<std::thread> instances;
            for (int i = 0; i < Instances; ++i) {
                instances.emplace_back([&] {
                    Database db;
                    QString fault;
                    together.arrive_and_wait();
                    if (!db.open(postgres->uri(database), &fault) || !Schema::prepare(db, &fault)) {
                        std::lock_guard lock(faultsLock);
                        faults << fault;
                    }
                });
            }
            for (std::thread &instance : instances)
                instance.join();
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
            Database db;
            QVERIFY2(db.open(postgres->uri(database), &error), qPrintable(error));
            QCOMPARE(Schema::appliedVersions(db), upTo(lastVersion()));
            QCOMPARE(shapeOf(db), newShape(QStringLiteral("postgresql")));
        }
    }

    // The migrations of a folder: each file one version, in order, one engine's own beside both's.
    void migrationFiles_data()
    {
        QTest::addColumn<QStringList>("files"); // name: text
        QTest::addColumn<QString>("sqlite");    // the files taken, or the fault
        QTest::addColumn<QString>("postgresql");
        QTest::newRow("both engines' and one's own")
            << QStringList{"001-a.sql", "002-b.sqlite.sql", "002-b.postgresql.sql", "003-c.sql"}
            << "001-a.sql 002-b.sqlite.sql 003-c.sql"
            << "001-a.sql 002-b.postgresql.sql 003-c.sql";
        QTest::newRow("a version missing") << QStringList{"001-a.sql", "003-c.sql"} << "version 2 is missing"
                                           << "version 2 is missing";
        QTest::newRow("one engine's only")
            << QStringList{"001-a.sql", "002-b.sqlite.sql"} << "001-a.sql 002-b.sqlite.sql"
            << "version 2 has no file for postgresql";
        QTest::newRow("a version twice")
            << QStringList{"001-a.sql", "001-b.sql"} << "version 1 is there twice"
            << "version 1 is there twice";
        QTest::newRow("twice for one engine")
            << QStringList{"001-a.sql", "001-b.postgresql.sql"} << "001-a.sql"
            << "version 1 is there twice";
        QTest::newRow("not numbered") << QStringList{"001-a.sql", "2-b.sql"} << "not a migration's name"
                                      << "not a migration's name";
        QTest::newRow("another file") << QStringList{"001-a.sql", "notes.txt"} << "not a migration's name"
                                      << "not a migration's name";
        QTest::newRow("an engine unknown")
            << QStringList{"001-a.sql", "002-b.mysql.sql"} << "no engine is named mysql"
            << "no engine is named mysql";
    }
    void migrationFiles()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, sqlite);
        QFETCH(QString, postgresql);
        QTemporaryDir dir;
        for (const QString &name : files) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("CREATE TABLE a (x TEXT);\n");
        }
        for (const auto &[engine, wanted] :
             {std::pair{"sqlite", sqlite}, std::pair{"postgresql", postgresql}}) {
            QString got;
            try {
                QStringList names;
                for (const Schema::Migration &migration :
                     Schema::migrations(dir.path(), QLatin1String(engine))) {
                    QCOMPARE(migration.version, names.size() + 1);
                    QCOMPARE(migration.statements, QStringList{"CREATE TABLE a (x TEXT)"});
                    names << migration.name;
                }
                got = names.join(u' ');
            } catch (const StoreError &fault) {
                got = fault.message();
            }
            // The files taken, exactly, or the fault named.
            QVERIFY2(got == wanted || (!wanted.endsWith(u".sql") && got.contains(wanted)),
                     qPrintable(QStringLiteral("%1: %2, not %3").arg(QLatin1String(engine), got, wanted)));
        }
    }

    // A migration's text: statements end with ';' at the end of a line, over several lines or
    // with comments between; one without its ';' is a fault, not a statement dropped.
    void migrationStatements_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("statements"); // empty: refused
        QTest::newRow("one a line") << "CREATE TABLE a (x TEXT);\nDROP TABLE a;\n"
                                    << QStringList{"CREATE TABLE a (x TEXT)", "DROP TABLE a"};
        QTest::newRow("over lines, with comments")
            << "-- a table\nCREATE TABLE a (x TEXT,\n    y TEXT); \n\n-- its row\nINSERT INTO a\n  VALUES "
               "('x;y', '');"
            << QStringList{"CREATE TABLE a (x TEXT, y TEXT)", "INSERT INTO a VALUES ('x;y', '')"};
        QTest::newRow("no statement") << "-- nothing yet\n\n" << QStringList{};
        QTest::newRow("without its ';'") << "CREATE TABLE a (x TEXT);\nDROP TABLE a\n"
                                         << QStringList{"refused"};
    }
    void migrationStatements()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, statements);
        QStringList got;
        try {
            got = Schema::statements(text);
        } catch (const StoreError &fault) {
            QVERIFY2(fault.message().contains(QLatin1String("DROP TABLE a")), qPrintable(fault.message()));
            got = {QStringLiteral("refused")};
        }
        QCOMPARE(got, statements);
    }
};

QTEST_GUILESS_MAIN(tst_Schema)
#include "tst_schema.moc"
