// A teacher's bank as a zip: the zips that are refused as a whole and why, a good one read as
// its bank with the media it names, a fault of its bank.json listed as bank check lists it, and
// a bank written as a zip that reads back the same.

#include "BankZip.h"

#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include <zip.h>

#include <sys/stat.h>

namespace {

// Has to stand above Gif and Mp3: variables of one source file are initialised in the order of
// their definitions, and both build their paths from it.
const QString TestData = QStringLiteral(PRAVOLO_TEST_DATA);

// A file that cannot be opened gives the same empty array as an empty file; initTestCase turns
// either into a failure.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The rows fill this by position, so the order of the members matters: {"x.gif", Gif, S_IFREG,
// true} is a regular file put in uncompressed.
struct Entry {
    QByteArray name;
    QByteArray data;
    mode_t type = S_IFREG; // S_IFDIR adds a folder
    bool stored = false;
    bool encrypted = false;
};

// A zip of the entries, made by libzip as a zip tool would.
QByteArray zipOf(const QList<Entry> &entries)
{
    zip_error_t error;
    zip_error_init(&error);
    // An empty buffer in memory that grows as the archive is written into it; no file is touched.
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t *archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive)
        return {};
    // zip_close gives up the archive's reference to the buffer. This second one keeps the buffer
    // alive to be read afterwards, and zip_source_free below releases it.
    zip_source_keep(buffer);
    for (const Entry &e : entries) {
        zip_int64_t index = -1;
        if (e.type == S_IFDIR) {
            index = zip_dir_add(archive, e.name.constData(), 0);
        } else {
            // The last argument 0 leaves the bytes with the entry: libzip does not copy them and
            // reads them only in zip_close, so the list must live until then.
            zip_source_t *data =
                zip_source_buffer(archive, e.data.constData(), zip_uint64_t(e.data.size()), 0);
            // Without an overwrite flag a name that is already in the archive gives -1, and the
            // whole zip comes back empty. Rows that need one name twice go through renamed().
            index = zip_file_add(archive, e.name.constData(), data, 0);
        }
        if (index < 0)
            return {};
        if (e.stored)
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        // The upper 16 bits of the attributes hold the Unix mode. A symbolic link is 0xA000 |
        // 0x1FF = 0xA1FF, stored as 0xA1FF0000. Plain files and folders keep what libzip gives
        // them.
        if (e.type != S_IFREG && e.type != S_IFDIR)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(e.type | 0777) << 16);
        if (e.encrypted)
            zip_file_set_encryption(archive, zip_uint64_t(index), ZIP_EM_AES_256, "secret");
    }
    // Compression, encryption and writing all happen here, so an error in an entry's data may show
    // only now.
    if (zip_close(archive) != 0)
        return {};
    QByteArray bytes;
    zip_stat_t status;
    // After the close the buffer holds the finished archive: its size is asked first, then all of
    // it is read in one call.
    if (zip_source_stat(buffer, &status) == 0 && zip_source_open(buffer) == 0) {
        bytes.resize(qsizetype(status.size));
        zip_source_read(buffer, bytes.data(), status.size);
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return bytes;
}

// The names a zip's directory lists, in its order.
QStringList namesIn(const QByteArray &zip)
{
    zip_error_t error;
    zip_error_init(&error);
    // The source points into the caller's bytes without copying them, so they must outlive the
    // archive.
    zip_source_t *source = zip_source_buffer_create(zip.constData(), zip_uint64_t(zip.size()), 0, &error);
    zip_t *archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive)
        return {QStringLiteral("no zip")};
    QStringList names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
        names << QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0));
    // Closes the archive without writing anything, and frees the source with it.
    zip_discard(archive);
    return names;
}

// Reads a number of up to four bytes stored lowest byte first, starting from the highest: 22 01
// (hex) gives 0x01, then 0x01 << 8 | 0x22 = 0x122. The cast to quint8 keeps a byte above 0x7F from
// being sign-extended over the rest.
quint32 little(const QByteArray &bytes, qsizetype at, int width)
{
    quint32 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | quint8(bytes.at(at + i));
    return value;
}

