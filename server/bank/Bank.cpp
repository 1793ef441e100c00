/*
 * Reads a question bank from JSON together with the pictures and clips it names, checks both, and
 * writes questions back as JSON. The public readers lead to readJson, which walks the list and
 * passes each question, with a Faults and a shared MediaReader, to readQuestion and
 * readSubQuestion. Faults append lines to the result's list instead of stopping at the first one,
 * and a question is kept only if it added none. Files are opened through descriptors and read with
 * a size limit. bankJson goes the other way, and loadBank accepts a bank only when the fault list
 * is empty.
 */
#include "Bank.h"

#include "MediaCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <optional>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads three counts without raising a fault. A value that is no array gives an empty one, and an
// entry that is absent or no number counts as 0, so [5, 2] becomes {5, 2, 0}.
std::array<int, 3> allowance(const QJsonValue &value)
{
    const QJsonArray counts = value.toArray();
    return {counts.at(0).toInt(), counts.at(1).toInt(), counts.at(2).toInt()};
}

// Why the JSON parser stopped, in the teacher's words.
QString jsonFault(QJsonParseError::ParseError error)
{
    switch (error) {
    case QJsonParseError::UnterminatedObject:
        return QStringLiteral("对象 { ... } 没有结束（是否缺少“,”或“}”？）");
    case QJsonParseError::MissingNameSeparator:
        return QStringLiteral("字段名之后缺少“:”");
    case QJsonParseError::UnterminatedArray:
        return QStringLiteral("列表 [ ... ] 没有结束（是否缺少“,”或“]”？）");
    case QJsonParseError::MissingValueSeparator:
        return QStringLiteral("缺少“,”");
    case QJsonParseError::IllegalValue:
        return QStringLiteral("无法识别的值");
    case QJsonParseError::TerminationByNumber:
        return QStringLiteral("文件在数字之后意外结束");
    case QJsonParseError::IllegalNumber:
        return QStringLiteral("数字的写法不正确");
    case QJsonParseError::IllegalEscapeSequence:
        return QStringLiteral("文本中有不正确的转义序列");
    case QJsonParseError::IllegalUTF8String:
        return QStringLiteral("文本不是正确的 UTF-8");
    case QJsonParseError::UnterminatedString:
        return QStringLiteral("文本没有结束（缺少“\"”）");
    case QJsonParseError::MissingObject:
        return QStringLiteral("应为对象 { ... }");
    case QJsonParseError::DeepNesting:
        return QStringLiteral("嵌套过深");
    case QJsonParseError::DocumentTooLarge:
        return QStringLiteral("文件过大");
    case QJsonParseError::GarbageAtEnd:
        return QStringLiteral("文件末尾有多余的内容");
    case QJsonParseError::NoError:
        break;
    }
    // Reached for NoError and for a code without a case above; the fault then has no explanation.
    return {};
}

// The faults of one question, each line prefixed with the file and the question.
class Faults {
public:
    Faults(QStringList &lines, QString prefix) : m_lines(lines), m_prefix(std::move(prefix)) {}
    void add(const QString &what) { m_lines << m_prefix + what; }
    void setPrefix(QString prefix) { m_prefix = std::move(prefix); }

