// Comma-separated files as the service reads a class's file and writes a report: a cell that a
// spreadsheet would take for a formula shows as text, and what is written reads back the same.

#include "Csv.h"

#include <QTest>

class tst_Csv : public QObject {
    Q_OBJECT

private slots:
    void aCellIsGuardedAndQuoted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cell");
        QTest::newRow("plain") << QStringLiteral("小明") << QStringLiteral("小明");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("a formula") << QStringLiteral("=1+1") << QStringLiteral("'=1+1");
        QTest::newRow("a plus") << QStringLiteral("+33") << QStringLiteral("'+33");
        QTest::newRow("a minus") << QStringLiteral("-") << QStringLiteral("'-");
        QTest::newRow("an at") << QStringLiteral("@SUM(A1)") << QStringLiteral("'@SUM(A1)");
        QTest::newRow("a tab first") << QStringLiteral("\tx") << QStringLiteral("'\tx");
        QTest::newRow("an equals inside") << QStringLiteral("a=b") << QStringLiteral("a=b");
        QTest::newRow("a comma") << QStringLiteral("a,b") << QStringLiteral("\"a,b\"");
        QTest::newRow("quotes") << QStringLiteral("say \"hi\"") << QStringLiteral("\"say \"\"hi\"\"\"");
        QTest::newRow("a formula with a comma") << QStringLiteral("=A1,B1") << QStringLiteral("\"'=A1,B1\"");
        QTest::newRow("a line break") << QStringLiteral("a\nb") << QStringLiteral("\"a\nb\"");
    }
    void aCellIsGuardedAndQuoted()
    {
        QFETCH(QString, text);
        QFETCH(QString, cell);
        QCOMPARE(Csv::cell(text), cell);
    }

    // A record of cells reads back as its texts (guarded where they had to be).
    void cellsReadBack()
    {
        const QStringList texts{QStringLiteral("a,b"),
                                QStringLiteral("say \"hi\""),
                                QStringLiteral("a\nb"),
                                QStringLiteral("=1"),
                                QString(),
                                QStringLiteral("名称")};
        QStringList cells;
        for (const QString &text : texts)
            cells << Csv::cell(text);
        const QList<Csv::Record> records = Csv::records(cells.join(u',') + QStringLiteral("\r\nx,y\n\n"));
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0).line, 1);
        QCOMPARE(records.at(0).fields,
                 (QStringList{QStringLiteral("a,b"), QStringLiteral("say \"hi\""), QStringLiteral("a\nb"),
                              QStringLiteral("'=1"), QString(), QStringLiteral("名称")}));
        QCOMPARE(records.at(1).line, 3); // the line break inside quotes counts
        QCOMPARE(records.at(1).fields, (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
    }
};

QTEST_GUILESS_MAIN(tst_Csv)
#include "tst_csv.moc"
