// The zip writer: the records of each kind of entry read back by libzip,
// with its consistency check, the end records with and without zip64, and
// the hexadecimal text patched and put in place whole or not at all.

#include "files/packed/HexCodec.h"
#include "files/packed/Intern.h"
#include "files/packed/ZipWriter.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QtTest>

#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

using PackedPart::ZipItem;
using PackedPart::ZipRecord;

std::vector<unsigned char> rawDeflate(const QByteArray &data)
{
    if (data.isEmpty())
        return {0x03, 0x00};   // an empty final block, as the deflaters write it
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> out(deflateBound(&z, uLong(data.size())) + 16);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void append(std::vector<unsigned char> &to, const std::vector<unsigned char> &bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// The archive of `items` with the contents `data`, as Pack lays it out:
// local header, data, and the directory at the end.
std::vector<unsigned char> archive(const std::vector<ZipItem> &items, const QList<QByteArray> &data,
                                   std::vector<ZipRecord> records = {})
{
    records.resize(items.size());
    std::vector<unsigned char> out;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::vector<unsigned char> packed = rawDeflate(data[int(i)]);
        ZipRecord &r = records[i];
        r.header = qint64(out.size());
        r.crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(data[int(i)].constData()),
                              uInt(data[int(i)].size())));
        r.compSize = qint64(packed.size());
        append(out, PackedPart::LocalHeader(items[i], r, true));
        append(out, packed);
    }
    const qint64 cdStart = qint64(out.size());
    for (size_t i = 0; i < items.size(); ++i)
        append(out, PackedPart::CentralHeader(items[i], records[i]));
    append(out, PackedPart::EndRecords(items.size(), cdStart, qint64(out.size()) - cdStart));
    return out;
}

// libzip's view of the archive, its local headers checked against the
// directory; the bytes must outlive it.
zip_t *openWithLibzip(const std::vector<unsigned char> &bytes)
{
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t *src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    zip_t *za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err) : nullptr;
    if (!za && src)
        zip_source_free(src);
    if (!za)
        qWarning() << "libzip:" << zip_error_strerror(&err);
    zip_error_fini(&err);
    return za;
}

QByteArray readEntry(zip_t *za, zip_uint64_t index, qint64 size)
{
    zip_file_t *zf = zip_fopen_index(za, index, 0);
    if (!zf)
        return "(unreadable)";
    QByteArray got(size + 1, '\0');
    const zip_int64_t n = zip_fread(zf, got.data(), zip_uint64_t(got.size()));
    zip_fclose(zf);
    return n < 0 ? QByteArray("(unreadable)") : got.left(n);
}

} // namespace

class TestZipWriter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void recordsReadByLibzip_data();
    void recordsReadByLibzip();
    void endRecords_data();
    void endRecords();
    void manyEntriesReadByLibzip();
    void writerPatchesAndReplaces();
    void writerLeavesPartOnDiscard();
    void writerOpenFails();
};

void TestZipWriter::initTestCase()
{
    // libzip reads each entry's time through mktime, which without TZ looks
    // at the zone's file again every time: tens of thousands of entries below.
    qputenv("TZ", "UTC");
    tzset();
}

void TestZipWriter::recordsReadByLibzip_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("kind");       // file, exec, link, folder
    QTest::addColumn<bool>("zip64Local");
    QTest::addColumn<int>("pieces");         // pieces recorded; 0: none
    QTest::addColumn<quint32>("mode");       // the Unix mode libzip reads
    QTest::newRow("file") << QByteArray("d/a.txt") << QByteArray("plain text") << "file"
                          << false << 0 << quint32(0100644);
    QTest::newRow("executable") << QByteArray("bin/run") << QByteArray("#!/bin/sh\n") << "exec"
                                << false << 0 << quint32(0100755);
    QTest::newRow("link") << QByteArray("l") << QByteArray("d/a.txt") << "link" << false << 0
                          << quint32(0120777);
    QTest::newRow("empty folder") << QByteArray("fr.lproj/") << QByteArray() << "folder" << false
                                  << 0 << quint32(040755);
    QTest::newRow("UTF-8 name") << QByteArray("caf\xc3\xa9.txt") << QByteArray("x") << "file"
                                << false << 0 << quint32(0100644);
    QTest::newRow("zip64 local sizes") << QByteArray("big.bin") << QByteArray(5000, 'z') << "file"
                                       << true << 0 << quint32(0100644);
    QTest::newRow("pieces") << QByteArray("p.bin") << QByteArray(3000, 'p') << "file" << false
                            << 3 << quint32(0100644);
    QTest::newRow("pieces and zip64") << QByteArray("p.bin") << QByteArray(3000, 'p') << "file"
                                      << true << 2 << quint32(0100644);
    // More than an extra field holds: the record is left out.
    QTest::newRow("too many pieces") << QByteArray("p.bin") << QByteArray(3000, 'p') << "file"
                                     << false << int(PackedPart::kMostPieces) << quint32(0100644);
}

