#include "GuiHarness.h"
#include "media/Audio.h"
#include "media/MediaPlayerDevice.h"
#include "state/AppState.h"

#include <QFile>
#include <QTest>

#include <optional>

using namespace PublicFunc;

Q_DECLARE_METATYPE(std::optional<qint64>)

class tst_Audio : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareGuiTests(); }

    void secondsToTime_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("time");
        QTest::newRow("nothing") << 0 << "00:00:00";
        QTest::newRow("under a minute") << 59 << "00:00:59";
        QTest::newRow("minutes and seconds") << 150 << "00:02:30";
        QTest::newRow("just under an hour") << 3599 << "00:59:59";
        QTest::newRow("one hour") << 3600 << "01:00:00";
        QTest::newRow("minutes count past the hour") << 3725 << "01:02:05";
        QTest::newRow("two hours three minutes") << 7384 << "02:03:04";
        QTest::newRow("last second of a day") << 86399 << "23:59:59";
        QTest::newRow("hours run into the next day") << 90061 << "01:01:01";
        QTest::newRow("a clip of 125.4 s") << 131 << "00:02:11";
    }

    void secondsToTime()
    {
        QFETCH(int, seconds);
        QFETCH(QString, time);
        QCOMPARE(TimeText(SecondsToTime(seconds)), time);
    }

    void negativeLengthsHaveNoTimeLeft()
    {
        QVERIFY(SecondsToTime(-5) < TimeValue(0));
        QVERIFY(SecondsToTime(-3725) > TimeValue(-60)); // no hours or minutes below zero
    }

    void playMeasuresTheClip_data()
    {
        QTest::addColumn<std::optional<qint64>>("length");
        QTest::addColumn<int>("audioSeconds");
        QTest::newRow("125.4 s") << std::optional<qint64>(125400) << 131;
        QTest::newRow("2.5 s rounds to the even 2") << std::optional<qint64>(2500) << 8;
        QTest::newRow("3.5 s rounds to the even 4") << std::optional<qint64>(3500) << 10;
        QTest::newRow("2.501 s") << std::optional<qint64>(2501) << 9;
        QTest::newRow("no length keeps the last one") << std::optional<qint64>() << 17;
    }

    void playMeasuresTheClip()
    {
        QFETCH(std::optional<qint64>, length);
        QFETCH(int, audioSeconds);
        GuiHarness harness;
        AppState.AudioSeconds = 17;
        harness.audio.length = length;

        PlayMp3(QStringLiteral("http://svc/a b.mp3"));

        QCOMPARE(AppState.AudioSeconds, audioSeconds);
        QCOMPARE(harness.audio.calls, (QStringList{"close", "open http://svc/a b.mp3", "play", "length"}));
    }

    void mediaAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        QTest::newRow("relative") << "media/audio/1.mp3"
                                  << "http://base/media/audio/1.mp3";
        QTest::newRow("http") << "http://cdn/1.mp3"
                              << "http://cdn/1.mp3";
        QTest::newRow("https") << "https://cdn/1.mp3"
                               << "https://cdn/1.mp3";
        QTest::newRow("http anywhere in it") << "x/http://cdn/1.mp3"
                                             << "x/http://cdn/1.mp3";
        QTest::newRow("capitals are relative") << "HTTP://CDN/1.MP3"
                                               << "http://base/HTTP://CDN/1.MP3";
    }

    void mediaAddresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        AppState.DomainUrl = QStringLiteral("http://base");
        QCOMPARE(MediaAddress(address), expected);
    }

    void aRealClipPlaysAndIsMeasured_data()
    {
        QTest::addColumn<bool>("overHttp");
        QTest::newRow("local file") << false;
        QTest::newRow("http address") << true;
    }

    void aRealClipPlaysAndIsMeasured()
    {
        QFETCH(bool, overHttp);
        FakeService service;
        QFile clip(QStringLiteral(PRAVOLO_TEST_DATA "/short.mp3"));
        QVERIFY(clip.open(QIODevice::ReadOnly));
        service.on(QStringLiteral("/short.mp3"), {clip.readAll()});
        const QString address = overHttp ? service.base() + QStringLiteral("/short.mp3") : clip.fileName();

        MediaPlayerDevice device;
        device.open(address);
        device.play();
        const std::optional<qint64> length = device.lengthMs();
        device.pause();
        device.resume();
        device.close();

        QVERIFY(length.has_value());
        QVERIFY2(qAbs(*length - 1500) <= 150, qPrintable(QString::number(*length)));
    }

    void eachClipIsMeasuredOnItsOwn_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("nothing before") << "";
        QTest::newRow("after a missing file") << "DATA/no-such-clip.mp3";
        QTest::newRow("after a file that is no audio") << "DATA/not-a-picture.gif";
        QTest::newRow("after a missing address") << "SERVICE/missing.mp3";
        QTest::newRow("after an unreachable address") << "http://127.0.0.1:1/clip.mp3";
        QTest::newRow("after a truncated clip") << "SERVICE/half.mp3";
        QTest::newRow("after a clip that never finishes") << "SERVICE/endless.mp3";
        QTest::newRow("after random bytes") << "SERVICE/random.mp3";
    }

    // A clip that fails must not make the next, good one unmeasurable.
    void eachClipIsMeasuredOnItsOwn()
    {
        QFETCH(QString, before);
        FakeService service;
        const QByteArray clip = testData("short.mp3");
        service.on(QStringLiteral("/short.mp3"), {clip});
        service.on(QStringLiteral("/half.mp3"), {clip.left(clip.size() / 2)});
        service.on(QStringLiteral("/endless.mp3"), {clip, 200, 0, FakeService::Behaviour::HeadersThenStall});
        service.on(QStringLiteral("/random.mp3"), {QByteArray(4096, '\x5a')});
        MediaPlayerDevice device;
        device.setLengthWaitMs(2000);
        if (!before.isEmpty()) {
            device.open(before.replace(QStringLiteral("DATA"), QStringLiteral(PRAVOLO_TEST_DATA))
                            .replace(QStringLiteral("SERVICE"), service.base()));
            device.play();
            // A clip that cannot be measured has no length; a truncated one may have the length of
            // what arrived. Either way the wait ends.
            const std::optional<qint64> length = device.lengthMs();
            QVERIFY(!length || *length < 1500);
            device.close();
        }
        device.open(service.base() + QStringLiteral("/short.mp3"));
        device.play();
        const std::optional<qint64> length = device.lengthMs();
        device.close();
        QVERIFY(length.has_value());
        QVERIFY2(qAbs(*length - 1500) <= 150, qPrintable(QString::number(*length)));
    }

    void aClipThatCannotBeOpenedHasNoLength()
    {
        MediaPlayerDevice device;
        device.open(QStringLiteral(PRAVOLO_TEST_DATA "/not-a-picture.gif"));
        device.play();
        QCOMPARE(device.lengthMs(), std::optional<qint64>());
        device.open(QStringLiteral("no such clip"));
        QCOMPARE(device.lengthMs(), std::optional<qint64>());
    }
};

QTEST_MAIN(tst_Audio)
#include "tst_audio.moc"
