// The manual pages against the programs: every option that pravolo-server's parser takes (as its
// --help shows it, and as each command's --help shows its own) has its paragraph in the page, no
// paragraph names an option the parser refuses, and every setting the client reads is in its page.

#include "ServerOptions.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

using Names = QSet<QString>;

// One entry of a definition list: its term ("--port", "service/url", "check"), the value named
// right after it, and its paragraph with the lines joined.
struct Entry {
    QString term;
    QString value;
    QString paragraph;
};

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString manualPage(const char *name)
{
    return readText(QStringLiteral(PRAVOLO_MANUALS "/%1.md").arg(QLatin1String(name)));
}

// The lines of a page under a heading ("# OPTIONS", "## bank") up to the next heading of that
// level or above.
QString section(const QString &page, const QString &heading)
{
    const QStringList lines = page.split(u'\n');
    const int level = int(heading.indexOf(u' '));
    QStringList body;
    bool inside = false;
    for (const QString &line : lines) {
        if (line.startsWith(u'#')) {
            const int lineLevel = int(line.indexOf(u' '));
            if (inside && lineLevel <= level)
                break;
            if (line == heading) {
                inside = true;
                continue;
            }
        }
        if (inside)
            body << line;
    }
    return body.join(u'\n');
}

// The entries of a definition list: a line "**term** *value* ...", then ": paragraph" and its
// indented lines.
QList<Entry> entries(const QString &text)
{
    static const QRegularExpression term(QStringLiteral(R"(^\*\*([^*]+)\*\*(?: \*([^*]+)\*)?)"));
    QList<Entry> found;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = term.match(lines.at(i));
        if (!match.hasMatch() || i + 1 >= lines.size() || !lines.at(i + 1).startsWith(u": "))
            continue;
        Entry entry{match.captured(1), match.captured(2), lines.at(i + 1).mid(2)};
        for (qsizetype j = i + 2; j < lines.size() && lines.at(j).startsWith(QStringLiteral("  ")); ++j)
            entry.paragraph += u' ' + lines.at(j).trimmed();
        found << entry;
    }
    return found;
}

Names terms(const QList<Entry> &list)
{
    Names names;
    for (const Entry &entry : list)
        names << entry.term;
    return names;
}

// Every "--option" a text names.
Names optionsNamed(const QString &text)
{
    static const QRegularExpression option(QStringLiteral(R"((?<![\w-])--([a-z][a-z0-9-]*))"));
    Names names;
    for (const QRegularExpressionMatch &match : option.globalMatch(text))
        names << QStringLiteral("--") + match.captured(1);
    return names;
}

// The options a --help lists: the first word of each line of its list of options.
Names optionsOfHelp(const QString &help)
{
    static const QRegularExpression line(QStringLiteral(R"(^  (?:-\w, )?(--[a-z][a-z0-9-]*))"),
                                         QRegularExpression::MultilineOption);
    Names names;
    for (const QRegularExpressionMatch &match : line.globalMatch(help))
        names << match.captured(1);
    names.remove(QStringLiteral("--help-all")); // Qt's own, about Qt's options
    return names;
}

// The names of a set, sorted, for a message that says which.
QString listed(const Names &names)
{
    QStringList sorted(names.cbegin(), names.cend());
    sorted.sort();
    return sorted.join(QStringLiteral(", "));
}