// The zip with a field of the entry's headers set: its local header's at localOffset and its
// directory entry's at centralOffset (-1 leaves that header as it is).
QByteArray withField(QByteArray zip, const QByteArray &name, int localOffset, int centralOffset,
                     quint32 value, int width = 4)
{
    // Goes through every place where the signature occurs and changes the header whose name is the
    // one asked for. nameLength and nameAt tell where such a header keeps the length of its name
    // and the name itself: 26 and 30 in a local header, 28 and 46 in a directory entry. A negative
    // offset ends the loop before its first round.
    const auto set = [&](const QByteArray &signature, int nameLength, int nameAt, int offset) {
        for (qsizetype at = zip.indexOf(signature); offset >= 0 && at >= 0;
             at = zip.indexOf(signature, at + 1)) {
            // The recorded length is used, so the whole name must match, not just its beginning.
            // This also passes over a signature that merely happens to occur in compressed data.
            if (zip.mid(at + nameAt, little(zip, at + nameLength, 2)) != name)
                continue;
            // Lowest byte first, as the zip format stores numbers: 50000 is 0xC350 and goes in as
            // 50 C3 00 00.
            for (int i = 0; i < width; ++i)
                zip[at + offset + i] = char(value >> (8 * i));
        }
    };
    set(QByteArray("PK\x03\x04", 4), 26, 30, localOffset);
    set(QByteArray("PK\x01\x02", 4), 28, 46, centralOffset);
    return zip;
}

// Two entries of one name, which libzip will not write: the other of the same length renamed.
QByteArray renamed(QByteArray zip, const QByteArray &from, const QByteArray &to)
{
    // Every occurrence is replaced, which reaches both the local header and the directory entry.
    // Equal lengths keep the recorded offsets true, and the old name must occur nowhere else in
    // the zip's bytes.
    return zip.replace(from, to);
}

// A bank file of a reading question with the picture and a listening question with the clip.
QByteArray bankJson(const QString &picture = QStringLiteral("pictures/small.gif"),
                    const QString &audio = QStringLiteral("audio/short.mp3"))
{
    // Both paths are filled in by one call of arg, so a "%2" within the first would stay as it is.
    // The ids 11 and 12 are those that the rows of readsTheBank expect; a bad picture costs
    // question 11 alone.
    return QStringLiteral("{\"questions\": [\n"
                          "  {\"id\": 11, \"type\": 3, \"level\": 1, \"provider\": \"Mme Martin\", "
                          "\"picture\": \"%1\", \"explanation\": \"第二段。\",\n"
                          "   \"sub\": [{\"title\": \"Compréhension\", \"text\": \"Où habite Léa ?\", "
                          "\"options\": [\"A. ici\", \"B. là\"], \"score\": 2, \"answer\": \"A\"}]},\n"
                          "  {\"id\": 12, \"type\": 1, \"level\": 2, \"provider\": \"Mme Martin\", "
                          "\"audio\": \"%2\",\n"
                          "   \"sub\": [{\"text\": \"Qu'achète-t-il ?\", \"options\": [\"A. du pain\", "
                          "\"B. du lait\", \"C. rien\"], \"score\": 1, \"answer\": \"b\"}]}\n"
                          "]}")
        .arg(picture, audio)
        .toUtf8();
}

const QByteArray Gif = readFile(TestData + "/small.gif");
const QByteArray Mp3 = readFile(TestData + "/short.mp3");

// Other rows lean on this list. The picture is stored uncompressed so that its bytes can be found
// in the zip, readme.txt is the entry whose headers are altered, and an added entry is the sixth.
QList<Entry> goodEntries()
{
    return {{"bank.json", bankJson()},
            {"pictures/", {}, S_IFDIR},
            {"pictures/small.gif", Gif, S_IFREG, true},
            {"audio/short.mp3", Mp3},
            {"readme.txt", "题库说明"}};
}

// The fixed seed gives the same bytes on each run, and they hardly compress, so a zip of them
// meets the size limit and not the ratio. The size must be a multiple of 4, or the last bytes stay
// unset.
QByteArray noise(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Counts the contents alone, without names or headers; the refusals quote this very number.
qint64 unpacked(const QList<Entry> &entries)
{
    qint64 size = 0;
    for (const Entry &entry : entries)
        size += entry.data.size();
    return size;
}

// Numbering starts at 3, after the entries already there, so the total is exactly count. The notes
// are empty, which keeps the limits on size and ratio out of play.
QList<Entry> manyEntries(int count)
{
    QList<Entry> entries{{"bank.json", bankJson()}, {"pictures/small.gif", Gif}, {"audio/short.mp3", Mp3}};
    for (int i = entries.size(); i < count; ++i)
        entries.append({"notes/" + QByteArray::number(i) + ".txt", {}});
    return entries;
}

} // namespace

