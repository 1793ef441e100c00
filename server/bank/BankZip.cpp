#include "BankZip.h"

#include <QSet>
#include <QStringDecoder>

#include <zip.h>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

namespace BankZip {
namespace {

const QString BankJson = QStringLiteral("bank.json");

bool isBomb(qint64 unpacked, qint64 packed)
{
    return unpacked > BankLimits::ZipRatioFromBytes && unpacked > BankLimits::MaxZipRatio * packed;
}

struct Discard {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, Discard>;

struct Close {
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};
using File = std::unique_ptr<zip_file_t, Close>;

// The archive over the bytes, which must outlive it; nothing when it is no zip.
Archive open(const QByteArray &bytes, int flags)
{
    zip_error_t fault;
    zip_error_init(&fault);
    zip_source_t *source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &fault);
    zip_t *archive = source ? zip_open_from_source(source, flags | ZIP_RDONLY, &fault) : nullptr;
    if (!archive && source)
        zip_source_free(source);
    zip_error_fini(&fault);
    return Archive(archive);
}

// An entry's name as it is written, or nothing when it is not UTF-8 (zips made with a Chinese
// Windows' own tool write names in GBK).
std::optional<QString> utf8Name(const QByteArray &raw)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString name = decoder.decode(raw);
    if (decoder.hasError())
        return std::nullopt;
    return name;
}

// Why a name may not be unpacked anywhere as it stands, or nothing. Names are only keys here, but
// a teacher who unpacks the zip herself would get these written outside her folder.
std::optional<QString> nameFault(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("压缩包中有一个没有名称的文件。");
    const bool drive = name.size() >= 2 && name.at(1) == u':' && name.at(0).isLetter();
    if (name.startsWith(u'/') || name.startsWith(u'\\') || drive)
        return QStringLiteral("压缩包中的 %1 是绝对路径。").arg(name);
    if (name.contains(u'\\'))
        return QStringLiteral("压缩包中的 %1 含有反斜杠“\\”：路径请用“/”分隔。").arg(name);
    for (const QStringView segment : QStringView(name).split(u'/')) {
        if (segment == u"..")
            return QStringLiteral("压缩包中的 %1 指向压缩包之外。").arg(name);
    }
    return std::nullopt;
}

// The Unix file type, where the entry was made on a Unix (macOS's zip writes its modes too);
// 0 where none is written.
mode_t unixType(zip_t *archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return 0;
    if (system != ZIP_OPSYS_UNIX && system != ZIP_OPSYS_OS_X)
        return 0;
    return mode_t(attributes >> 16) & S_IFMT;
}

struct Entry {
    zip_uint64_t index = 0;
    QString name;
    qint64 size = 0; // as the zip records it
};

// The entry's bytes, reading no more than it records, or why not. libzip checks the CRC and the
// length at the end of the entry, which only comes after as much as the compressed data yields:
// the byte after the recorded size tells that it yields more.
std::optional<QByteArray> unpack(zip_t *archive, const Entry &entry, QString *refusal)
{
    File file(zip_fopen_index(archive, entry.index, 0));
    if (!file) {
        *refusal = zip_error_code_zip(zip_get_error(archive)) == ZIP_ER_COMPNOTSUPP
                       ? QStringLiteral("压缩包中的 %1 使用了不支持的压缩方法。").arg(entry.name)
                       : QStringLiteral("压缩包中的 %1 已损坏，无法解压。").arg(entry.name);
        return std::nullopt;
    }
    QByteArray bytes(entry.size, Qt::Uninitialized);
    qint64 got = 0;
    while (got < entry.size) {
        const zip_int64_t n = zip_fread(file.get(), bytes.data() + got, zip_uint64_t(entry.size - got));
        if (n <= 0)
            break;
        got += n;
    }
    char more = 0;
    const zip_int64_t after = got == entry.size ? zip_fread(file.get(), &more, 1) : -1;
    if (after > 0) {
        *refusal = QStringLiteral("压缩包中的 %1 解压后比压缩包记录的 %2 字节更大：压缩包已损坏或被改动过。")
                       .arg(entry.name)
                       .arg(entry.size);
        return std::nullopt;
    }
    if (after < 0) {
        *refusal = QStringLiteral("压缩包中的 %1 已损坏，无法解压。").arg(entry.name);
        return std::nullopt;
    }
    return bytes;
}

// Where a zip of a folder, rather than of its contents, has bank.json.
QString nestedBankJson(const QList<Entry> &files)
{
    for (const Entry &entry : files) {
        if (entry.name.endsWith(u'/' + BankJson))
            return entry.name;
    }
    return {};
}

// The zip's files (its folders left out) by name, or why the zip is refused.
std::optional<QHash<QString, QByteArray>> unpackAll(const QByteArray &zip, QString *refusal)
{
    // libzip takes no bytes for a zip without entries.
    if (zip.isEmpty()) {
        *refusal = QStringLiteral("上传的文件是空的。");
        return std::nullopt;
    }
    // libzip reads an entry of its directory only where this signature begins one: counting them
    // bounds the entries before libzip allocates for each, a million in a large enough upload.
    if (zip.count(QByteArrayView("PK\x01\x02", 4)) > BankLimits::MaxZipEntries) {
        *refusal =
            QStringLiteral("压缩包中的文件和文件夹多于 %1 个，超过了上限。").arg(BankLimits::MaxZipEntries);
        return std::nullopt;
    }
    const Archive archive = open(zip, 0);
    if (!archive) {
        *refusal = QStringLiteral("上传的文件不是 zip 压缩包，或者已经损坏。");
        return std::nullopt;
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);

    QList<Entry> files;
    QSet<QString> names;
    qint64 unpacked = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const zip_uint64_t index = zip_uint64_t(i);
        const char *raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        const std::optional<QString> name = utf8Name(QByteArray(raw ? raw : ""));
        if (!name) {
            *refusal = QStringLiteral("压缩包中第 %1 个文件的名称“%2”不是 UTF-8 编码：请只用英文字母和数字"
                                      "命名文件，或者用以 UTF-8 保存文件名的工具重新压缩。")
                           .arg(i + 1)
                           .arg(QString::fromUtf8(raw));
            return std::nullopt;
        }
        if (const std::optional<QString> fault = nameFault(*name)) {
            *refusal = *fault;
            return std::nullopt;
        }
        if (names.contains(*name)) {
            *refusal = QStringLiteral("压缩包中有两个 %1。").arg(*name);
            return std::nullopt;
        }
        names.insert(*name);
        const mode_t type = unixType(archive.get(), index);
        if (type == S_IFLNK) {
            *refusal = QStringLiteral("压缩包中的 %1 是符号链接：请把文件本身放进压缩包。").arg(*name);
            return std::nullopt;
        }
        if (type != 0 && type != S_IFREG && type != S_IFDIR) {
            *refusal = QStringLiteral("压缩包中的 %1 不是普通文件。").arg(*name);
            return std::nullopt;
        }
        zip_stat_t status;
        if (zip_stat_index(archive.get(), index, 0, &status) != 0) {
            *refusal = QStringLiteral("压缩包中的 %1 已损坏，无法解压。").arg(*name);
            return std::nullopt;
        }
        if ((status.valid & ZIP_STAT_ENCRYPTION_METHOD) && status.encryption_method != ZIP_EM_NONE) {
            *refusal = QStringLiteral("压缩包中的 %1 设了密码：请不加密地重新压缩。").arg(*name);
            return std::nullopt;
        }
        if (name->endsWith(u'/'))
            continue;
        // Capped, so that the sum over at most MaxZipEntries cannot wrap: it is only compared with
        // the bound.
        const qint64 size = qint64(std::min<zip_uint64_t>(status.size, zip_uint64_t(1) << 40));
        unpacked += size;
        files.append({index, *name, size});
    }