// What the service prints for these arguments, and its exit status.
QString runService(const QStringList &arguments, int *status)
{
    QProcess process;
    process.start(QStringLiteral(PRAVOLO_SERVER_PROGRAM), arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        *status = -1;
        return {};
    }
    *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class tst_ManualPages : public QObject {
    Q_OBJECT

    QString m_serverPage;
    QString m_clientPage;

private slots:
    void initTestCase()
    {
        m_serverPage = manualPage("pravolo-server.1");
        m_clientPage = manualPage("pravolo.1");
        QVERIFY2(!m_serverPage.isEmpty() && !m_clientPage.isEmpty(), PRAVOLO_MANUALS);
    }

    // What the parser takes, as --help shows it, is what the page's OPTIONS describe; an option
    // described there is one the parser knows.
    void everyOptionOfTheServiceIsInItsPageAndItsHelp()
    {
        int status = 0;
        const QString help = runService({QStringLiteral("--help")}, &status);
        QCOMPARE(status, 0);
        const Names helped = optionsOfHelp(help);
        const Names documented = terms(entries(section(m_serverPage, QStringLiteral("# OPTIONS"))));
        QVERIFY2(helped.contains(QStringLiteral("--port")), qPrintable(help));
        QVERIFY2((helped - documented).isEmpty(),
                 qPrintable(QStringLiteral("not in the manual page: ") + listed(helped - documented)));
        QVERIFY2((documented - helped).isEmpty(),
                 qPrintable(QStringLiteral("not in --help: ") + listed(documented - helped)));
        // And the parser itself knows each one (an unknown option is exit status 1).
        for (const Entry &entry : entries(section(m_serverPage, QStringLiteral("# OPTIONS")))) {
            if (entry.term == u"--help")
                continue;
            QStringList arguments{QStringLiteral("pravolo-server"), entry.term};
            if (!entry.value.isEmpty())
                arguments << QStringLiteral("1");
            const ServerOptions parsed = ServerOptions::parse(arguments, 2);
            QVERIFY2(parsed.exitStatus != 1, qPrintable(entry.term + QStringLiteral(": ") + parsed.error));
        }
    }

    // Each option's paragraph names the value that --help names, and its default.
    void eachOptionsParagraphAgreesWithItsDeclaration()
    {
        QHash<QString, Entry> documented;
        for (const Entry &entry : entries(section(m_serverPage, QStringLiteral("# OPTIONS"))))
            documented.insert(entry.term, entry);
        for (const ServerOptions::Declaration &option : ServerOptions::declarations(3)) {
            const QString name = QStringLiteral("--") + option.name;
            QVERIFY2(documented.contains(name), qPrintable(name));
            const Entry &entry = documented[name];
            QVERIFY2(entry.value == option.valueName,
                     qPrintable(QStringLiteral("%1: the page names the value %2, --help %3")
                                    .arg(name, entry.value, option.valueName)));
            if (option.name == u"threads") // the machine's, not a number of the page
                QVERIFY2(entry.paragraph.contains(QStringLiteral("CPUs this process may use")),
                         qPrintable(entry.paragraph));
            else if (!option.defaultValue.isEmpty())
                QVERIFY2(entry.paragraph.contains(QStringLiteral("default ") + option.defaultValue),
                         qPrintable(QStringLiteral("%1: the page does not give its default %2: %3")
                                        .arg(name, option.defaultValue, entry.paragraph)));
            QVERIFY2(entry.paragraph.size() > option.help.size() / 2, qPrintable(name));
        }
    }

    // Each command's own --help against its part of the page: the same options, the same
    // subcommands.
    void everyCommandIsInThePageWithItsOptions_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("bank") << QStringLiteral("bank");
        QTest::newRow("accounts") << QStringLiteral("accounts");
        QTest::newRow("teachers") << QStringLiteral("teachers");
    }
    void everyCommandIsInThePageWithItsOptions()
    {
        QFETCH(QString, command);
        int status = 0;
        const QString help = runService({command, QStringLiteral("--help")}, &status);
        QCOMPARE(status, 0);
        const QString part = section(m_serverPage, QStringLiteral("## ") + command);
        QVERIFY2(!part.isEmpty(), qPrintable(QStringLiteral("no section ## ") + command));
        Names helped = optionsOfHelp(help);
        helped.remove(QStringLiteral("--help")); // every command's, said once above them
        const Names named = optionsNamed(part);
        QVERIFY2((helped - named).isEmpty(),
                 qPrintable(QStringLiteral("not in the page: ") + listed(helped - named)));
        QVERIFY2((named - helped).isEmpty(),
                 qPrintable(QStringLiteral("not taken by %1: ").arg(command) + listed(named - helped)));

        // The subcommands, from the description of the parser's first argument: "a, b or c".
        static const QRegularExpression commandLine(QStringLiteral(R"(^  command\s+(.+)$)"),
                                                    QRegularExpression::MultilineOption);
        const QRegularExpressionMatch listing = commandLine.match(help);
        QVERIFY2(listing.hasMatch(), qPrintable(help));
        const QStringList words = listing.captured(1).split(QRegularExpression(QStringLiteral(",? or |, ")));
        const Names subcommands(words.cbegin(), words.cend());
        Names described = terms(entries(part));
        QCOMPARE(listed(described), listed(subcommands));
        QVERIFY2(section(m_serverPage, QStringLiteral("# SYNOPSIS"))
                     .contains(QStringLiteral("**pravolo-server %1**").arg(command)),
                 qPrintable(command));
    }

    // The page describes no command that the program does not have.
    void thePageDescribesOnlyTheseCommands()
    {
        static const QRegularExpression heading(QStringLiteral(R"(^## (\S+)$)"),
                                                QRegularExpression::MultilineOption);
        Names described;
        for (const QRegularExpressionMatch &match :
             heading.globalMatch(section(m_serverPage, QStringLiteral("# COMMANDS"))))
            described << match.captured(1);
        QCOMPARE(listed(described), QStringLiteral("accounts, bank, teachers"));
    }

    // The page names what an administrator looks for beyond the options.
    void theServicesPageHasItsSections_data()
    {
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("PostgreSQL") << "# POSTGRESQL"
                                    << "postgresql://user@host[:port]/dbname";
        QTest::newRow("the teachers' pages") << "# THE TEACHERS' PAGES"
                                             << "*/teacher/*";
        QTest::newRow("files") << "# FILES"
                               << "/var/lib/pravolo-server/practice.db";
        QTest::newRow("exit status") << "# EXIT STATUS"
                                     << "2 on";
        QTest::newRow("the systemd unit") << "# THE SERVICE"
                                          << "PRAVOLO_SERVER_OPTIONS";
    }
    void theServicesPageHasItsSections()
    {
        QFETCH(QString, heading);
        QFETCH(QString, mentions);
        QVERIFY2(section(m_serverPage, heading).contains(mentions), qPrintable(heading));
    }

    // Every settings key the client reads or writes is described in its page, and none other.
    void everySettingOfTheClientIsInItsPage()
    {
        static const QRegularExpression key(QStringLiteral(
            R"re((?:value|setValue|contains)\(\s*QStringLiteral\("([A-Za-z]+/[A-Za-z]+)"\))re"));
        Names used;
        QDirIterator sources(QStringLiteral(PRAVOLO_CLIENT_SOURCES), {QStringLiteral("*.cpp")}, QDir::Files,
                             QDirIterator::Subdirectories);
        while (sources.hasNext()) {
            const QString text = readText(sources.next());
            QVERIFY2(!text.contains(QStringLiteral("QCommandLineOption")),
                     qPrintable(sources.filePath()
                                + QStringLiteral(": the client takes options: describe them in "
                                                 "pravolo.1.md and check them here")));
            if (!text.contains(QStringLiteral("QSettings")))
                continue;
            for (const QRegularExpressionMatch &match : key.globalMatch(text))
                used << match.captured(1);
        }
        QVERIFY2(used.contains(QStringLiteral("service/url")), qPrintable(listed(used)));
        const Names documented = terms(entries(section(m_clientPage, QStringLiteral("# SETTINGS"))));
        QVERIFY2((used - documented).isEmpty(),
                 qPrintable(QStringLiteral("not in pravolo.1.md: ") + listed(used - documented)));
        QVERIFY2((documented - used).isEmpty(),
                 qPrintable(QStringLiteral("described but never read: ") + listed(documented - used)));
    }
};

QTEST_GUILESS_MAIN(tst_ManualPages)
#include "tst_manualpages.moc"