void TestZipWriter::recordsReadByLibzip()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, data);
    QFETCH(QString, kind);
    QFETCH(bool, zip64Local);
    QFETCH(int, pieces);
    QFETCH(quint32, mode);
    ZipItem it;
    it.name = name;
    it.size = data.size();
    it.exec = kind == "exec";
    it.dir = kind == "folder";
    if (kind == "link") {
        it.link = data;
        it.mode = 0777;
    }
    it.dosTime = (13 << 11) | (30 << 5);
    it.dosDate = ((2026 - 1980) << 9) | (12 << 5) | 19;
    // A file before it, so that its header does not sit at 0.
    ZipItem first;
    first.name = "first";
    first.size = 3;
    std::vector<ZipRecord> records(2);
    records[1].zip64Local = zip64Local;
    records[1].pieceSize = 1024;
    for (int p = 0; p < pieces; ++p)
        records[1].pieces.push_back(quint32(100 + p));
    const std::vector<unsigned char> bytes = archive({first, it}, {"abc", data}, records);

    zip_t *za = openWithLibzip(bytes);
    QVERIFY(za);
    QCOMPARE(zip_get_num_entries(za, 0), zip_int64_t(2));
    zip_stat_t st;
    QCOMPARE(zip_stat_index(za, 1, 0, &st), 0);
    QCOMPARE(QByteArray(st.name), name);
    QCOMPARE(qint64(st.size), qint64(data.size()));
    QCOMPARE(st.comp_method, zip_uint16_t(ZIP_CM_DEFLATE));
    QCOMPARE(st.crc, quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()),
                                   uInt(data.size()))));
    QCOMPARE(readEntry(za, 1, data.size()), data);
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    QCOMPARE(zip_file_get_external_attributes(za, 1, 0, &opsys, &attr), 0);
    QCOMPARE(int(opsys), ZIP_OPSYS_UNIX);
    QCOMPARE(attr >> 16, mode);
    QCOMPARE(bool(attr & 0x10), kind == "folder");   // the DOS folder bit
    // The time stamp, read back as libzip's time of day.
    struct tm tm;
    QVERIFY(localtime_r(&st.mtime, &tm));
    QCOMPARE(tm.tm_hour * 100 + tm.tm_min, 1330);
    QCOMPARE(tm.tm_mday, 19);

    zip_uint16_t len = 0;
    const zip_uint8_t *field =
        zip_file_extra_field_get_by_id(za, 1, PackedPart::kPiecesId, 0, &len, ZIP_FL_CENTRAL);
    if (pieces == 0 || pieces >= int(PackedPart::kMostPieces)) {
        QVERIFY(!field);
    } else {
        QVERIFY(field);
        QCOMPARE(int(len), 4 + 4 * pieces);
        const auto le32 = [&](int at) {
            return quint32(field[at]) | quint32(field[at + 1]) << 8 | quint32(field[at + 2]) << 16
                   | quint32(field[at + 3]) << 24;
        };
        QCOMPARE(le32(0), 1024u);
        for (int p = 0; p < pieces; ++p)
            QCOMPARE(le32(4 + 4 * p), quint32(100 + p));
    }
    zip_discard(za);
}

void TestZipWriter::endRecords_data()
{
    QTest::addColumn<quint64>("count");
    QTest::addColumn<qint64>("cdStart");
    QTest::addColumn<qint64>("cdSize");
    QTest::addColumn<bool>("zip64");
    QTest::newRow("small") << quint64(3) << qint64(1000) << qint64(200) << false;
    QTest::newRow("most entries without zip64") << quint64(0xFFFE) << qint64(1) << qint64(2) << false;
    QTest::newRow("entries") << quint64(0xFFFF) << qint64(1) << qint64(2) << true;
    QTest::newRow("offset") << quint64(1) << qint64(0xFFFFFFFFLL) << qint64(46) << true;
    QTest::newRow("directory size") << quint64(1) << qint64(0) << qint64(0x100000000LL) << true;
}

void TestZipWriter::endRecords()
{
    QFETCH(quint64, count);
    QFETCH(qint64, cdStart);
    QFETCH(qint64, cdSize);
    QFETCH(bool, zip64);
    const std::vector<unsigned char> v = PackedPart::EndRecords(count, cdStart, cdSize);
    const auto le = [&](size_t at, int n) {
        quint64 x = 0;
        for (int i = n - 1; i >= 0; --i)
            x = x << 8 | v[at + size_t(i)];
        return x;
    };
    QCOMPARE(v.size(), size_t(zip64 ? 56 + 20 + 22 : 22));
    const size_t eocd = v.size() - 22;
    QCOMPARE(le(eocd, 4), quint64(0x06054b50));
    if (!zip64) {
        QCOMPARE(le(eocd + 10, 2), count);
        QCOMPARE(le(eocd + 12, 4), quint64(cdSize));
        QCOMPARE(le(eocd + 16, 4), quint64(cdStart));
        return;
    }
    QCOMPARE(le(eocd + 10, 2), quint64(0xFFFF));
    QCOMPARE(le(0, 4), quint64(0x06064b50));
    QCOMPARE(le(32, 8), count);
    QCOMPARE(le(40, 8), quint64(cdSize));
    QCOMPARE(le(48, 8), quint64(cdStart));
    QCOMPARE(le(56, 4), quint64(0x07064b50));
    QCOMPARE(le(64, 8), quint64(cdStart + cdSize));   // where the zip64 record starts
}

