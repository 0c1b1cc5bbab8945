// The hexadecimal source: the faults of opening a part, archive bytes read in
// ranges across the readers' windows, a bad digit found where it is and
// checked in the stretches nobody read, padding shown as zeros, and libzip
// reading an archive through it.

#include "files/packed/HexCodec.h"
#include "files/packed/HexSource.h"
#include "support/Sandbox.h"

#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include <zip.h>

#include <cerrno>
#include <unistd.h>

namespace {

using PackedPart::Fault;

QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator g(seed);
    g.fillRange(reinterpret_cast<quint32 *>(b.data()), n / 4);
    for (qsizetype i = n / 4 * 4; i < n; ++i)
        b[i] = char(g.bounded(256));
    return b;
}

QByteArray hex(const QByteArray &bytes)
{
    QByteArray text(2 * bytes.size(), Qt::Uninitialized);
    PackedPart::EncodeHex(reinterpret_cast<const unsigned char *>(bytes.constData()),
                          bytes.size(), text.data());
    return text;
}

// The readers decode 4 KiB around an isolated read and up to 1 MiB ahead
// of reads that follow one another: the archive spans both sizes.
constexpr qsizetype kWindow = 1024 * 1024, kSmall = 4096;
constexpr qsizetype kArchive = 2 * kWindow + 1000;

} // namespace

class TestHexSource : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void opening_data();
    void opening();
    void readsRanges_data();
    void readsRanges();
    void readsInSequence();
    void findsBadDigit();
    void checksWhatNobodyRead_data();
    void checksWhatNobodyRead();
    void partShrinks();
    void paddingReadsAsZeros();
    void libzipReadsThrough();

private:
    Sandbox m_sb;
    QByteArray m_bytes;
    QString m_part;
};

void TestHexSource::initTestCase()
{
    m_bytes = randomBytes(kArchive, 11);
    m_part = m_sb.file("part.txt");
    QVERIFY(writeBytes(m_part, hex(m_bytes)));
}

void TestHexSource::opening_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("text");    // null: no file; "dir": a folder
    QTest::addColumn<int>("fault");
    QTest::addColumn<qint64>("position");
    QTest::newRow("missing") << "none.txt" << QByteArray() << int(Fault::Missing) << qint64(-1);
    QTest::newRow("folder") << "dir" << QByteArray("dir") << int(Fault::Unreadable) << qint64(-1);
    QTest::newRow("empty") << "e.txt" << QByteArray("") << int(Fault::Empty) << qint64(-1);
    // A line end after the digits is named, an odd last digit is not.
    QTest::newRow("line end") << "n.txt" << QByteArray("0A1B\n") << int(Fault::BadDigit) << qint64(4);
    QTest::newRow("odd digit") << "o.txt" << QByteArray("0A1") << int(Fault::OddLength) << qint64(-1);
    QTest::newRow("whole") << "w.txt" << QByteArray("0A1B") << int(Fault::None) << qint64(-1);
}

void TestHexSource::opening()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, text);
    QFETCH(int, fault);
    QFETCH(qint64, position);
    const QString path = m_sb.file("open/" + name);
    QDir().mkpath(m_sb.file("open"));
    if (text == "dir")
        QVERIFY(QDir().mkpath(path));
    else if (!text.isNull())
        QVERIFY(writeBytes(path, text));
    PackedPart::HexText t;
    const PackedPart::Outcome o = t.open(path);
    QCOMPARE(int(o.fault), fault);
    QCOMPARE(o.position, position);
    if (o.ok())
        QCOMPARE(t.size(), qint64(text.size() / 2));
    if (o.fault == Fault::Missing || o.fault == Fault::Unreadable)
        QCOMPARE(o.other, QStringLiteral("ouverture"));
}