    // A field's value, or nothing with a fault when it is missing (and required) or of another type.
    std::optional<qint64> number(const QJsonObject &o, const char *key, const QString &where = {})
    {
        // Unlike text(), there is no optional form: an absent number is a fault each time.
        const QJsonValue value = o.value(QLatin1String(key));
        if (value.isUndefined()) {
            add(QStringLiteral("%1缺少“%2”。").arg(where, QLatin1String(key)));
            return std::nullopt;
        }
        const double d = value.toDouble();
        if (!value.isDouble() || d != std::floor(d) || std::abs(d) > 1e15) {
            add(QStringLiteral("%1“%2”应为整数。").arg(where, QLatin1String(key)));
            return std::nullopt;
        }
        return qint64(d);
    }
    // An absent optional field and an empty text both come back as an empty string. A text that
    // fails checkText is still returned; the fault it added is what keeps the question out of the
    // bank.
    QString text(const QJsonObject &o, const char *key, bool required, qsizetype maxLength,
                 const QString &where = {})
    {
        const QJsonValue value = o.value(QLatin1String(key));
        if (value.isUndefined()) {
            if (required)
                add(QStringLiteral("%1缺少“%2”。").arg(where, QLatin1String(key)));
            return {};
        }
        if (!value.isString()) {
            add(QStringLiteral("%1“%2”应为文本。").arg(where, QLatin1String(key)));
            return {};
        }
        const QString what = where + u'“' + QLatin1String(key) + u'”';
        checkText(value.toString(), what, maxLength);
        return value.toString();
    }
    bool flag(const QJsonObject &o, const char *key)
    {
        // An absent flag means false, without a fault. A value of another type also yields false,
        // but with a fault.
        const QJsonValue value = o.value(QLatin1String(key));
        if (!value.isUndefined() && !value.isBool())
            add(QStringLiteral("“%1”应为 true 或 false。").arg(QLatin1String(key)));
        return value.toBool();
    }
    // The protocol separates the pieces of a reply with "<br>" and a line with "{n}".
    void checkText(const QString &text, const QString &what, qsizetype maxLength)
    {
        // Counts code points, not UTF-16 units, so an emoji stored as a surrogate pair is one
        // character to the teacher and to the limit.
        if (const qsizetype length = QStringView(text).toUcs4().size(); length > maxLength) {
            add(QStringLiteral("%1有 %2 个字符，最多 %3 个。").arg(what).arg(length).arg(maxLength));
            return;
        }
        if (text.contains(QLatin1String("<br>")))
            add(QStringLiteral("%1含有“<br>”，服务无法发送（换行请写作 {n}）。").arg(what));
        // A real line break or tab is a control character too, hence the hint about {n}. One fault
        // per text is enough, so the loop stops at the first hit.
        for (const QChar c : text) {
            if (c.category() == QChar::Other_Control) {
                add(QStringLiteral("%1含有控制字符（换行请写作 {n}）。").arg(what));
                break;
            }
        }
    }

private:
    // The list belongs to the caller and is shared by the Faults of all questions. It must outlive
    // this object, and readJson compares its size before and after a question.
    QStringList &m_lines;
    QString m_prefix;
};

// A regular file's bytes, opened once, without waiting on a FIFO or a device, and read up to
// limit + 1 bytes: more than limit tells that it is too large, whatever it said it was.
struct Opened {
    // The bytes count only when fault is None; the other values select the message the caller
    // shows.
    enum Fault { None, Missing, Link, NotAFile, TooLarge, Unreadable } fault = None;
    QByteArray bytes;
    qint64 size = 0; // what the file held when it was too large, at least limit + 1
    int error = 0;   // errno, when it could not be opened

    // For faults that come without an errno; error stays 0.
    static Opened failed(Fault why)
    {
        Opened result;
        result.fault = why;
        return result;
    }
};

// Takes over fd. It is closed by hand on the early returns, and by the QFile's destructor once
// AutoCloseHandle is in effect, so a caller must not close it again.
Opened readOpened(int fd, qint64 limit)
{
    Opened result;
    struct stat status {};
    // Asks the open descriptor, not the path, so the file that is checked is the file that is
    // read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        result.fault = Opened::NotAFile;
        ::close(fd);
        return result;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        result.fault = Opened::Unreadable;
        return result;
    }
    result.bytes = file.read(limit + 1);
    // With a limit of 100, a 5000 byte file yields 101 bytes read and a size of 5000. A file that
    // claims 0 bytes but delivers more yields 101. Either way the size exceeds the limit, which
    // checkedSize relies on to add its fault.
    result.size = std::max<qint64>(status.st_size, result.bytes.size());
    if (result.bytes.size() > limit || status.st_size > limit) {
        result.fault = Opened::TooLarge;
        result.bytes.clear();
    }
    return result;
}

