// The deflaters of a pack: the blocks of a file, deflated apart on worker
// threads, join into one Deflate stream of the file; each block but the
// first inflates on its own from the 32 KiB before it (what the pieces
// record promises the unpack); data that does not shrink is stored.

#include "files/packed/Deflate.h"

#include <QRandomGenerator>
#include <QtTest>

#include <zlib.h>

namespace {

using PackedPart::Block;
using PackedPart::kBlock;
using PackedPart::kDict;

QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator g(seed);
    g.fillRange(reinterpret_cast<quint32 *>(b.data()), n / 4);
    return b;
}

QByteArray text(qsizetype n)
{
    QByteArray b;
    b.reserve(n + 64);
    for (int i = 0; b.size() < n; ++i)
        b += "line " + QByteArray::number(i * 7919 % 100003) + " of a plain text file\n";
    b.truncate(n);
    return b;
}

// Raw Deflate bytes inflated, after `dict` as the window; null on an error
// or when the stream does not end where the bytes do.
QByteArray inflateRaw(const QByteArray &packed, const QByteArray &dict, qsizetype plain,
                      bool mustEnd)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return QByteArray();
    if (!dict.isEmpty())
        inflateSetDictionary(&z, reinterpret_cast<const Bytef *>(dict.constData()), uInt(dict.size()));
    QByteArray out(plain + 1, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    z.avail_in = uInt(packed.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_SYNC_FLUSH);
    const bool ok = (mustEnd ? rc == Z_STREAM_END : rc == Z_OK || rc == Z_BUF_ERROR)
                    && z.avail_in == 0;
    out.truncate(qsizetype(z.total_out));
    inflateEnd(&z);
    return ok ? out : QByteArray();
}

} // namespace

class TestDeflate : public QObject {
    Q_OBJECT
private slots:
    void blocksJoin_data();
    void blocksJoin();
};

void TestDeflate::blocksJoin_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<double>("atMost");   // packed size over plain size; above 1: stored
    QTest::newRow("empty") << QByteArray() << 0.0;
    QTest::newRow("one block of text") << text(200 * 1024) << 0.5;
    QTest::newRow("blocks of text") << text(2 * kBlock + 12345) << 0.5;
    QTest::newRow("random blocks") << randomBytes(2 * kBlock + 100, 5) << 1.001;
    QTest::newRow("text then random") << text(kBlock) + randomBytes(kBlock + 7, 9) << 0.75;
    QTest::newRow("exactly two blocks") << text(2 * kBlock) << 0.5;
}

void TestDeflate::blocksJoin()
{
    QFETCH(QByteArray, data);
    QFETCH(double, atMost);
    // Cut as the pack cuts a file: each block primed with what comes before.
    const qint64 size = data.size();
    const size_t count = size_t(std::max<qint64>(1, (size + kBlock - 1) / kBlock));
    std::vector<Block> blocks = PackedPart::MakeBlocks(count);
    for (size_t k = 0; k < count; ++k) {
        Block &b = blocks[k];
        const qint64 offset = qint64(k) * kBlock;
        b.item = 0;
        b.first = k == 0;
        b.dictLen = std::min(offset, kDict);
        b.len = std::min(kBlock, size - offset);
        b.last = k + 1 == count;
        std::memcpy(b.in.data(), data.constData() + offset - b.dictLen, size_t(b.dictLen + b.len));
    }
    {
        PackedPart::Deflaters deflaters;
        QVERIFY(deflaters.start(2));
        for (Block &b : blocks)
            deflaters.give(&b);
        for (const Block &b : blocks)
            QVERIFY(deflaters.wait(&b));
    }

    QByteArray joined;
    quint32 crc = 0;
    qint64 packed = 0;
    for (size_t k = 0; k < count; ++k) {
        const Block &b = blocks[k];
        const qint64 offset = qint64(k) * kBlock;
        const QByteArray out(reinterpret_cast<const char *>(b.out.data()), b.outLen);
        QCOMPARE(b.crc, quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData() + offset),
                                      uInt(b.len))));
        crc = k == 0 ? b.crc : quint32(crc32_combine(crc, b.crc, z_off_t(b.len)));
        // On its own, from the window before it.
        const QByteArray window = data.mid(offset - b.dictLen, b.dictLen);
        QCOMPARE(inflateRaw(out, window, b.len, b.last), data.mid(offset, b.len));
        // Never more than stored blocks would take.
        QVERIFY(b.outLen <= b.len + 5 * (b.len / 65535 + 1));
        joined += out;
        packed += b.outLen;
    }
    QCOMPARE(inflateRaw(joined, QByteArray(), size, true), data);
    QCOMPARE(crc, quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(size))));
    if (size > 0) {
        QVERIFY2(packed <= atMost * double(size), qPrintable(QString::number(packed)));
        QCOMPARE(packed > size, atMost > 1);
    }
}

QTEST_GUILESS_MAIN(TestDeflate)
#include "TestDeflate.moc"
