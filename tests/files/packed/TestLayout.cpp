// The layout: the records read from a part's directory are libzip's, entry
// for entry; every reader of a part (the size check, the entry names, the
// list for a check of a folder) gives what the records say; a damaged
// directory or local header is refused.

#include "PartFixtures.h"

#include "files/packed/Layout.h"

#include <QFile>
#include <QtTest>

using namespace PackedPart;
using namespace Fixtures;

namespace {

// Leaves the text and the directory with the caller, who needs them after the call. A failed open
// returns its own outcome and the layout is not read.
Outcome readLayout(const QString &part, HexText &text, Directory &dir)
{
    const Outcome o = text.open(part);
    return o.ok() ? ReadUnpackLayout(text, dir, {}, {}) : o;
}

// Low byte first: 0x34 0x12 gives 0x1234. Without the casts to quint8 a byte of 0x80 or more could
// be sign-extended where char is signed, and spoil the high byte. The caller keeps at + 1 inside
// the array.
quint16 le16(const QByteArray &b, qsizetype at)
{
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}

} // namespace

class TestLayout : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sameAsLibzip();
    void everyReaderSharesIt();
    void damaged_data();
    void damaged();

private:
    Sandbox m_sb;
    QString m_part;
    // The zip bytes themselves, where m_part is their hexadecimal text; the offsets used in the
    // tests count in these bytes.
    QByteArray m_archive;
};

void TestLayout::initTestCase()
{
    const QString src = m_sb.file("src");
    QVERIFY(writeBytes(src + "/long.txt", prose(2200000)));   // in pieces
    QVERIFY(writeBytes(src + "/Contents/MacOS/prog", noise(5000, 3)));
    // Adds the owner's execute bit to the permissions already there; sameAsLibzip looks for it
    // again in the record's exec.
    QVERIFY(QFile::setPermissions(src + "/Contents/MacOS/prog",
                                  QFile::permissions(src + "/Contents/MacOS/prog") | QFile::ExeOwner));
    QVERIFY(writeBytes(src + "/Contents/vide.dat", QByteArray()));
    QVERIFY(QDir().mkpath(src + "/dossier vide"));
    // The target is relative to Contents and must come back from the record exactly as written
    // here.
    QVERIFY(QFile::link(QStringLiteral("MacOS/prog"), src + "/Contents/lien"));
    m_part = m_sb.file("part.hex");
    QVERIFY(Pack(src, m_part).ok());
    m_archive = readArchive(m_part);
}

void TestLayout::sameAsLibzip()
{
    HexText text;
    Directory dir;
    const Outcome o = readLayout(m_part, text, dir);
    QVERIFY2(o.ok(), qPrintable(o.reason()));

    zip_error_t err;
    zip_error_init(&err);
    // The 0 leaves the buffer with m_archive, so libzip will not free it, and the bytes must stay
    // in place until the archive is closed.
    zip_source_t *src = zip_source_buffer_create(m_archive.constData(), zip_uint64_t(m_archive.size()), 0, &err);
    zip_t *za = zip_open_from_source(src, ZIP_RDONLY, &err);
    QVERIFY(za);
    QCOMPARE(zip_get_num_entries(za, 0), zip_int64_t(dir.entries.size()));
    bool pieces = false;
    // Index i means the same entry on both sides only if the records keep the order of the central
    // directory, so this loop checks the order too.
    for (size_t i = 0; i < dir.entries.size(); ++i) {
        const EntryRecord &e = dir.entries[i];
        zip_stat_t st;
        QCOMPARE(zip_stat_index(za, i, 0, &st), 0);
        QCOMPARE(e.name, QByteArray(st.name));
        QCOMPARE(quint64(e.size), st.size);
        QCOMPARE(quint64(e.compSize), st.comp_size);
        QCOMPARE(e.crc, st.crc);
        QCOMPARE(e.method, quint16(st.comp_method));
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        QCOMPARE(zip_file_get_external_attributes(za, i, 0, &opsys, &attr), 0);
        QCOMPARE(e.unixMode, opsys == ZIP_OPSYS_UNIX);
        // The upper 16 bits of the external attributes carry the Unix mode: 0x81ED0000 gives
        // 0x81ED, octal 100755, a regular file with rwxr-xr-x.
        QCOMPARE(e.mode, attr >> 16);
        // The data follows the local header, its name and extra field.
        const qsizetype local = localHeader(m_archive, e.name);
        QCOMPARE(e.header, qint64(local));
        // The fixed part of a local header is 30 bytes, with the name's length at 26 and the extra
        // field's at 28. For a header at 0, a name of 8 bytes and no extra field, the data starts
        // at 38. The lengths come from the local header because its extra field may differ from
        // the central one.
        QCOMPARE(e.data, qint64(local + 30 + le16(m_archive, local + 26) + le16(m_archive, local + 28)));
        QCOMPARE(e.end, e.data + e.compSize);
        pieces = pieces || !e.pieces.empty();
    }
    zip_close(za);
    // Without this, a packer that stopped writing pieces would let the test pass with that kind of
    // record never seen.
    QVERIFY(pieces);

    QMap<QByteArray, EntryRecord> byPath;
    for (const EntryRecord &e : dir.entries)
        byPath.insert(e.path, e);
    QCOMPARE(byPath.value("Contents/lien").kind, EntryRecord::Link);
    QCOMPARE(byPath.value("Contents/lien").link, QByteArray("MacOS/prog"));
    QVERIFY(byPath.value("Contents/MacOS/prog").exec);
    QVERIFY(!byPath.value("long.txt").exec);
    QCOMPARE(byPath.value("dossier vide").kind, EntryRecord::Folder);
}