Opened notOpened(int error)
{
    Opened result;
    // ENOTDIR means that a plain file stands where a folder was expected, so the path does not
    // exist. ELOOP is what O_NOFOLLOW gives when the last name is a link.
    result.fault = error == ENOENT || error == ENOTDIR ? Opened::Missing
                   : error == ELOOP                    ? Opened::Link
                                                       : Opened::Unreadable;
    result.error = error;
    return result;
}

// The file at path, relative to the folder, opened without following a link at any step, so that
// nothing swapped in between a check and the read can lead out of the folder.
Opened readInside(const QString &folder, const QString &path, qint64 limit)
{
    // Links on the way to the folder itself are followed; only the names below it are held to
    // O_NOFOLLOW.
    int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return notOpened(errno);
    // Each name is opened relative to the folder before it, since O_NOFOLLOW guards only the last
    // name of a path. For "a/b/c.png" that makes three openat calls.
    const QStringList names = path.split(u'/');
    for (qsizetype i = 0; i < names.size(); ++i) {
        const bool last = i == names.size() - 1;
        // O_NONBLOCK keeps the open from waiting for a writer when the last name is a FIFO;
        // readOpened then refuses it as no regular file.
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
        const int next = ::openat(dir, QFile::encodeName(names.at(i)).constData(), flags);
        // Saved before close(), which may overwrite errno.
        const int error = errno;
        ::close(dir);
        if (next < 0) {
            // A link as a folder on the way gives ENOTDIR under O_DIRECTORY | O_NOFOLLOW.
            if (error == ENOTDIR && !last) {
                struct stat status {};
                const QString walked = folder + u'/' + names.mid(0, i + 1).join(u'/');
                // This look at the path only chooses the wording. The open has already failed, so
                // a change in the meantime cannot let anything through.
                if (::lstat(QFile::encodeName(walked).constData(), &status) == 0 && S_ISLNK(status.st_mode))
                    return Opened::failed(Opened::Link);
            }
            return notOpened(error);
        }
        // The descriptor passes to readOpened, which closes it. For a folder it becomes dir and is
        // closed in the next round.
        if (last)
            return readOpened(next, limit);
        dir = next;
    }
    // split() gives at least one name, even for an empty path, so the loop has returned before
    // this point.
    return Opened::failed(Opened::Missing);
}

// The media a bank names, each read once, from its folder (or the files given) and nowhere else.
class MediaReader {
public:
    MediaReader(QString folder, QHash<QString, QByteArray> &media)
        : m_folder(std::move(folder)), m_media(media)
    {}
    // Keeps a pointer to files, so the hash must outlive the reader.
    MediaReader(const QHash<QString, QByteArray> &files, QHash<QString, QByteArray> &media)
        : m_files(&files), m_media(media)
    {}