void TestHexSource::readsRanges_data()
{
    QTest::addColumn<qint64>("pos");
    QTest::addColumn<qint64>("n");
    QTest::addColumn<qint64>("limit");   // how far a reader may read ahead; -1: no limit
    QTest::newRow("first byte") << qint64(0) << qint64(1) << qint64(-1);
    QTest::newRow("across a small block") << qint64(kSmall - 3) << qint64(10) << qint64(-1);
    QTest::newRow("larger than a small block") << qint64(100) << qint64(3 * kSmall) << qint64(-1);
    QTest::newRow("across the window") << qint64(kWindow - 5) << qint64(kWindow + 10) << qint64(-1);
    QTest::newRow("two windows and more") << qint64(7) << qint64(2 * kWindow + 100) << qint64(-1);
    QTest::newRow("to the end") << qint64(kArchive - 17) << qint64(17) << qint64(-1);
    QTest::newRow("beyond a limit") << qint64(5000) << qint64(kSmall) << qint64(5010);
    QTest::newRow("nothing") << qint64(kArchive) << qint64(0) << qint64(-1);
}

void TestHexSource::readsRanges()
{
    QFETCH(qint64, pos);
    QFETCH(qint64, n);
    QFETCH(qint64, limit);
    PackedPart::HexText text;
    QVERIFY(text.open(m_part).ok());
    QCOMPARE(text.size(), qint64(kArchive));
    PackedPart::HexReader reader(text);
    reader.setLimit(limit);
    // Each range twice: read from the text, then from the reader's window.
    for (int round = 0; round < 2; ++round) {
        QByteArray got(n, '\0');
        QVERIFY(reader.readAt(pos, n, reinterpret_cast<unsigned char *>(got.data())));
        QCOMPARE(got, m_bytes.mid(pos, n));
    }
    // One byte more than the archive holds is refused before anything is read.
    unsigned char byte;
    QVERIFY(!reader.readAt(pos, kArchive - pos + 1, &byte));
    QVERIFY(text.fault().ok());
}

void TestHexSource::readsInSequence()
{
    // Reads that follow one another, of sizes that never line up with the
    // windows, as libzip's reads of an entry come.
    PackedPart::HexText text;
    QVERIFY(text.open(m_part).ok());
    PackedPart::HexReader reader(text);
    QByteArray got(kArchive, '\0');
    qint64 pos = 0;
    for (qint64 step = 1; pos < kArchive; step = step * 3 % 70001 + 1) {
        const qint64 n = std::min<qint64>(step, kArchive - pos);
        QVERIFY(reader.readAt(pos, n, reinterpret_cast<unsigned char *>(got.data() + pos)));
        pos += n;
    }
    QVERIFY(got == m_bytes);
    QVERIFY(text.checkRest());
}

void TestHexSource::findsBadDigit()
{
    QByteArray t = hex(m_bytes.left(3 * kSmall));
    const qint64 at = 2 * kSmall + 5;
    t[at] = 'g';
    const QString path = m_sb.file("bad.txt");
    QVERIFY(writeBytes(path, t));
    PackedPart::HexText text;
    QVERIFY(text.open(path).ok());
    PackedPart::Scratch scratch;
    std::vector<unsigned char> out(3 * kSmall);
    QVERIFY(text.decode(0, kSmall, out.data(), scratch));
    // A quiet reader leaves the fault to the one that reads again.
    QVERIFY(!text.decode(kSmall, kSmall, out.data(), scratch, true));
    QVERIFY(text.fault().ok());
    QVERIFY(!text.decode(kSmall, kSmall, out.data(), scratch));
    QCOMPARE(text.fault().fault, Fault::BadDigit);
    QCOMPARE(text.fault().position, at);
}

void TestHexSource::checksWhatNobodyRead_data()
{
    QTest::addColumn<qint64>("badAt");   // a character; -1: none
    QTest::newRow("clean gaps") << qint64(-1);
    QTest::newRow("in the first gap") << qint64(2 * 10);
    QTest::newRow("in the middle gap") << qint64(2 * (kWindow + 3) + 1);
    QTest::newRow("in the last gap") << qint64(2 * kArchive - 1);
}

