/*
 * Loads pictures through LoadPictureFromPath and compares the size of the pixmap that comes back
 * with the one expected, for local files, file addresses and addresses of the harness's fake
 * service. A row of the data table pairs a path with a size, and an invalid size stands for "no
 * picture". The test body first registers the replies, then puts the service's base address in
 * place of the word SERVICE, then loads. Helpers build a PNG by hand, chunk by chunk, because it
 * has to declare far more pixels than an encoder could be given here.
 */
#include "GuiHarness.h"
#include "media/LoadPicture.h"
#include "service/HttpText.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTest>
#include <QUrl>

using namespace PublicFunc;

namespace {

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        // The cast keeps a byte such as 0x89 from being sign-extended where char is signed, which
        // would flip the upper 24 bits too.
        crc ^= quint8(byte);
        // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // mixed in without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// A PNG chunk is a big-endian length, four type bytes, the data and a CRC. The length counts the
// data alone, while the CRC covers type and data. Empty data, as in IEND, still gives 12 bytes.
QByteArray chunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream << quint32(data.size());
    out += type + data;
    // The bytes appended directly moved past the first stream, whose position is still 4. Writing
    // the CRC through it would overwrite the type, hence a second stream opened at the end.
    QDataStream tail(&out, QIODevice::Append);
    tail << crc32(type + data);
    return out;
}

// A valid PNG that declares 30,000 x 30,000 pixels (3.6 GB to decode) in a few hundred bytes.
QByteArray hugePngHeader()
{
    QByteArray header;
    QDataStream stream(&header, QIODevice::WriteOnly);
    stream << quint32(30000) << quint32(30000) << quint8(8) << quint8(6) << quint8(0) << quint8(0)
           << quint8(0);
    // qCompress puts four bytes of length before the zlib data, and IDAT must hold the zlib data
    // alone.
    const QByteArray rows = qCompress(QByteArray(64 * 1024, '\0')).mid(4); // a zlib stream
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", rows)
           + chunk("IEND", {});
}

} // namespace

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
        // Qt's GIF reader shows what arrived of a truncated GIF, as a browser does; PNG refuses.
        QTest::newRow("truncated picture") << "SERVICE/media/half.png" << QSize();
        QTest::newRow("random bytes") << "SERVICE/media/random.gif" << QSize();
        QTest::newRow("30,000 x 30,000 declared") << "SERVICE/media/bomb.png" << QSize();
        QTest::newRow("over 32 MB") << "SERVICE/media/huge.gif" << QSize();
        QTest::newRow("never finishes") << "SERVICE/media/endless.gif" << QSize();
        QTest::newRow("reset in the middle") << "SERVICE/media/reset.gif" << QSize();
    }

    void loadsFilesAndAddresses()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        GuiHarness harness;
        // Keeps the rows whose body does not end by itself from holding up the run.
        SetRequestTimeoutMs(300);
        harness.service.on(QStringLiteral("/media/small.gif"), {testData("small.gif")});
        harness.service.on(QStringLiteral("/media/text.gif"), {"hello"});
        harness.service.on(QStringLiteral("/media/stall.gif"), {{}, 200, 0, FakeService::Behaviour::Stall});
        const QByteArray large = testData("large.gif");
        QByteArray png;
        QBuffer pngBuffer(&png);
        pngBuffer.open(QIODevice::WriteOnly);
        QImage(200, 100, QImage::Format_RGB32).save(&pngBuffer, "PNG");
        harness.service.on(QStringLiteral("/media/half.png"), {png.left(png.size() / 2)});
        QByteArray random(4096, Qt::Uninitialized);
        for (char &byte : random)
            byte = char(QRandomGenerator::global()->bounded(256));
        harness.service.on(QStringLiteral("/media/random.gif"), {random});
        harness.service.on(QStringLiteral("/media/bomb.png"), {hugePngHeader()});
        // A readable GIF padded to one byte over the limit: its length is what gets it refused.
        QByteArray huge = large;
        huge.resize(MaxMediaBytes + 1, '\0');
        harness.service.on(QStringLiteral("/media/huge.gif"), {huge});
        harness.service.on(QStringLiteral("/media/endless.gif"),
                           {{}, 200, 0, FakeService::Behaviour::Endless});
        harness.service.on(QStringLiteral("/media/reset.gif"),
                           {large, 200, 0, FakeService::Behaviour::ResetMidBody});
        path.replace(QStringLiteral("SERVICE"), harness.service.base());

        const QPixmap picture = LoadPictureFromPath(path);

        // The size is compared just for expected pictures, since a null pixmap measures 0 x 0 and
        // QSize() is -1 x -1.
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
        // A cache between the two loads would leave one request here.
        QCOMPARE(harness.service.paths().size(), 2);
    }
};

QTEST_MAIN(tst_LoadPicture)
#include "tst_loadpicture.moc"