    // The file's bytes, or a fault (in the words of what) when it is not there, is a link or no
    // regular file, or is larger than limit.
    std::optional<QByteArray> read(const QString &path, const QString &what, qint64 limit, Faults &faults)
    {
        // Checked before the path is used as a key or reaches the file system; readInside relies
        // on it, as it has no test for ".." itself.
        if (!isMediaPath(path)) {
            faults.add(
                QStringLiteral("%1的路径“%2”应在题库的文件夹之内，各级名称只能由字母、数字和“.”“-”“_”组成。")
                    .arg(what, path));
            return std::nullopt;
        }
        // Several questions may name one file. The size is checked again because the limit belongs
        // to the use: a file accepted as a clip may be too large as a picture. Failures are not
        // remembered, so each question that names a missing file gets its own fault.
        if (const auto known = m_media.constFind(path); known != m_media.cend())
            return checkedSize(known.value().size(), path, what, limit, faults) ? std::optional(known.value())
                                                                                : std::nullopt;
        if (m_files) {
            const auto given = m_files->constFind(path);
            if (given == m_files->cend()) {
                faults.add(QStringLiteral("找不到%1“%2”。").arg(what, path));
                return std::nullopt;
            }
            if (!checkedSize(given.value().size(), path, what, limit, faults))
                return std::nullopt;
            m_media.insert(path, given.value());
            return given.value();
        }
        // Built-in resources hold no links and no FIFOs.
        const Opened file = m_folder.startsWith(u':') ? readResource(m_folder + u'/' + path, limit)
                                                      : readInside(m_folder, path, limit);
        switch (file.fault) {
        case Opened::None:
            // Stored before the caller looks at the format, so presence in m_media says only that
            // the file was read within its limit.
            m_media.insert(path, file.bytes);
            return file.bytes;
        case Opened::Missing:
            faults.add(QStringLiteral("找不到%1“%2”。").arg(what, path));
            break;
        case Opened::Link:
            faults.add(QStringLiteral("%1“%2”是链接：请把文件本身放进题库的文件夹。").arg(what, path));
            break;
        case Opened::NotAFile:
            faults.add(QStringLiteral("%1“%2”不是普通文件。").arg(what, path));
            break;
        case Opened::TooLarge:
            // Called for its message alone; the size is above the limit here, so it adds the
            // fault.
            checkedSize(file.size, path, what, limit, faults);
            break;
        case Opened::Unreadable:
            faults.add(QStringLiteral("无法读取%1“%2”。").arg(what, path));
            break;
        }
        return std::nullopt;
    }

    // Static, so that readBank can use it for the bank file itself. A resource that does not open
    // counts as missing and carries no errno.
    static Opened readResource(const QString &path, qint64 limit)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return Opened::failed(Opened::Missing);
        Opened result;
        result.bytes = file.read(limit + 1);
        // At most limit + 1 bytes are read, so that is the size reported for anything larger.
        result.size = result.bytes.size();
        if (result.size > limit) {
            result.fault = Opened::TooLarge;
            result.bytes.clear();
        }
        return result;
    }

    static bool checkedSize(qint64 size, const QString &path, const QString &what, qint64 limit,
                            Faults &faults)
    {
        // A file of exactly limit bytes is accepted. The message divides in whole numbers, so a
        // limit that is no multiple of 1 MB would be shown rounded down.
        if (size <= limit)
            return true;
        faults.add(QStringLiteral("%1“%2”有 %3 字节，超过了 %4 MB 的上限。")
                       .arg(what, path)
                       .arg(size)
                       .arg(limit / (1024 * 1024)));
        return false;
    }

    QString m_folder;
    // Null when the media come from m_folder; set when they come from the files given.
    const QHash<QString, QByteArray> *m_files = nullptr;
    // The result's own hash, serving both as the cache and as the media handed back to the caller.
    QHash<QString, QByteArray> &m_media;
};