void TestLayout::everyReaderSharesIt()
{
    HexText text;
    Directory dir;
    QVERIFY(readLayout(m_part, text, dir).ok());
    qint64 files = 0;
    QList<QByteArray> paths;
    for (const EntryRecord &e : dir.entries) {
        paths << e.path;
        // Links count towards the total as files do; only folders are left out.
        if (e.kind != EntryRecord::Folder)
            files += e.size;
    }
    qint64 declared = 0;
    QVERIFY(DeclaredSize(m_part, declared).ok());
    QCOMPARE(declared, files);
    QList<QByteArray> names;
    QVERIFY(EntryNames(m_part, names).ok());
    // Compares the order as well as the names.
    QCOMPARE(names, paths);
    std::vector<PartEntry> listed;
    QVERIFY(ListEntries(m_part, listed).ok());
    // Must come before the loop, which indexes both lists with the same i.
    QCOMPARE(listed.size(), dir.entries.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        const EntryRecord &e = dir.entries[i];
        QCOMPARE(listed[i].path, e.path);
        QCOMPARE(int(listed[i].kind), int(e.kind));
        QCOMPARE(listed[i].size, e.size);
        QCOMPARE(listed[i].crc, e.crc);
        QCOMPARE(listed[i].exec, e.exec);
        QCOMPARE(listed[i].link, e.link);
    }
}

void TestLayout::damaged_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("inDirectory");   // the directory alone shows it
    const QByteArray good = m_archive;
    const qsizetype central = centralRecord(good, "long.txt"), local = localHeader(good, "long.txt");
    // Searched from the end, where the record lies, as the same four bytes could turn up earlier
    // in compressed data.
    const qsizetype eocd = good.lastIndexOf("PK\x05\x06");
    QVERIFY(central > 0 && local >= 0 && eocd > central);

    QTest::newRow("no end record") << good.left(eocd) << int(Fault::NotZip) << true;
    // Each row starts again from the good archive and carries one fault. The edits overwrite bytes
    // without moving any, so the offsets found above hold for every copy.
    QByteArray b = good;
    b[central + 2] = 9;
    QTest::newRow("central record's signature") << b << int(Fault::NotZip) << true;
    b = good;
    b[local + 3] = 9;
    QTest::newRow("local header's signature") << b << int(Fault::NotZip) << false;
    b = good;
    b[local + 30] = 'L';
    QTest::newRow("local name differs") << b << int(Fault::NotZip) << false;
    b = good;
    // Offset 16 of the end record holds where the directory starts; the new value lies beyond the
    // end record itself.
    setLe32(b, eocd + 16, quint32(eocd + 100));
    QTest::newRow("directory past its end") << b << int(Fault::NotZip) << true;
    b = good;
    // The pieces record's length runs past the extra field.
    const qsizetype extra = central + 46 + le16(good, central + 28);
    const qsizetype pieces = good.indexOf("\x54\x56", extra);
    QVERIFY(pieces > 0 && pieces < extra + le16(good, central + 30));
    // The record's length follows its two identifying bytes, low byte first: FF 7F reads as 32767.
    b[pieces + 2] = char(0xFF), b[pieces + 3] = char(0x7F);
    QTest::newRow("extra record overruns") << b << int(Fault::NotZip) << true;
    b = good;
    // A second entry on the first one's bytes.
    const qsizetype other = centralRecord(good, "Contents/vide.dat");
    // Offset 42 of a central record holds the position of its local header.
    setLe32(b, other + 42, quint32(local));
    QTest::newRow("entries overlap") << b << int(Fault::NotZip) << false;
    b = good;
    // Both copies of the name change alike; if only one did, the names would differ and the fault
    // would be NotZip, as in the row above for a differing local name.
    b[central + 46] = '\x01';
    b[local + 30] = '\x01';
    QTest::newRow("control character in a name") << b << int(Fault::BadName) << false;
}

void TestLayout::damaged()
{
    QFETCH(QByteArray, archive);
    QFETCH(int, fault);
    QFETCH(bool, inDirectory);
    const QString part = m_sb.file("damaged.hex");
    QVERIFY(writePart(part, archive));
    HexText text;
    Directory dir;
    // The same file is rewritten for each row, so the text is opened anew here and nothing is kept
    // from the row before.
    QCOMPARE(int(readLayout(part, text, dir).fault), fault);
    // The size check reads the directory alone, and refuses what it
    // refuses.
    if (inDirectory) {
        qint64 bytes = 0;
        QCOMPARE(int(DeclaredSize(part, bytes).fault), fault);
    }
}

QTEST_GUILESS_MAIN(TestLayout)
#include "TestLayout.moc"