void TestHexSource::checksWhatNobodyRead()
{
    QFETCH(qint64, badAt);
    QByteArray t = hex(m_bytes);
    if (badAt >= 0)
        t[badAt] = 'x';
    const QString path = m_sb.file("gaps.txt");
    QVERIFY(writeBytes(path, t));
    PackedPart::HexText text;
    QVERIFY(text.open(path).ok());
    // Read: [100, kWindow) and [kWindow + 50, kArchive - 10); the rest is
    // checked at the end, a window at a time.
    PackedPart::Scratch scratch;
    std::vector<unsigned char> out(kArchive);
    QVERIFY(text.decode(100, kWindow - 100, out.data(), scratch));
    QVERIFY(text.decode(kWindow + 50, kArchive - 10 - kWindow - 50, out.data(), scratch));
    QCOMPARE(text.checkRest(), badAt < 0);
    QCOMPARE(text.fault().position, badAt);
}

void TestHexSource::partShrinks()
{
    const QString path = m_sb.file("shrinks.txt");
    QVERIFY(writeBytes(path, hex(m_bytes.left(kSmall))));
    PackedPart::HexText text;
    QVERIFY(text.open(path).ok());
    QVERIFY(::truncate(QFile::encodeName(path).constData(), kSmall) == 0);
    PackedPart::Scratch scratch;
    std::vector<unsigned char> out(kSmall);
    QVERIFY(!text.decode(0, kSmall, out.data(), scratch));
    QCOMPARE(text.fault().fault, Fault::Unreadable);
    QCOMPARE(text.fault().error, EIO);
    QCOMPARE(text.fault().other, QStringLiteral("lecture"));
}

void TestHexSource::paddingReadsAsZeros()
{
    PackedPart::HexText text;
    QVERIFY(text.open(m_part).ok());
    const qint64 from = kWindow - 2, to = kWindow + 3;
    text.setPadding({{10, 14}, {from, to}});
    PackedPart::HexReader reader(text);
    QByteArray got(kArchive, '\0');
    QVERIFY(reader.readAt(0, kArchive, reinterpret_cast<unsigned char *>(got.data())));
    QByteArray want = m_bytes;
    want.replace(10, 4, QByteArray(4, '\0'));
    want.replace(from, to - from, QByteArray(to - from, '\0'));
    QVERIFY(got == want);
}

void TestHexSource::libzipReadsThrough()
{
    // An archive made by libzip itself: a small entry, deflated, and one
    // stored, whose bytes span several windows.
    const QString zipPath = m_sb.file("made.zip");
    const QByteArray small("small entry");
    const std::pair<const char *, QByteArray> entries[] = {{"a.txt", small}, {"d/large.bin", m_bytes}};
    {
        int err = 0;
        zip_t *za = zip_open(QFile::encodeName(zipPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        QVERIFY(za);
        for (const auto &[name, data] : entries) {
            zip_source_t *src = zip_source_buffer(za, data.constData(), zip_uint64_t(data.size()), 0);
            const zip_int64_t index = src ? zip_file_add(za, name, src, 0) : -1;
            QVERIFY(index >= 0);
            if (data.size() > kWindow)
                QCOMPARE(zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_STORE, 0), 0);
        }
        QCOMPARE(zip_close(za), 0);
    }
    const QString part = m_sb.file("made.txt");
    QVERIFY(writeBytes(part, hex(readBytes(zipPath))));

    PackedPart::HexText text;
    QVERIFY(text.open(part).ok());
    PackedPart::HexReader reader(text);
    PackedPart::Outcome o;
    zip_t *za = reader.openArchive(o);
    QVERIFY(za);
    QVERIFY(o.ok());
    QCOMPARE(zip_get_num_entries(za, 0), zip_int64_t(2));
    for (const auto &[name, data] : entries) {
        zip_file_t *zf = zip_fopen(za, name, 0);
        QVERIFY(zf);
        QByteArray got(data.size() + 1, '\0');
        const zip_int64_t n = zip_fread(zf, got.data(), zip_uint64_t(got.size()));
        zip_fclose(zf);
        QCOMPARE(n, zip_int64_t(data.size()));
        QVERIFY(got.left(n) == data);
    }
    zip_discard(za);

    // What is not a zip archive is said to be so.
    PackedPart::HexText notZip;
    QVERIFY(notZip.open(m_part).ok());
    PackedPart::HexReader other(notZip);
    QVERIFY(!other.openArchive(o));
    QCOMPARE(o.fault, Fault::NotZip);
}

QTEST_GUILESS_MAIN(TestHexSource)
#include "TestHexSource.moc"
