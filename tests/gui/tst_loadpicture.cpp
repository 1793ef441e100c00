#include "GuiHarness.h"
#include "media/LoadPicture.h"
#include "service/HttpText.h"

#include <QFile>
#include <QTest>
#include <QUrl>

using namespace PublicFunc;

class tst_LoadPicture : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareGuiTests(); }

    void loadsFilesAndAddresses_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        const QString data = QStringLiteral(PRAVOLO_TEST_DATA);
        QTest::newRow("local path") << data + "/small.gif" << QSize(5, 3);
        QTest::newRow("file address")
            << QUrl::fromLocalFile(data + "/large.gif").toString() << QSize(300, 400);
        QTest::newRow("empty text") << QString() << QSize();
        QTest::newRow("missing file") << data + "/missing.gif" << QSize();
        QTest::newRow("not a picture") << data + "/not-a-picture.gif" << QSize();
        QTest::newRow("http address") << "SERVICE/media/small.gif" << QSize(5, 3);
        QTest::newRow("http error status") << "SERVICE/media/missing.gif" << QSize();
        QTest::newRow("http body that is no picture") << "SERVICE/media/text.gif" << QSize();
        QTest::newRow("stalled server") << "SERVICE/media/stall.gif" << QSize();
        QTest::newRow("nothing listening") << "http://127.0.0.1:1/x.gif" << QSize();
    }

    void loadsFilesAndAddresses()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        GuiHarness harness;
        SetRequestTimeoutMs(300);
        harness.service.on(QStringLiteral("/media/small.gif"), {testData("small.gif")});
        harness.service.on(QStringLiteral("/media/text.gif"), {"hello"});
        harness.service.on(QStringLiteral("/media/stall.gif"), {{}, 200, 0, FakeService::Behaviour::Stall});
        path.replace(QStringLiteral("SERVICE"), harness.service.base());

        const QPixmap picture = LoadPictureFromPath(path);

        QCOMPARE(picture.isNull(), size.isEmpty());
        if (!size.isEmpty())
            QCOMPARE(picture.size(), size);
        QVERIFY(harness.boxes.isEmpty());
    }

    void nothingIsCached()
    {
        GuiHarness harness;
        harness.service.on(QStringLiteral("/media/small.gif"), {testData("small.gif")});
        const QString address = harness.service.base() + QStringLiteral("/media/small.gif");
        QVERIFY(!LoadPictureFromPath(address).isNull());
        QVERIFY(!LoadPictureFromPath(address).isNull());
        QCOMPARE(harness.service.paths().size(), 2);
    }
};

QTEST_MAIN(tst_LoadPicture)
#include "tst_loadpicture.moc"