// Goes on after a fault, so that the teacher sees all that is wrong with the sub-question in one
// pass. The value returned may be incomplete; the faults keep its question out.
BankSubQuestion readSubQuestion(const QJsonObject &s, const QString &where, Faults &faults)
{
    BankSubQuestion sub;
    sub.title = faults.text(s, "title", false, BankLimits::MaxTitleLength, where);
    sub.text = faults.text(s, "text", true, BankLimits::MaxTextLength, where);
    const QJsonValue options = s.value(QLatin1String("options"));
    if (options.isUndefined()) {
        faults.add(where + QStringLiteral("缺少“options”。"));
    } else if (!options.isArray()) {
        faults.add(where + QStringLiteral("“options”应为文本的列表。"));
    } else {
        const QJsonArray list = options.toArray();
        if (list.size() < 2)
            faults.add(where + QStringLiteral("选项少于两个。"));
        else if (list.size() > 4)
            faults.add(where + QStringLiteral("选项多于四个（只能有 A 到 D）。"));
        // Stops at four, the slots A to D. A list of six gets one fault for its length, and only
        // its first four entries are looked at.
        for (qsizetype i = 0; i < std::min<qsizetype>(list.size(), 4); ++i) {
            // Index 2 gives 'A' + 2, the letter C.
            const QString letter = QChar(char16_t(u'A' + i));
            if (!list.at(i).isString()) {
                faults.add(where + QStringLiteral("选项 %1 应为文本。").arg(letter));
                continue;
            }
            // Stored as written; trimming serves only to recognise a blank option.
            sub.options[i] = list.at(i).toString();
            if (sub.options[i].trimmed().isEmpty())
                faults.add(where + QStringLiteral("选项 %1 是空的。").arg(letter));
            faults.checkText(sub.options[i], where + QStringLiteral("选项 ") + letter + u' ',
                             BankLimits::MaxOptionLength);
        }
    }
    // number() accepts up to 1e15, more than an int holds. A score of 5000000 is therefore lowered
    // to 1000000, without a fault.
    if (const std::optional<qint64> score = faults.number(s, "score", where)) {
        if (*score < 1)
            faults.add(where + QStringLiteral("“score”至少为 1。"));
        else
            sub.score = int(std::min<qint64>(*score, 1000000));
    }
    if (s.value(QLatin1String("answer")).isString()) {
        sub.answer = faults.text(s, "answer", true, BankLimits::MaxOptionLength, where);
        // "b" becomes B and index 1. An empty answer, "AB" or "E" gives -1.
        const int index =
            sub.answer.size() == 1 ? QStringLiteral("ABCD").indexOf(sub.answer.at(0).toUpper()) : -1;
        // Some banks write the letter in lower case; the client reads either.
        if (index < 0 || sub.options[index].trimmed().isEmpty())
            faults.add(where + QStringLiteral("答案“%1”不是任何一个选项的字母。").arg(sub.answer));
    } else {
        faults.text(s, "answer", true, 1, where); // missing, or not a text
    }
    return sub;
}