    // The sizes recorded are checked first, so that nothing is unpacked past them; unpack then
    // holds each entry to its own.
    if (isBomb(unpacked, zip.size())) {
        *refusal = QStringLiteral("压缩包解压后有 %1 字节，是它本身的 %2 倍，超过了 %3 倍：这样的压缩包"
                                  "（压缩炸弹）不予接受。")
                       .arg(unpacked)
                       .arg(unpacked / std::max<qsizetype>(zip.size(), 1))
                       .arg(BankLimits::MaxZipRatio);
        return std::nullopt;
    }
    if (unpacked > BankLimits::MaxZipUnpackedBytes) {
        *refusal = QStringLiteral("压缩包解压后有 %1 字节，超过了 %2 MB 的上限。")
                       .arg(unpacked)
                       .arg(BankLimits::MaxZipUnpackedBytes / (1024 * 1024));
        return std::nullopt;
    }
    // Local headers that say otherwise than the directory are how one zip shows two contents to
    // two tools: libzip compares them.
    if (!open(zip, ZIP_CHECKCONS)) {
        *refusal = QStringLiteral("压缩包已损坏：文件的记录前后不一致。");
        return std::nullopt;
    }
    if (!names.contains(BankJson)) {
        const QString nested = nestedBankJson(files);
        *refusal = nested.isEmpty() ? QStringLiteral("压缩包的最外层没有 bank.json。")
                                    : QStringLiteral("压缩包的最外层没有 bank.json，它在 %1：请压缩题库文件夹"
                                                     "里面的文件，而不是文件夹本身。")
                                          .arg(nested);
        return std::nullopt;
    }