void TestZipWriter::manyEntriesReadByLibzip()
{
    // 65,535 entries take the zip64 end records: libzip must find them all.
    // The entries are alike (empty, names of five digits): one entry's
    // records are made, then copied with each name and offset.
    ZipItem it;
    it.name = "00000";
    ZipRecord r;
    r.compSize = 2;   // an empty Deflate stream; the CRC-32 of nothing is 0
    const std::vector<unsigned char> local = PackedPart::LocalHeader(it, r, true);
    const std::vector<unsigned char> central = PackedPart::CentralHeader(it, r);
    const unsigned char data[] = {0x03, 0x00};
    constexpr int kCount = 0xFFFF;
    std::vector<unsigned char> bytes;
    bytes.reserve(size_t(kCount) * (local.size() + 2 + central.size()) + 100);
    std::vector<quint32> offsets;
    for (int i = 0; i < kCount; ++i) {
        offsets.push_back(quint32(bytes.size()));
        char name[6];
        std::snprintf(name, sizeof name, "%05d", i);
        append(bytes, local);
        std::memcpy(&bytes[bytes.size() - 5], name, 5);
        bytes.insert(bytes.end(), data, data + 2);
    }
    const qint64 cdStart = qint64(bytes.size());
    for (int i = 0; i < kCount; ++i) {
        append(bytes, central);
        unsigned char *h = &bytes[bytes.size() - central.size()];
        std::memcpy(h + 46, &bytes[offsets[size_t(i)] + 30], 5);   // its local header's name
        for (int k = 0; k < 4; ++k)
            h[42 + k] = (offsets[size_t(i)] >> (8 * k)) & 0xFF;
    }
    append(bytes, PackedPart::EndRecords(kCount, cdStart, qint64(bytes.size()) - cdStart));
    zip_t *za = openWithLibzip(bytes);
    QVERIFY(za);
    QCOMPARE(zip_get_num_entries(za, 0), zip_int64_t(kCount));
    QCOMPARE(QByteArray(zip_get_name(za, kCount - 1, 0)), QByteArray("65534"));
    QCOMPARE(readEntry(za, kCount - 1, 0), QByteArray());
    zip_discard(za);
}

void TestZipWriter::writerPatchesAndReplaces()
{
    Sandbox sb;
    const QString part = sb.file("out/p.txt");
    QVERIFY(writeBytes(part, "OLD"));
    // More than the writer holds before writing, so that one patch lands in
    // the file and one in what is still held.
    QByteArray bytes(1024 * 1024 + 4096, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 251);
    PackedPart::HexWriter w;
    QVERIFY(w.open(part));
    QCOMPARE(w.identities().size(), size_t(2));   // its temporary file and the part
    QVERIFY(w.put(reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size()));
    QCOMPARE(w.offset(), qint64(bytes.size()));
    QVERIFY(w.patch(10, {0xAB, 0xCD}));
    QVERIFY(w.patch(bytes.size() - 3, {0x01, 0x02, 0x03}));
    QCOMPARE(readBytes(part), QByteArray("OLD"));   // nothing replaced before the commit
    QVERIFY(w.commit());
    bytes[10] = char(0xAB);
    bytes[11] = char(0xCD);
    bytes[bytes.size() - 3] = 1;
    bytes[bytes.size() - 2] = 2;
    bytes[bytes.size() - 1] = 3;
    QCOMPARE(QByteArray::fromHex(readBytes(part)), bytes);
    QVERIFY(readBytes(part).startsWith(bytes.left(4).toHex().toUpper()));
    QCOMPARE(QDir(sb.file("out")).entryList(QDir::Files | QDir::Hidden), QStringList{"p.txt"});
}

void TestZipWriter::writerLeavesPartOnDiscard()
{
    Sandbox sb;
    const QString part = sb.file("out/p.txt");
    QVERIFY(writeBytes(part, "OLD"));
    {
        PackedPart::HexWriter w;
        QVERIFY(w.open(part));
        QVERIFY(w.put(std::vector<unsigned char>(3000, 0x11)));
    }   // gone without a commit, as after a failed pack
    QCOMPARE(readBytes(part), QByteArray("OLD"));
    QCOMPARE(QDir(sb.file("out")).entryList(QDir::Files | QDir::Hidden), QStringList{"p.txt"});
}

void TestZipWriter::writerOpenFails()
{
    Sandbox sb;
    PackedPart::HexWriter w;
    QVERIFY(!w.open(sb.file("no/such/folder/p.txt")));
    QCOMPARE(w.error(), ENOENT);
    QVERIFY(!w.put(std::vector<unsigned char>(4, 0)));
    QVERIFY(!QFileInfo::exists(sb.file("no")));
}

QTEST_GUILESS_MAIN(TestZipWriter)
#include "TestZipWriter.moc"