using Media = QHash<QString, QByteArray>;
// Lets a list of questions be a column of a data table and be fetched from it.
Q_DECLARE_METATYPE(QList<BankQuestion>)

class tst_BankZip : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Checked before any other test, since with an empty picture or clip the rows built from
        // them would test something else.
        QVERIFY(!Gif.isEmpty() && !Mp3.isEmpty());
        // The 1 asks about encrypting, not decrypting. zipOf does not look at the result of
        // setting the encryption, so a libzip without AES would otherwise leave the encrypted row
        // with a plain entry.
        QVERIFY(zip_encryption_method_supported(ZIP_EM_AES_256, 1));
    }

    void refusesTheZip_data()
    {
        QTest::addColumn<QByteArray>("zip");
        QTest::addColumn<QString>("refusal");

        const QByteArray good = zipOf(goodEntries());
        // The unaltered zip must be accepted, so that each row derived from it is refused for the
        // one thing it changes.
        QVERIFY(BankZip::read(good).refusal.isEmpty());
        const auto plus = [](const Entry &entry) { return zipOf(goodEntries() << entry); };

        QTest::newRow("not a zip") << QByteArray("bank.json")
                                   << QStringLiteral("上传的文件不是 zip 压缩包，或者已经损坏。");
        QTest::newRow("nothing") << QByteArray() << QStringLiteral("上传的文件是空的。");
        // The record that ends a zip without a comment is 22 bytes long, so losing 30 takes it
        // away whole and the directory can no longer be found.
        QTest::newRow("cut short") << good.first(good.size() - 30)
                                   << QStringLiteral("上传的文件不是 zip 压缩包，或者已经损坏。");

        QTest::newRow("a name leading out")
            << plus({"pictures/../../x.gif", Gif})
            << QStringLiteral("压缩包中的 pictures/../../x.gif 指向压缩包之外。");
        QTest::newRow("a name that is only ..")
            << plus({"..", "x"}) << QStringLiteral("压缩包中的 .. 指向压缩包之外。");
        // Three spellings of an absolute path follow: a leading slash, a leading backslash and a
        // drive letter, which counts even with no slash after the colon.
        QTest::newRow("an absolute name")
            << plus({"/etc/cron.d/x", "x"}) << QStringLiteral("压缩包中的 /etc/cron.d/x 是绝对路径。");
        QTest::newRow("a Windows absolute name")
            << plus({"\\Windows\\x.gif", Gif}) << QStringLiteral("压缩包中的 \\Windows\\x.gif 是绝对路径。");
        QTest::newRow("a drive") << plus({"C:x.gif", Gif})
                                 << QStringLiteral("压缩包中的 C:x.gif 是绝对路径。");
        const QByteArray windowsPath = "pictures\\..\\x.gif";
        // This name also holds "..", yet the backslash is what gets reported; one that begins with
        // a backslash, as in the row above, is reported as absolute instead.
        QTest::newRow("a backslash") << plus({windowsPath, Gif})
                                     << QStringLiteral("压缩包中的 pictures\\..\\x.gif 含有反斜杠“\\”："
                                                       "路径请用“/”分隔。");
        const QByteArray gbk = "pictures/\xcc\xe2\xbf\xe2.gif"; // 题库 as a Chinese Windows writes it
        // The number counts from 1: five good entries, then this one. The refusal shows the name
        // decoded as UTF-8, with replacement characters for the bytes that do not fit, so the
        // expected text is made the same way.
        QTest::newRow("a name not in UTF-8")
            << plus({gbk, Gif})
            << QStringLiteral("压缩包中第 6 个文件的名称“%1”不是 UTF-8 编码：请只用英文字母和数字命名文件，"
                              "或者用以 UTF-8 保存文件名的工具重新压缩。")
                   .arg(QString::fromUtf8(gbk));
        // A link's data is the path it points to.
        QTest::newRow("a symbolic link")
            << plus({"pictures/link.gif", "/etc/passwd", S_IFLNK})
            << QStringLiteral("压缩包中的 pictures/link.gif 是符号链接：请把文件本身放进压缩包。");
        QTest::newRow("a FIFO") << plus({"pictures/fifo.gif", {}, S_IFIFO})
                                << QStringLiteral("压缩包中的 pictures/fifo.gif 不是普通文件。");
        QTest::newRow("an encrypted entry")
            << plus({"pictures/secret.gif", Gif, S_IFREG, false, true})
            << QStringLiteral("压缩包中的 pictures/secret.gif 设了密码：请不加密地重新压缩。");
        // The names differ only in the case of one letter, enough for libzip to accept both; the
        // bytes are then changed to make them equal.
        QTest::newRow("two pictures of one name")
            << renamed(plus({"pictures/smalL.gif", Gif}), "pictures/smalL.gif", "pictures/small.gif")
            << QStringLiteral("压缩包中有两个 pictures/small.gif。");
        // One tool would show the first, another the second.
        QTest::newRow("two bank.json")
            << renamed(plus({"bank.jsoN", bankJson(QStringLiteral("x.gif"))}), "bank.jsoN", "bank.json")
            << QStringLiteral("压缩包中有两个 bank.json。");
        // One more than the limit; readsTheBank has the row exactly at it. The text spells out
        // 2000, so it must change together with the constant.
        QTest::newRow("too many entries")
            << zipOf(manyEntries(BankLimits::MaxZipEntries + 1))
            << QStringLiteral("压缩包中的文件和文件夹多于 2000 个，超过了上限。");

        // 70 MB is past the limit of 64 MB too, but the ratio is what gets reported; 2 MB is
        // refused for its ratio alone.
        for (const qsizetype megabytes : {70, 2}) {
            const QList<Entry> entries = goodEntries()
                                         << Entry{"pictures/zeros.gif", QByteArray(megabytes << 20, '\0')};
            const QByteArray bomb = zipOf(entries);
            // The ratio compares the contents with the whole zip and is rounded down: 150999 bytes
            // from a zip of 1000 give 150.
            QTest::addRow("a bomb: %d MB of zeros", int(megabytes))
                << bomb
                << QStringLiteral("压缩包解压后有 %1 字节，是它本身的 %2 倍，超过了 100 "
                                  "倍：这样的压缩包（压缩炸弹）不予接受。")
                       .arg(unpacked(entries))
                       .arg(unpacked(entries) / bomb.size());
        }
        // Five clips of 13 MB make 65 MB, or 68157440 bytes against a limit of 67108864. None is
        // too large alone: the sum counts. Noise, stored as it is, keeps the ratio near 1.
        QList<Entry> large = goodEntries();
        for (int i = 0; i < 5; ++i)
            large.append({"audio/" + QByteArray::number(i) + ".mp3", noise(13 << 20), S_IFREG, true});
        QVERIFY(unpacked(large) > BankLimits::MaxZipUnpackedBytes);
        QTest::newRow("past 64 MB unpacked")
            << zipOf(large)
            << QStringLiteral("压缩包解压后有 %1 字节，超过了 64 MB 的上限。").arg(unpacked(large));

        // The recorded size says 100 bytes; the compressed data unpacks to 40000.
        const QByteArray lying = plus({"pictures/lying.gif", QByteArray(40000, 'g')});
        // 22 and 24 are where the local header and the directory entry keep the unpacked size.
        // Both are set, so the headers agree with each other and only the data contradicts them.
        QTest::newRow("an entry larger than recorded")
            << withField(lying, "pictures/lying.gif", 22, 24, 100)
            << QStringLiteral("压缩包中的 pictures/lying.gif 解压后比压缩包记录的 100 "
                              "字节更大：压缩包已损坏或被改动过。");
        // Here the data ends after 40000 of the 50000 bytes promised, which is reported as damage.
        QTest::newRow("an entry smaller than recorded")
            << withField(lying, "pictures/lying.gif", 22, 24, 50000)
            << QStringLiteral("压缩包中的 pictures/lying.gif 已损坏，无法解压。");
        // Works because the picture is stored uncompressed. One bit changes and every size still
        // fits, so only the checksum can tell.
        QByteArray flipped = good;
        flipped[flipped.indexOf(Gif) + 10] ^= 1;
        QTest::newRow("a picture's bytes changed")
            << flipped << QStringLiteral("压缩包中的 pictures/small.gif 已损坏，无法解压。");
        // Offset 30 is the first letter of the name in the local header: it becomes xeadme.txt
        // there, while the directory still says readme.txt.
        QTest::newRow("the local header naming another file")
            << withField(good, "readme.txt", 30, -1, quint32('x'), 1)
            << QStringLiteral("压缩包已损坏：文件的记录前后不一致。");
        // Sets the two-byte compression method in both headers, so that they agree and the method
        // itself is what is refused.
        QTest::newRow("a compression that libzip does not know")
            << withField(good, "readme.txt", 8, 10, 6, 2)
            << QStringLiteral("压缩包中的 readme.txt 使用了不支持的压缩方法。");

        QTest::newRow("no bank.json")
            << zipOf({{"pictures/small.gif", Gif}}) << QStringLiteral("压缩包的最外层没有 bank.json。");
        // The bank is complete but one folder too deep; the refusal tells where bank.json was
        // found.
        QTest::newRow("a folder zipped, not its files")
            << zipOf({{"我的题库/", {}, S_IFDIR},
                      {"我的题库/bank.json", bankJson()},
                      {"我的题库/pictures/small.gif", Gif}})
            << QStringLiteral(
                   "压缩包的最外层没有 bank.json，它在 我的题库/bank.json：请压缩题库文件夹里面的文件，"
                   "而不是文件夹本身。");
        QTest::newRow("bank.json a folder")
            << zipOf({{"bank.json/", {}, S_IFDIR}}) << QStringLiteral("压缩包的最外层没有 bank.json。");
    }

    // The refusal must match to the letter, and nothing may come with it: no questions, media,
    // faults or count of entries.
    void refusesTheZip()
    {
        QFETCH(QByteArray, zip);
        QFETCH(QString, refusal);
        const BankZip::Checked checked = BankZip::read(zip);
        QCOMPARE(checked.refusal, refusal);
        QVERIFY(checked.file.bank.questions.isEmpty() && checked.file.media.isEmpty());
        QVERIFY(checked.file.faults.isEmpty() && checked.file.entries == 0);
    }

    // None of these zips is refused. A fault in bank.json is listed and costs the question it
    // concerns, while the others are still read.
    void readsTheBank_data()
    {
        QTest::addColumn<QByteArray>("zip");
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QList<qint64>>("questions");

        QTest::newRow("a bank with a picture and a clip")
            << zipOf(goodEntries()) << QStringList() << QList<qint64>{11, 12};
        // Rare but not refused: under a megabyte, a ratio tells nothing.
        QTest::newRow("a megabyte of zeros beside it")
            << zipOf(goodEntries() << Entry{"notes.txt", QByteArray(1000 * 1000, '\0')}) << QStringList()
            << QList<qint64>{11, 12};
        QTest::newRow("as many entries as may come")
            << zipOf(manyEntries(BankLimits::MaxZipEntries)) << QStringList() << QList<qint64>{11, 12};
        QTest::newRow("a picture that is not in the zip")
            << zipOf({{"bank.json", bankJson(QStringLiteral("pictures/none.gif"))}, {"audio/short.mp3", Mp3}})
            << QStringList{QStringLiteral("bank.json: 题目 11：找不到图片“pictures/none.gif”。")}
            << QList<qint64>{12};
        // The path is allowed and the file is there, but its content is no image: the bytes
        // decide.
        QTest::newRow("a picture that is a clip")
            << zipOf({{"bank.json", bankJson(QStringLiteral("audio/short.mp3"))}, {"audio/short.mp3", Mp3}})
            << QStringList{QStringLiteral(
                   "bank.json: 题目 11：图片“audio/short.mp3”不是 PNG、GIF 或 JPEG 图像。")}
            << QList<qint64>{12};
        // The picture is in the zip under just this name, so the fault lies in the path and not in
        // a missing file.
        QTest::newRow("a path the bank may not name")
            << zipOf({{"bank.json", bankJson(QStringLiteral("pictures/图.gif"))},
                      {"pictures/图.gif", Gif},
                      {"audio/short.mp3", Mp3}})
            << QStringList{QStringLiteral(
                   "bank.json: 题目 11：图片的路径“pictures/图.gif”应在题库的文件夹之内，"
                   "各级名称只能由字母、数字和“.”“-”“_”组成。")}
            << QList<qint64>{12};
        // 3:14 is line and column, both counted from 1: the second comma of the third line. With
        // the JSON unreadable, no question is left.
        QTest::newRow("bank.json that is no JSON")
            << zipOf({{"bank.json", "{\n  \"questions\": [\n    {\"id\": 1,,}\n  ]\n}"}})
            << QStringList{QStringLiteral(
                   "bank.json:3:14: 不是正确的 JSON：对象 { ... } 没有结束（是否缺少“,”或“}”？）。")}
            << QList<qint64>{};
    }

    void readsTheBank()
    {
        QFETCH(QByteArray, zip);
        QFETCH(QStringList, faults);
        QFETCH(QList<qint64>, questions);
        const BankZip::Checked checked = BankZip::read(zip);
        QCOMPARE(checked.refusal, QString());
        QCOMPARE(checked.file.faults, faults);
        QList<qint64> ids;
        for (const BankQuestion &q : checked.file.bank.questions)
            ids << q.id;
        QCOMPARE(ids, questions);
        // Only what the accepted questions name is kept, as it was in the zip.
        QHash<QString, QByteArray> named;
        // Each accepted picture in these rows is small.gif and each clip short.mp3, so the
        // expected bytes follow from the field that names them.
        for (const BankQuestion &q : checked.file.bank.questions) {
            if (!q.picture.isEmpty())
                named.insert(q.picture, Gif);
            if (!q.audio.isEmpty())
                named.insert(q.audio, Mp3);
        }
        QCOMPARE(checked.file.media, named);
    }

    void aBankWrittenReadsBackTheSame_data()
    {
        QTest::addColumn<QList<BankQuestion>>("questions");
        QTest::addColumn<Media>("media");

        const BankFile example =
            readBank(QStringLiteral(PRAVOLO_EXAMPLE_BANK "/bank.json"), QStringLiteral("bank.json"));
        QCOMPARE(example.faults, QStringList());
        // The row below copies the first question, and needs the example's media to be complete.
        QVERIFY(example.bank.questions.size() >= 3 && example.media.size() == 2);
        QTest::newRow("the example bank") << example.bank.questions << example.media;

        // Deflated, its 60 explanations of one character repeated would unpack past a hundred times.
        QList<BankQuestion> repeated;
        for (int i = 1; i <= 60; ++i) {
            BankQuestion q = example.bank.questions.at(0);
            q.id = i;
            // The character takes three bytes in UTF-8, so each explanation is a long run of the
            // same three bytes. The zip written must still pass the ratio check when it is read.
            q.explanation = QString(BankLimits::MaxExplanationLength, u'啊');
            repeated << q;
        }
        // Only the picture of the first question goes in, the clip left out.
        QTest::newRow("a bank that deflates past the ratio") << repeated << example.media;
    }

    void aBankWrittenReadsBackTheSame()
    {
        QFETCH(QList<BankQuestion>, questions);
        QFETCH(Media, media);
        QString error;
        const std::optional<QByteArray> zip = BankZip::write(questions, media, &error);
        QVERIFY2(zip, qPrintable(error));
        // The order is part of what is checked: bank.json first, then the media sorted by path.
        QStringList expected{QStringLiteral("bank.json")};
        Media named;
        for (const BankQuestion &q : questions) {
            for (const QString &path : {q.picture, q.audio}) {
                // Several questions may name one file, as the 60 copies do, and it must go into
                // the zip once.
                if (!path.isEmpty() && !expected.contains(path))
                    expected << path;
                if (!path.isEmpty())
                    named.insert(path, media.value(path));
            }
        }
        // Starts after the first element so that bank.json keeps its place.
        std::sort(expected.begin() + 1, expected.end());
        QCOMPARE(namesIn(*zip), expected);

        const BankZip::Checked read = BankZip::read(*zip);
        QCOMPARE(read.refusal, QString());
        QCOMPARE(read.file.faults, QStringList());
        QCOMPARE(read.file.bank.questions.size(), questions.size());
        // Compared one by one, so that a failure tells the position; the sizes were found equal
        // above, which keeps the index in range.
        for (qsizetype i = 0; i < questions.size(); ++i)
            QVERIFY2(read.file.bank.questions.at(i) == questions.at(i), qPrintable(QString::number(i)));
        QCOMPARE(read.file.media, named);
    }

    // Media are given, but not the file the question names: nothing is written, and the error
    // tells the question's id and the path.
    void aBankWithoutItsMediaIsNotWritten()
    {
        BankQuestion q;
        q.id = 5;
        q.picture = QStringLiteral("pictures/none.gif");
        QString error;
        QCOMPARE(BankZip::write({q}, {{QStringLiteral("pictures/other.gif"), Gif}}, &error), std::nullopt);
        QCOMPARE(error, QStringLiteral("题目 5：没有文件“pictures/none.gif”。"));
    }
};

// Runs without an application object, as nothing here needs an event loop. The moc output is
// included below because the class is declared in this source file.
QTEST_APPLESS_MAIN(tst_BankZip)
#include "tst_bankzip.moc"