    QHash<QString, QByteArray> contents;
    for (const Entry &entry : std::as_const(files)) {
        std::optional<QByteArray> bytes = unpack(archive.get(), entry, refusal);
        if (!bytes)
            return std::nullopt;
        contents.insert(entry.name, std::move(*bytes));
    }
    return contents;
}

// Adds bytes, which must outlive the archive's closing, under the path.
bool add(zip_t *archive, const QString &path, const QByteArray &bytes, bool compress)
{
    zip_source_t *source = zip_source_buffer(archive, bytes.constData(), zip_uint64_t(bytes.size()), 0);
    if (!source)
        return false;
    const zip_int64_t index = zip_file_add(archive, path.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    // Pictures and clips are compressed already.
    return compress || zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0) == 0;
}

// The zip of these files, bank.json deflated or stored, or nothing with libzip's error.
std::optional<QByteArray> zipped(const QByteArray &json, const QList<std::pair<QString, QByteArray>> &media,
                                 bool deflateJson, QString *error)
{
    zip_error_t fault;
    zip_error_init(&fault);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &fault);
    zip_t *archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &fault) : nullptr;
    if (!archive) {
        *error = QString::fromUtf8(zip_error_strerror(&fault));
        zip_error_fini(&fault);
        if (buffer)
            zip_source_free(buffer);
        return std::nullopt;
    }
    zip_error_fini(&fault);
    zip_source_keep(buffer); // for reading after the archive is written into it and closed
    bool added = add(archive, BankJson, json, deflateJson);
    for (const auto &[path, bytes] : media)
        added = added && add(archive, path, bytes, false);
    if (!added || zip_close(archive) != 0) {
        *error = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        zip_source_free(buffer);
        return std::nullopt;
    }
    QByteArray bytes;
    zip_stat_t status;
    if (zip_source_stat(buffer, &status) == 0 && (status.valid & ZIP_STAT_SIZE)
        && zip_source_open(buffer) == 0) {
        bytes.resize(qsizetype(status.size));
        if (zip_source_read(buffer, bytes.data(), status.size) != zip_int64_t(status.size))
            bytes.clear();
        zip_source_close(buffer);
    }
    if (bytes.isEmpty())
        *error = QString::fromUtf8(zip_error_strerror(zip_source_error(buffer)));
    zip_source_free(buffer);
    return bytes.isEmpty() ? std::nullopt : std::optional(bytes);
}

} // namespace

Checked read(const QByteArray &zip)
{
    Checked result;
    const std::optional<QHash<QString, QByteArray>> files = unpackAll(zip, &result.refusal);
    if (files)
        result.file = readBankJson(files->value(BankJson), BankJson, *files);
    return result;
}

std::optional<QByteArray> write(const QList<BankQuestion> &questions, const QHash<QString, QByteArray> &media,
                                QString *error)
{
    QList<std::pair<QString, QByteArray>> files;
    QSet<QString> named;
    for (const BankQuestion &q : questions) {
        for (const QString &path : {q.picture, q.audio}) {
            if (path.isEmpty() || named.contains(path))
                continue;
            const auto bytes = media.constFind(path);
            if (!isMediaPath(path) || path == BankJson || bytes == media.cend()) {
                *error = QStringLiteral("题目 %1：没有文件“%2”。").arg(q.id).arg(path);
                return std::nullopt;
            }
            named.insert(path);
            files.append({path, bytes.value()});
        }
    }
    // In the same order each time, so that the same bank gives the same entries.
    std::sort(files.begin(), files.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    const QByteArray json = bankJson(questions);
    std::optional<QByteArray> zip = zipped(json, files, true, error);
    // A bank that deflates better than read lets a zip do (long runs of one text) goes stored, so
    // that its own export always reads back.
    qint64 unpacked = json.size();
    for (const auto &file : std::as_const(files))
        unpacked += file.second.size();
    if (zip && isBomb(unpacked, zip->size()))
        zip = zipped(json, files, false, error);
    return zip;
}

} // namespace BankZip
