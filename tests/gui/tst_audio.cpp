/*
 * Follows a clip from the request for its address to the calls the sound device gets, and checks
 * the helpers that measure MP3 bytes, format times and complete media addresses. The play tests
 * give PlayMp3 an address, let the event loop bring the bytes from the harness' service, then look
 * at AppState.AudioSeconds or at the calls the harness' device recorded. The two tests on a real
 * MediaPlayerDevice skip under Wine. PULSE_SERVER is an environment variable of the whole process,
 * so initTestCase settles it before the GUI is prepared and before a device is made.
 */
#include "DieWithParent.h"
#include "GuiHarness.h"
#include "media/Audio.h"
#include "media/MediaPlayerDevice.h"
#include "mp3/Mp3Length.h"
#include "practice/FrmTestMain.h"
#include "service/HttpText.h"
#include "state/AppState.h"
#include "Wine.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace PublicFunc;

// QTest stores the cells of a data table as QVariants, so a column of this type needs it
// registered as a metatype. An empty optional then stands for a clip whose length the device
// cannot tell.
Q_DECLARE_METATYPE(std::optional<qint64>)

class tst_Audio : public QObject {
    Q_OBJECT

    // With PRAVOLO_TEST_SOUND_SERVER set, the clips play on a sound server of this test's own
    // (PulseAudio with a sink that plays into nothing); else on none: a computer without audio.
    QTemporaryDir m_sound;
    // Declared after m_sound and so destroyed before it: a server still running then is ended by
    // QProcess before the directory with its socket is removed.
    QProcess m_soundServer;

private slots:
    // Starts the sound server if one is asked for and points PULSE_SERVER at its socket. A QSKIP
    // or a failed check here keeps the test functions from running at all.
    void initTestCase()
    {
        // The path is used in both cases. Without a server nobody creates this socket, so a
        // connection to it fails, which is how a computer without audio is had even where the
        // desktop has a sound server running.
        const QString socket = m_sound.filePath(QStringLiteral("native"));
        if (qEnvironmentVariableIsSet("PRAVOLO_TEST_SOUND_SERVER")) {
            const QString pulseaudio = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
            if (pulseaudio.isEmpty())
                QSKIP("no PulseAudio to play the clips on (scripts/install-deps.sh installs it)");
            // Starts from the whole environment, so that the server still finds its libraries and
            // modules, and replaces just the directories below.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // With home, runtime and configuration directories inside the temporary one, the
            // server neither reads the user's settings nor meets the user's own server.
            for (const char *name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"})
                environment.insert(QLatin1String(name), m_sound.path());
            m_soundServer.setProcessEnvironment(environment);
            // The server's errors appear among the test's own output, where a failed start can be
            // read.
            m_soundServer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Has to come before start(), as it prepares the process that is about to be launched.
            dieWithParent(m_soundServer);
            m_soundServer.start(
                pulseaudio,
                {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                 QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                 QStringLiteral("--log-level=error"), QStringLiteral("--load=module-null-sink"),
                 QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket});
            // Tells only that the program was launched. It creates its socket some time later, so
            // the next line polls for the file; going on at once could have the first client find
            // no server.
            QVERIFY(m_soundServer.waitForStarted(10000));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 20000);
        }
        // Set before anything of the multimedia system looks for a sound server.
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socket).toUtf8());
        prepareGuiTests();
    }

    // Asks the server to end, gives it five seconds, then kills it. Without a server the process
    // is NotRunning and there is nothing to do.
    void cleanupTestCase()
    {
        if (m_soundServer.state() == QProcess::NotRunning)
            return;
        m_soundServer.terminate();
        if (!m_soundServer.waitForFinished(5000)) {
            m_soundServer.kill();
            m_soundServer.waitForFinished(5000);
        }
    }

    // Seconds against hh:mm:ss. 3725 is 3600 + 2 * 60 + 5 and so reads 01:02:05.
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
        // 90061 is 86400 + 3661: the full day drops out of the text and 3661 is left, which is
        // 01:01:01.
        QTest::newRow("hours run into the next day") << 90061 << "01:01:01";
        // 131 is what playMeasuresTheClip expects in AudioSeconds for a clip of 125400 ms, here as
        // the text made from it: 2 * 60 + 11.
        QTest::newRow("a clip of 125.4 s") << 131 << "00:02:11";
    }

    void secondsToTime()
    {
        QFETCH(int, seconds);
        QFETCH(QString, time);
        QCOMPARE(TimeText(SecondsToTime(seconds)), time);
    }

    // A count of seconds below zero has to stay below zero as a time, so that it can be told from
    // a countdown that stands at 0.
    void negativeLengthsHaveNoTimeLeft()
    {
        QVERIFY(SecondsToTime(-5) < TimeValue(0));
        // 3725 seconds hold an hour and two minutes, yet the result lies above -60: just the
        // remainder by 60, which is -5, can be left.
        QVERIFY(SecondsToTime(-3725) > TimeValue(-60)); // no hours or minutes below zero
    }

    // AudioSeconds is the length rounded to whole seconds, a half going to the even number, plus
    // 6. So 125.4 s gives 125 + 6 = 131, 2.5 s gives 2 + 6 = 8, 3.5 s gives 4 + 6 = 10 and 2.501 s
    // gives 3 + 6 = 9.
    void playMeasuresTheClip_data()
    {
        QTest::addColumn<std::optional<qint64>>("length");
        QTest::addColumn<int>("audioSeconds");
        QTest::newRow("125.4 s") << std::optional<qint64>(125400) << 131;
        QTest::newRow("2.5 s rounds to the even 2") << std::optional<qint64>(2500) << 8;
        QTest::newRow("3.5 s rounds to the even 4") << std::optional<qint64>(3500) << 10;
        QTest::newRow("2.501 s") << std::optional<qint64>(2501) << 9;
        // 17 is the value the test puts into AudioSeconds beforehand, so finding it again means
        // that nothing was written.
        QTest::newRow("no length keeps the last one") << std::optional<qint64>() << 17;
    }

    void playMeasuresTheClip()
    {
        QFETCH(std::optional<qint64>, length);
        QFETCH(int, audioSeconds);
        GuiHarness harness;
        // The service knows the clip by its encoded path while PlayMp3 gets the address with a
        // plain space. The request is therefore encoded on its way, and the device is still given
        // the address as it was written.
        harness.service.on(QStringLiteral("/a%20b.mp3"), {testData("short.mp3")});
        AppState.AudioSeconds = 17;
        harness.audio.length = length;
        int arrivals = 0;
        QObject context;

        // No event loop runs between this call and the first comparison, so the calls seen there
        // were made by PlayMp3 itself: the device is closed before the clip has come.
        PlayMp3(harness.service.base() + QStringLiteral("/a b.mp3"), &context, [&] { ++arrivals; });

        // Nothing waits for the clip: it is asked for, and plays once it is here.
        QCOMPARE(harness.audio.calls, QStringList{"close"});
        // Spins the event loop until the bytes are here. The callback comes in the row without a
        // length too.
        QTRY_COMPARE(arrivals, 1);
        QCOMPARE(AppState.AudioSeconds, audioSeconds);
        QCOMPARE(harness.audio.calls,
                 (QStringList{"close", "open " + harness.service.base() + "/a b.mp3", "play", "length"}));
    }

    // A clip that cannot be had plays nothing and keeps the last length; the caller still hears.
    void aClipThatCannotBeHad_data()
    {
        // The behaviour travels as an int and is cast back in the test, which spares the enum a
        // metatype of its own.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("behaviour");
        QTest::newRow("missing") << "/clip.mp3" << 404 << int(FakeService::Behaviour::Answer);
        QTest::newRow("a fault of the service") << "/clip.mp3" << 500 << int(FakeService::Behaviour::Answer);
        QTest::newRow("reset") << "/clip.mp3" << 200 << int(FakeService::Behaviour::Reset);
        QTest::newRow("cut short") << "/clip.mp3" << 200 << int(FakeService::Behaviour::ResetMidBody);
        QTest::newRow("never ends") << "/clip.mp3" << 200 << int(FakeService::Behaviour::HeadersThenStall);
        // An empty path makes the test pass the name of a file on disk instead. The service is not
        // asked then, so status and behaviour do not matter.
        QTest::newRow("no web address") << "" << 0 << 0;
    }

    void aClipThatCannotBeHad()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(int, behaviour);
        GuiHarness harness;
        // The row that never ends gives up after half a second, well inside the five seconds that
        // QTRY_COMPARE waits by default.
        SetRequestTimeoutMs(500);
        harness.service.on(QStringLiteral("/clip.mp3"),
                           {testData("short.mp3"), status, 0, FakeService::Behaviour(behaviour)});
        AppState.AudioSeconds = 17;
        // Were this length used, AudioSeconds would become 8 (1.5 s rounds to 2, plus 6), so the
        // 17 found below shows that it was not.
        harness.audio.length = 1500;
        int arrivals = 0;
        QObject context;

        PlayMp3(path.isEmpty() ? QStringLiteral(PRAVOLO_TEST_DATA "/short.mp3")
                               : harness.service.base() + path,
                &context, [&] { ++arrivals; });

        QTRY_COMPARE(arrivals, 1);
        QCOMPARE(AppState.AudioSeconds, 17);
        // Just the close that precedes a fetch: the device was neither opened nor asked for a
        // length.
        QCOMPARE(harness.audio.calls, QStringList{"close"});
    }

    void playingTheSameClipAgainFetchesNothing()
    {
        GuiHarness harness;
        harness.service.on(QStringLiteral("/clip.mp3"), {testData("short.mp3")});
        harness.audio.length = 2500;
        const QString clip = harness.service.base() + QStringLiteral("/clip.mp3");
        QObject context;
        bool first = false;
        PlayMp3(clip, &context, [&] { first = true; });
        QTRY_VERIFY(first);
        // Forgets the calls of the first play, so that the comparison below sees those of the
        // second alone.
        harness.audio.calls.clear();

        bool again = false;
        PlayMp3(clip, &context, [&] { again = true; });

        // A plain QVERIFY, as the callback has to run before PlayMp3 returns. QTRY_VERIFY would
        // also accept a second fetch.
        QVERIFY(again); // at once, from the bytes kept
        QCOMPARE(harness.audio.calls, (QStringList{"close", "open " + clip, "play", "length"}));
        // The service's log covers both plays and holds a single request.
        QCOMPARE(harness.service.paths(), QStringList{QStringLiteral("/clip.mp3")});
    }

    void aClipOvertakenByAnotherChangesNothing()
    {
        GuiHarness harness;
        harness.service.on(QStringLiteral("/first.mp3"),
                           {testData("short.mp3"), 200, 0, FakeService::Behaviour::Hold});
        harness.service.on(QStringLiteral("/second.mp3"), {testData("short.mp3")});
        harness.audio.length = 2500;
        QObject context;
        bool firstArrived = false;
        bool secondArrived = false;
        PlayMp3(harness.service.base() + QStringLiteral("/first.mp3"), &context,
                [&] { firstArrived = true; });
        // Waits until the first request has reached the service and is held there, so that the
        // second clip really overtakes a fetch under way.
        QTRY_COMPARE(harness.service.held(), 1);

        PlayMp3(harness.service.base() + QStringLiteral("/second.mp3"), &context,
                [&] { secondArrived = true; });
        QTRY_VERIFY(secondArrived);
        // The first fetch was dropped when the second clip was asked for: its reply goes nowhere.
        harness.service.release();
        QVERIFY(!firstArrived);
        // Both plays close the device, so just the open calls are compared: they tell which clip
        // got to it.
        QCOMPARE(harness.audio.calls.filter(QStringLiteral("open")),
                 QStringList{"open " + harness.service.base() + "/second.mp3"});
    }

    // Stopping a clip during its fetch does not end the fetch. The bytes still give AudioSeconds
    // its value, but playback and the caller's callback are left out.
    void aClipStoppedOnItsWayIsMeasuredNotPlayed()
    {
        GuiHarness harness;
        harness.service.on(QStringLiteral("/clip.mp3"),
                           {testData("short.mp3"), 200, 0, FakeService::Behaviour::Hold});
        harness.audio.length = 2500;
        QObject context;
        bool arrived = false;
        PlayMp3(harness.service.base() + QStringLiteral("/clip.mp3"), &context, [&] { arrived = true; });
        QTRY_COMPARE(harness.service.held(), 1);

        CloseMp3(); // the Stop button

        harness.service.release();
        // 2.5 s rounds to 2, and 6 more make 8. Waiting for this value also makes sure that the
        // reply has been handled before the checks below.
        QTRY_COMPARE(AppState.AudioSeconds, 8);
        QVERIFY(!harness.audio.calls.contains(QStringLiteral("play")));
        // Whatever measuring asks of the device, it is closed again at the end.
        QCOMPARE(harness.audio.calls.last(), QStringLiteral("close"));
        // Stopped, the clip is over: nothing starts for it (its countdown).
        QVERIFY(!arrived);
    }

    // An expected length of -1 stands for no length at all. The tolerance is in milliseconds too.
    void theLengthOfAnMp3_data()
    {
        QTest::addColumn<QByteArray>("clip");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<qint64>("tolerance");
        // A 2 s tone at 22.05 kHz: constant bit rate without the encoder's header and with a tag in
        // front (the encoder's padding counts, a frame or two), variable bit rate with the header.
        QTest::newRow("constant bit rate") << testData("tone-cbr.mp3") << qint64(2000) << qint64(80);
        QTest::newRow("variable bit rate") << testData("tone-vbr.mp3") << qint64(2000) << qint64(10);
        QTest::newRow("ID3 tag in front") << testData("tone-id3.mp3") << qint64(2000) << qint64(80);
        QTest::newRow("spoken clip") << testData("short.mp3") << qint64(1500) << qint64(100);
        // The first 4100 bytes hold about half of the 2 s tone and have to measure as about 1 s:
        // the length follows the bytes at hand.
        QTest::newRow("cut in half") << testData("tone-cbr.mp3").left(4100) << qint64(1000) << qint64(120);
        QTest::newRow("no audio") << testData("small.gif") << qint64(-1) << qint64(0);
        QTest::newRow("nothing") << QByteArray() << qint64(-1) << qint64(0);
        // An MPEG audio frame begins with a byte of all ones. These 4096 equal bytes contain none,
        // so no frame can be found in them.
        QTest::newRow("noise") << QByteArray(4096, '\x5a') << qint64(-1) << qint64(0);
    }

    void theLengthOfAnMp3()
    {
        QFETCH(QByteArray, clip);
        QFETCH(qint64, expected);
        QFETCH(qint64, tolerance);
        const std::optional<qint64> length = Mp3LengthMs(clip);
        if (expected < 0) {
            // No length is an empty optional and not 0, which would pass for a very short clip.
            QCOMPARE(length, std::optional<qint64>());
            return;
        }
        QVERIFY(length.has_value());
        QVERIFY2(qAbs(*length - expected) <= tolerance, qPrintable(QString::number(*length)));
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
        // Set without a slash at its end: the one in the expected addresses is added when they are
        // joined.
        AppState.DomainUrl = QStringLiteral("http://base");
        QCOMPARE(MediaAddress(address), expected);
    }

    // The real device plays a clip from memory and reads its length without the player.
    void aRealClipPlaysFromMemory()
    {
        // Wine's Media Foundation has no MP3 decoder: a real Windows plays the clip.
        if (underWine())
            QSKIP("Wine plays no MP3 through Media Foundation");
        MediaPlayerDevice device;
        // Before the first open there is no clip and so no length, which is an answer and not an
        // error.
        QCOMPARE(device.lengthMs(), std::optional<qint64>());
        // The address only names the clip here; the sound comes from the bytes passed with it.
        device.open(QStringLiteral("http://svc/short.mp3"), testData("short.mp3"));
        device.play();
        const std::optional<qint64> length = device.lengthMs();
        QVERIFY(length.has_value());
        QVERIFY2(qAbs(*length - 1500) <= 100, qPrintable(QString::number(*length)));
        // Pausing and resuming are merely gone through: there is no result to compare.
        device.pause();
        device.resume();
        // A clip that is no audio has no length, and the next good one is measured as ever.
        device.open(QStringLiteral("http://svc/not.mp3"), testData("not-a-picture.gif"));
        device.play();
        QCOMPARE(device.lengthMs(), std::optional<qint64>());
        device.open(QStringLiteral("http://svc/tone.mp3"), testData("tone-vbr.mp3"));
        // Asked without a play() before it, since the length does not depend on playback.
        QVERIFY(device.lengthMs().has_value());
        device.release();
        // release() lets go of the clip, and its length goes with it.
        QCOMPARE(device.lengthMs(), std::optional<qint64>());
    }

    // Without waiting, a question may replace one whose clip is still being fetched or opened;
    // with waiting, it replaces one whose clip has been measured.
    void listeningDrawsBackToBack_data()
    {
        QTest::addColumn<bool>("waitForEachClip");
        QTest::newRow("one after the other at once") << false;
        QTest::newRow("each once its clip plays") << true;
    }

    // Listening questions replace one another through the real player, with the clips of two
    // questions in turn (a clip played before is kept, one not is fetched): on a computer with no
    // working audio as on one with a sound card, nothing of the last clip may outlive its player.
    void listeningDrawsBackToBack()
    {
        QFETCH(bool, waitForEachClip);
        if (underWine())
            QSKIP("Wine plays no MP3 through Media Foundation");
        GuiHarness harness;
        MediaPlayerDevice device;
        // From here the application plays through the local device instead of the harness'
        // recording one. It has to be taken out again before this function ends and the device is
        // destroyed.
        SetAudioDevice(&device);
        harness.service.on(QStringLiteral("/media/a.mp3"), {testData("short.mp3")});
        harness.service.on(QStringLiteral("/media/b.mp3"), {testData("tone-cbr.mp3")});
        harness.service.on(QStringLiteral("/media/c.mp3"), {testData("tone-vbr.mp3")});
        AppState.Part1AllowNum = QStringLiteral("50");
        // The pointer turns null when the window is deleted, which the test checks during the
        // draws and waits for at the end.
        QPointer<FrmTestMain> w = harness.openPracticeWindow();
        w->setDrawRules({.level = 1, .type = 1, .postgraduate = 0, .bank = 0});
        harness.service.reply(QStringLiteral("getconfigcomment"), QStringLiteral("x<br>iscomment=0"));
        harness.service.reply(QStringLiteral("getopuserconfig"), QStringLiteral("x"));
        harness.service.reply(QStringLiteral("getuserconfig"),
                              QStringLiteral("x<br>userscore=1<br>part1allownum=50<br>part2allownum=1<br>"
                                             "part3allownum=1"));
        // Clip a comes back every second draw, with b and c in between, so that kept clips and
        // changes of clip both occur. The 40 draws go through this list ten times.
        const QStringList clips = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a"),
                                   QStringLiteral("c")};
        for (int i = 0; i < 40; ++i) {
            const QString clip = clips[i % clips.size()];
            // The replies have to be in place before the click that asks for them. The question
            // ids run from 700 to 739, so a question left over from the draw before would be
            // noticed.
            harness.service.reply(QStringLiteral("GetRandTD"), QStringLiteral("x<br>tid=%1").arg(700 + i));
            harness.service.reply(QStringLiteral("GetTD"),
                                  QStringLiteral("x<br>mp3url=media/%1.mp3<br>freeflag=0<br>tcountnum=1<br>"
                                                 "t_no1=1<br>t_value_value1=Q%2<br>opta_value1=A. oui<br>"
                                                 "finalanswer1=A<br>score1=1")
                                      .arg(clip)
                                      .arg(i));
            // Back to 0, so that the wait below ends with this question's clip and not with the
            // value of the last one.
            AppState.AudioSeconds = 0;
            QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
            QVERIFY(w);
            QCOMPARE(AppState.Tid, QString::number(700 + i));
            if (waitForEachClip)
                QTRY_VERIFY(AppState.AudioSeconds > 0);
        }
        // Hurried or missing playback must not show the student a message.
        QVERIFY(harness.boxes.isEmpty());
        // The last clip, played or not, goes with the window.
        w->close();
        QTRY_VERIFY(w.isNull());
        // Puts the harness' device back while the local one still exists, so that the application
        // is not left with a pointer to a destroyed object.
        SetAudioDevice(&harness.audio);
        // And the players of the closed clips go too.
        QTRY_COMPARE_WITH_TIMEOUT(MediaPlayerDevice::players(), 0, 10000);
    }
};

QTEST_MAIN(tst_Audio)
#include "tst_audio.moc"