// Fills q as far as it can and reports the rest through faults. A type or level out of range
// leaves q's earlier value in place, so q is usable only if no fault was added.
void readQuestion(const QJsonObject &o, Faults &faults, MediaReader &media, BankQuestion &q)
{
    if (const std::optional<qint64> type = faults.number(o, "type")) {
        if (*type < 1 || *type > 3)
            faults.add(QStringLiteral("“type”应为 1（听力）、2（语法）或 3（阅读）。"));
        else
            q.type = int(*type);
    }
    if (const std::optional<qint64> level = faults.number(o, "level")) {
        if (*level < 1 || *level > 3)
            faults.add(QStringLiteral("“level”应为 1、2 或 3。"));
        else
            q.level = int(*level);
    }
    // Must be read before "sub", since it decides whether an empty list is right or wrong.
    q.free = faults.flag(o, "free");
    q.kaoyan = faults.flag(o, "kaoyan");
    q.provider = faults.text(o, "provider", true, BankLimits::MaxProviderLength);
    q.picture = faults.text(o, "picture", false, BankLimits::MaxPathLength);
    q.audio = faults.text(o, "audio", false, BankLimits::MaxPathLength);
    q.explanation = faults.text(o, "explanation", false, BankLimits::MaxExplanationLength);

    const QJsonValue subs = o.value(QLatin1String("sub"));
    // Free-practice material needs the field too, as an empty list.
    if (subs.isUndefined()) {
        faults.add(QStringLiteral("缺少“sub”。"));
    } else if (!subs.isArray()) {
        faults.add(QStringLiteral("“sub”应为小题的列表。"));
    } else {
        const QJsonArray list = subs.toArray();
        // Free-practice material is read, not answered.
        if (list.isEmpty() && !q.free)
            faults.add(QStringLiteral("没有小题。"));
        else if (!list.isEmpty() && q.free)
            faults.add(QStringLiteral("自由练习材料（“free”: true）没有小题。"));
        else if (list.size() > BankLimits::MaxSubQuestions)
            faults.add(QStringLiteral("有 %1 个小题，而学生最多只能看到 %2 个：请把它拆成两个题目。")
                           .arg(list.size())
                           .arg(BankLimits::MaxSubQuestions));
        // The entries are read even when their number is already a fault, so their own faults show
        // up as well.
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QString where = QStringLiteral("第 %1 小题：").arg(i + 1);
            if (!list.at(i).isObject())
                faults.add(where + QStringLiteral("应为对象 { ... }。"));
            else
                q.subQuestions.append(readSubQuestion(list.at(i).toObject(), where, faults));
        }
    }

    if (!q.picture.isEmpty()) {
        if (const std::optional<QByteArray> bytes =
                media.read(q.picture, QStringLiteral("图片"), BankLimits::MaxPictureBytes, faults)) {
            // Only the bytes are passed, so the format does not depend on the file's extension.
            const std::optional<MediaCheck::Picture> picture = MediaCheck::picture(*bytes);
            if (!picture)
                faults.add(QStringLiteral("图片“%1”不是 PNG、GIF 或 JPEG 图像。").arg(q.picture));
            else if (picture->width > BankLimits::MaxPictureSide
                     || picture->height > BankLimits::MaxPictureSide)
                faults.add(QStringLiteral("图片“%1”为 %2 × %3 像素，每边最多 %4 像素。")
                               .arg(q.picture)
                               .arg(picture->width)
                               .arg(picture->height)
                               .arg(BankLimits::MaxPictureSide));
        }
    }
    if (!q.audio.isEmpty()) {
        if (const std::optional<QByteArray> bytes =
                media.read(q.audio, QStringLiteral("音频"), BankLimits::MaxClipBytes, faults)) {
            if (!MediaCheck::isMp3(*bytes))
                faults.add(QStringLiteral("音频“%1”不是 MP3 音频。").arg(q.audio));
        }
    } else if (q.type == 1) {
        // Only type 1 needs a clip; the other types may have one, and it is then checked like any
        // other.
        faults.add(QStringLiteral("听力题需要音频（“audio”）。"));
    }
}

// Shared by the file reader and the in-memory reader, so both word this fault alike.
QString tooLargeFault(const QString &name, qint64 size)
{
    return QStringLiteral("%1: 文件有 %2 字节，超过了 %3 MB 的上限：请把题库分成几个文件。")
        .arg(name)
        .arg(size)
        .arg(BankLimits::MaxFileBytes / (1024 * 1024));
}

// Writes the keys that readJson, readQuestion and readSubQuestion look up, so a renamed key must
// change on both sides. Empty optional texts and false flags are written out and read back the
// same as absent ones.
QJsonObject questionObject(const BankQuestion &q)
{
    QJsonArray subs;
    for (const BankSubQuestion &s : q.subQuestions) {
        QJsonArray options;
        for (const QString &option : s.options)
            options.append(option);
        // Unused slots must go, since a blank option is a fault when read back: {"x", "y", "z",
        // ""} is written as three options. An empty one between others stays, so the later letters
        // do not shift.
        while (!options.isEmpty() && options.last().toString().isEmpty())
            options.removeLast();
        subs.append(QJsonObject{{QStringLiteral("title"), s.title},
                                {QStringLiteral("text"), s.text},
                                {QStringLiteral("options"), options},
                                {QStringLiteral("score"), s.score},
                                {QStringLiteral("answer"), s.answer}});
    }
    return QJsonObject{{QStringLiteral("id"), q.id},
                       {QStringLiteral("type"), q.type},
                       {QStringLiteral("level"), q.level},
                       {QStringLiteral("free"), q.free},
                       {QStringLiteral("kaoyan"), q.kaoyan},
                       {QStringLiteral("provider"), q.provider},
                       {QStringLiteral("picture"), q.picture},
                       {QStringLiteral("audio"), q.audio},
                       {QStringLiteral("explanation"), q.explanation},
                       {QStringLiteral("sub"), subs}};
}

} // namespace

