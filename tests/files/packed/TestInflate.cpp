// The inflaters, each on its own: every road that takes an entry gives the
// same bytes, a road that is not for an entry says so and leaves nothing
// written, and a damaged entry is refused on every road.

#include "PartFixtures.h"

#include "files/packed/InflateRoads.h"
#include "files/packed/Output.h"

#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

using namespace PackedPart;
using namespace Fixtures;

namespace {

// Walks the entries in order and returns a pointer into dir.entries, so it holds only while the
// directory lives unchanged; null when no entry has that path.
const EntryRecord *find(const Directory &dir, const QByteArray &path)
{
    for (const EntryRecord &e : dir.entries)
        if (e.path == path)
            return &e;
    return nullptr;
}

// What one road makes of one entry, into a file at `out`.
struct Result {
    Outcome outcome;
    // Stays false when the part cannot be opened or its layout is refused, since the inflater is
    // then never reached.
    bool taken = false;
};

// Opens the part, reads its layout, then hands the one entry to the one road asked for, with no
// fallback to another. An error before the inflater comes back in the same outcome, so a caller
// expecting a given fault also relies on the layout accepting the part.
Result runRoad(const QString &part, const QByteArray &path, Inflater::Road road, const QString &out)
{
    Result r;
    HexText text;
    Directory dir;
    r.outcome = text.open(part);
    if (r.outcome.ok())
        r.outcome = ReadUnpackLayout(text, dir, {}, {});
    const EntryRecord *e = find(dir, path);
    // The lookup runs even after a failed layout, so both cases end here: the layout's own fault
    // is kept, and an entry that is not found in a good part becomes Internal.
    if (!r.outcome.ok() || !e) {
        r.outcome.fault = r.outcome.ok() ? Fault::Internal : r.outcome.fault;
        return r;
    }
    InflateRun run(text, Options());
    Buffers buffers;
    const std::unique_ptr<Inflater> inflater = Inflater::make(road, run, buffers);
    const QByteArray name = QFile::encodeName(out);
    // O_EXCL makes the open fail on a file that already exists, so every call needs an output path
    // of its own; two rows writing to one path would fail for that reason and not for the road's.
    EntryOutput output([&] { return ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); },
                       buffers.earlier);
    r.outcome = inflater->inflate(*e, output, r.taken);
    // A road that took the entry must also have left an open file that closes without error;
    // otherwise its success turns into WriteFailed. A road that declined skips this test, as it
    // has no file to show.
    if (r.outcome.ok() && r.taken && (output.file() < 0 || !output.close()))
        r.outcome.fault = Fault::WriteFailed;
    return r;
}

// The road's value is the index, so the names must stay in the order of the enum's values. They
// also end up in the row tags, and through them in the output file names.
const char *roadName(Inflater::Road road)
{
    static const char *const names[] = {"whole", "stored", "stored blocks", "pieces", "stream", "libzip"};
    return names[road];
}

} // namespace

class TestInflate : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void roads_data();
    void roads();
    void refusals_data();
    void refusals();

private:
    Sandbox m_sb;
    // Each key serves as the path under src, as the entry's name in the archive and as the lookup
    // key for the expected bytes.
    QMap<QByteArray, QByteArray> m_content;   // entry -> its bytes
};

void TestInflate::initTestCase()
{
    // Pieces (text over a block), stored blocks (noise), one block (a
    // short text): the packer's three kinds of Deflate entry.
    m_content["long.txt"] = prose(2600000);
    m_content["bruit.bin"] = noise(300000, 7);
    m_content["court.txt"] = prose(5000);
    // Runs before stocke.txt joins the map, so src, and with it packed.hex, holds only the three
    // entries the packer is to deflate.
    for (auto it = m_content.cbegin(); it != m_content.cend(); ++it)
        QVERIFY(writeBytes(m_sb.file("src/") + QString::fromUtf8(it.key()), it.value()));
    QVERIFY(Pack(m_sb.file("src"), m_sb.file("packed.hex")).ok());
    // Stored entries are libzip's.
    m_content["stocke.txt"] = prose(70000);
    QVERIFY(writePart(m_sb.file("stored.hex"),
                      libzipArchive(m_sb.file("stored.zip"), {{"stocke.txt", m_content["stocke.txt"]}},
                                    ZIP_CM_STORE)));
    // Damaged copies: a wrong checksum, a declared size one byte short.
    for (const char *part : {"packed", "stored"}) {
        const QByteArray archive = readArchive(m_sb.file(part + QStringLiteral(".hex")));
        // The suffix completes the part names that the refusal rows use, such as packed-crc and
        // stored-size.
        for (const auto &[field, suffix] : {std::pair{Field::Crc, "-crc"}, std::pair{Field::Size, "-size"}}) {
            // A new copy for each field keeps the damage to one kind per part. The map lists the
            // entries of both archives, so those without a central record in this one are passed
            // over. As a 32-bit addition quint32(-1) takes one off: 5000 bytes are declared as
            // 4999.
            QByteArray damaged = archive;
            for (auto it = m_content.cbegin(); it != m_content.cend(); ++it)
                if (centralRecord(damaged, it.key()) >= 0)
                    patchEntry(damaged, it.key(), field, field == Field::Crc ? 1 : quint32(-1));
            QVERIFY(writePart(m_sb.file(part + QString::fromLatin1(suffix) + ".hex"), damaged));
        }
    }
}