bool isMediaPath(const QString &path)
{
    // Each name needs at least one character, so a slash at the start or the end, or two in a row,
    // does not match.
    static const QRegularExpression names(QStringLiteral("^[A-Za-z0-9._-]+(/[A-Za-z0-9._-]+)*$"));
    if (!names.match(path).hasMatch())
        return false;
    // The pattern allows dots, so it would let "a/../b" through; the parts are compared whole, and
    // a name such as "a..b" remains allowed.
    for (const QStringView name : QStringView(path).split(u'/')) {
        if (name == u"." || name == u"..")
            return false;
    }
    return true;
}

BankFile readBank(const QString &path, const QString &name, const QString &mediaFolder)
{
    BankFile result;
    Opened file;
    if (path.startsWith(u':')) {
        file = MediaReader::readResource(path, BankLimits::MaxFileBytes);
    } else {
        // Opened without O_NOFOLLOW, so the bank file itself may be a link, unlike its media.
        // O_NONBLOCK keeps a FIFO from holding up the open.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        file = fd < 0 ? notOpened(errno) : readOpened(fd, BankLimits::MaxFileBytes);
    }
    switch (file.fault) {
    case Opened::None:
        break;
    case Opened::TooLarge:
        result.faults << tooLargeFault(name, file.size);
        return result;
    case Opened::NotAFile:
        result.faults << QStringLiteral("%1: 不是普通文件。").arg(name);
        return result;
    default:
        // A resource that did not open has no errno, so error is 0 and the fixed text is used.
        result.faults << QStringLiteral("%1: 无法读取（%2）。")
                             .arg(name, file.error ? QString::fromLocal8Bit(std::strerror(file.error))
                                                   : QStringLiteral("找不到文件"));
        return result;
    }
    // Without a media folder, the media are looked for beside the bank file.
    return readBankJson(file.bytes, name,
                        mediaFolder.isEmpty() ? QFileInfo(path).absolutePath() : mediaFolder);
}

namespace {

// A bank file's bytes read and checked, its media through the reader, into result.
void readJson(const QByteArray &json, const QString &name, MediaReader &media, BankFile &result)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // The parser stops one character past the one it could not take.
        const QByteArray before = json.left(std::max(0, parseError.offset - 1));
        const qsizetype lineStart = before.lastIndexOf('\n') + 1;
        result.faults << QStringLiteral("%1:%2:%3: 不是正确的 JSON：%4。")
                             .arg(name)
                             .arg(before.count('\n') + 1)
                             .arg(QString::fromUtf8(before.mid(lineStart)).size() + 1)
                             .arg(jsonFault(parseError.error));
        return;
    }
    const QJsonObject root = document.object();
    const QJsonValue questions = root.value(QLatin1String("questions"));
    if (!document.isObject() || !questions.isArray()) {
        result.faults << QStringLiteral("%1: 文件应为 { \"questions\": [ ... ] } 的形式。").arg(name);
        return;
    }

    Bank &bank = result.bank;
    // The allowance and the accounts raise no faults: an absent list gives no accounts, and an
    // absent field an empty text or 0.
    bank.newUserAllowance = allowance(root.value(QLatin1String("newUserAllowance")));
    for (const QJsonValue &value : root.value(QLatin1String("accounts")).toArray()) {
        const QJsonObject a = value.toObject();
        bank.accounts.append(
            {a.value(QLatin1String("name")).toString(), a.value(QLatin1String("password")).toString(),
             a.value(QLatin1String("score")).toInt(), allowance(a.value(QLatin1String("allowance")))});
    }

    QSet<qint64> ids;
    const QJsonArray list = questions.toArray();
    // Set before the limit is checked, so the count is known even when the list is refused as too
    // long.
    result.entries = list.size();
    if (list.size() > BankLimits::MaxQuestions) {
        result.faults << QStringLiteral("%1: 有 %2 个题目，一个文件最多 %3 个：请把题库分成几个文件。")
                             .arg(name)
                             .arg(list.size())
                             .arg(BankLimits::MaxQuestions);
        return;
    }
    for (qsizetype i = 0; i < list.size(); ++i) {
        // Until it has a usable id, a question is named by its place in the list.
        Faults faults(result.faults, QStringLiteral("%1: 第 %2 个题目：").arg(name).arg(i + 1));
        if (!list.at(i).isObject()) {
            faults.add(QStringLiteral("应为对象 { ... }。"));
            continue;
        }
        const QJsonObject o = list.at(i).toObject();
        // Taken before the id is read, so that a bad or repeated id also keeps the question out.
        const qsizetype faultsBefore = result.faults.size();
        BankQuestion q;
        const std::optional<qint64> id = faults.number(o, "id");
        if (id && (*id < 1 || *id > BankLimits::MaxId)) {
            faults.add(QStringLiteral("“id”应为 1 到 %1 的整数。").arg(BankLimits::MaxId));
        } else if (id) {
            q.id = *id;
            // From here on the faults name the question by its id, which the teacher can search
            // for, instead of by its place.
            faults.setPrefix(QStringLiteral("%1: 题目 %2：").arg(name).arg(q.id));
            if (ids.contains(q.id))
                faults.add(QStringLiteral("这个“id”用了两次。"));
            // Noted even if the question later turns out faulty, so a second use of its id is
            // still reported. The fault falls on the later question, not the first.
            ids.insert(q.id);
        }
        // Runs even when the id was refused, to collect the remaining faults in the same pass.
        readQuestion(o, faults, media, q);
        if (result.faults.size() == faultsBefore)
            bank.questions.append(q);
    }
}

} // namespace

// Does not check the size of json; readBank has done so before it calls this.
BankFile readBankJson(const QByteArray &json, const QString &name, const QString &mediaFolder)
{
    BankFile result;
    // The reader writes straight into result.media, so it must refer to the same result that is
    // returned.
    MediaReader media(mediaFolder, result.media);
    readJson(json, name, media, result);
    return result;
}

// The media come from memory, and the result holds only those files that a question names.
BankFile readBankJson(const QByteArray &json, const QString &name, const QHash<QString, QByteArray> &files)
{
    BankFile result;
    if (json.size() > BankLimits::MaxFileBytes) {
        result.faults << tooLargeFault(name, json.size());
        return result;
    }
    MediaReader media(files, result.media);
    readJson(json, name, media, result);
    return result;
}

// Writes the questions alone: accounts, allowances and the media's bytes are not part of the
// output.
QByteArray bankJson(const QList<BankQuestion> &questions)
{
    QJsonArray list;
    for (const BankQuestion &q : questions)
        list.append(questionObject(q));
    return QJsonDocument(QJsonObject{{QStringLiteral("questions"), list}}).toJson(QJsonDocument::Indented);
}

// All or nothing: a single fault anywhere in the file refuses the bank and leaves *bank untouched.
// Only the first fault is passed on, and *error is written only on failure. Both pointers are used
// without a null check, so they must be valid.
bool loadBank(const QString &path, Bank *bank, QString *error)
{
    // The sample's media are built in beside it, under :/media.
    BankFile file = readBank(path, path, QStringLiteral(":/media"));
    if (!file.faults.isEmpty()) {
        *error = file.faults.constFirst();
        return false;
    }
    *bank = std::move(file.bank);
    return true;
}