void TestInflate::roads_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<int>("road");
    QTest::addColumn<bool>("taken");
    // The rows with taken false ask a road for an entry of the wrong shape: long.txt is not made
    // of stored blocks, and court.txt, a single block, has no pieces to share out.
    const struct {
        const char *part, *entry;
        Inflater::Road road;
        bool taken;
    } rows[] = {
        {"packed", "long.txt", Inflater::Whole, true},
        {"packed", "long.txt", Inflater::Pieces, true},
        {"packed", "long.txt", Inflater::Stream, true},
        {"packed", "long.txt", Inflater::Libzip, true},
        {"packed", "long.txt", Inflater::StoredBlocks, false},
        {"packed", "bruit.bin", Inflater::StoredBlocks, true},
        {"packed", "bruit.bin", Inflater::Whole, true},
        {"packed", "bruit.bin", Inflater::Stream, true},
        {"packed", "bruit.bin", Inflater::Libzip, true},
        {"packed", "court.txt", Inflater::Whole, true},
        {"packed", "court.txt", Inflater::Stream, true},
        {"packed", "court.txt", Inflater::Pieces, false},
        {"packed", "court.txt", Inflater::StoredBlocks, false},
        {"stored", "stocke.txt", Inflater::Stored, true},
        {"stored", "stocke.txt", Inflater::Libzip, true},
    };
    for (const auto &r : rows)
        QTest::addRow("%s %s", r.entry, roadName(r.road)) << r.part << QByteArray(r.entry) << int(r.road) << r.taken;
}

void TestInflate::roads()
{
    QFETCH(QString, part);
    QFETCH(QByteArray, entry);
    QFETCH(int, road);
    QFETCH(bool, taken);
    // The row's tag is unique, which gives each run the fresh path that the exclusive open needs.
    const QString out = m_sb.file("out/") + QString::fromUtf8(QTest::currentDataTag());
    QVERIFY(QDir().mkpath(m_sb.file("out")));
    const Result r = runRoad(m_sb.file(part + ".hex"), entry, Inflater::Road(road), out);
    // Declining is not an error: the outcome must be ok whether or not the road took the entry.
    QVERIFY2(r.outcome.ok(), qPrintable(r.outcome.reason()));
    QCOMPARE(r.taken, taken);
    if (taken)
        QVERIFY(readBytes(out) == m_content[entry]);
    else
        QVERIFY(readBytes(out).isEmpty());
}

void TestInflate::refusals_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<int>("road");
    QTest::addColumn<int>("fault");
    // A wrong checksum shows as Corrupt, while a size declared one byte short shows as TooLarge:
    // court.txt yields 5000 bytes where 4999 are announced.
    const struct {
        const char *part, *entry;
        Inflater::Road road;
        Fault fault;
    } rows[] = {
        {"packed-crc", "court.txt", Inflater::Whole, Fault::Corrupt},
        {"packed-crc", "long.txt", Inflater::Stream, Fault::Corrupt},
        {"packed-crc", "long.txt", Inflater::Libzip, Fault::Corrupt},
        {"packed-crc", "bruit.bin", Inflater::StoredBlocks, Fault::Corrupt},
        // Pieces that do not make up the entry leave it to the stream.
        {"packed-crc", "long.txt", Inflater::Pieces, Fault::None},
        {"stored-crc", "stocke.txt", Inflater::Stored, Fault::Corrupt},
        {"stored-crc", "stocke.txt", Inflater::Libzip, Fault::Corrupt},
        {"packed-size", "court.txt", Inflater::Whole, Fault::TooLarge},
        {"packed-size", "long.txt", Inflater::Stream, Fault::TooLarge},
        {"packed-size", "bruit.bin", Inflater::StoredBlocks, Fault::TooLarge},
        {"stored-size", "stocke.txt", Inflater::Stored, Fault::TooLarge},
    };
    for (const auto &r : rows)
        QTest::addRow("%s %s %s", r.part, r.entry, roadName(r.road))
            << r.part << QByteArray(r.entry) << int(r.road) << int(r.fault);
}

void TestInflate::refusals()
{
    QFETCH(QString, part);
    QFETCH(QByteArray, entry);
    QFETCH(int, road);
    QFETCH(int, fault);
    QVERIFY(QDir().mkpath(m_sb.file("refused")));
    const QString out = m_sb.file("refused/") + QString::fromUtf8(QTest::currentDataTag());
    const Result r = runRoad(m_sb.file(part + ".hex"), entry, Inflater::Road(road), out);
    QCOMPARE(int(r.outcome.fault), fault);
    // Here no fault means that the road stepped aside, not that it accepted the damaged entry, so
    // it must neither claim the entry nor leave bytes that a following road would find.
    if (fault == int(Fault::None)) {
        QVERIFY(!r.taken);
        QVERIFY(readBytes(out).isEmpty());
    } else {
        // A refusal also has to name the entry it concerns.
        QCOMPARE(r.outcome.entry, QString::fromUtf8(entry));
    }
}

QTEST_GUILESS_MAIN(TestInflate)
#include "TestInflate.moc"
