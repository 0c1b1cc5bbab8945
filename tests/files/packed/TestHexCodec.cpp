// The codec against a plain coding written here: every length through the
// vector rounds and the tail, input at any alignment, nothing written past
// the bytes decoded, and a bad character refused wherever it sits.

#include "files/packed/HexCodec.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArray plainEncode(const QByteArray &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QByteArray out;
    for (char b : bytes) {
        out += digits[(static_cast<unsigned char>(b) >> 4) & 0xF];
        out += digits[static_cast<unsigned char>(b) & 0xF];
    }
    return out;
}

QByteArray randomBytes(int n, quint32 seed)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator g(seed);
    for (char &c : b)
        c = char(g.bounded(256));
    return b;
}

constexpr char kGuard = '\x5A';

} // namespace

class TestHexCodec : public QObject {
    Q_OBJECT
private slots:
    void agreesWithPlainCoding_data();
    void agreesWithPlainCoding();
    void refusesBadDigits_data();
    void refusesBadDigits();
    void refusesOddLengths();
};

void TestHexCodec::agreesWithPlainCoding_data()
{
    // Bytes: the AVX2 rounds take 32, the SSE2 rounds 16 and 8 (encoding),
    // the table the rest; lengths on and beside each boundary.
    QTest::addColumn<int>("bytes");
    for (int n : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 100, 4097})
        QTest::addRow("%d bytes", n) << n;
}

void TestHexCodec::agreesWithPlainCoding()
{
    QFETCH(int, bytes);
    // Every byte value appears once the data is long enough.
    QByteArray data = randomBytes(bytes, quint32(bytes));
    for (int i = 0; i < bytes && i < 256; ++i)
        data[i] = char(i);
    const QByteArray text = plainEncode(data);
    for (int shift = 0; shift < 4; ++shift) {
        QByteArray encoded(shift + 2 * bytes + 2, kGuard);
        PackedPart::EncodeHex(reinterpret_cast<const unsigned char *>(data.constData()), bytes,
                              encoded.data() + shift);
        QCOMPARE(encoded.mid(shift, 2 * bytes), text);
        QCOMPARE(encoded.right(2), QByteArray(2, kGuard));

        const QByteArray in = QByteArray(shift, '0') + text;
        QByteArray decoded(shift + bytes + 2, kGuard);
        QVERIFY(PackedPart::DecodeHex(in.constData() + shift, 2 * bytes,
                                      reinterpret_cast<unsigned char *>(decoded.data()) + shift));
        QCOMPARE(decoded.mid(shift, bytes), data);
        QCOMPARE(decoded.left(shift), QByteArray(shift, kGuard));
        QCOMPARE(decoded.right(2), QByteArray(2, kGuard));
    }
}

void TestHexCodec::refusesBadDigits_data()
{
    // The characters on either side of each range of digits, lower case,
    // a byte with the high bit set, and a null.
    QTest::addColumn<char>("bad");
    for (char c : {'/', ':', '@', 'G', '`', 'a', 'f', 'g', '\x80', '\xC9', '\xFF', '\0'})
        QTest::addRow("0x%02X", static_cast<unsigned char>(c)) << c;
}

void TestHexCodec::refusesBadDigits()
{
    QFETCH(char, bad);
    QCOMPARE(digitValue(bad), -1);
    // 150 bytes: two AVX2 rounds, one SSE2 round, a tail of 6 for the table.
    const QByteArray text = plainEncode(randomBytes(150, 7));
    QByteArray out(150, '\0');
    for (int i = 0; i < text.size(); ++i) {
        QByteArray t = text;
        t[i] = bad;
        QVERIFY2(!PackedPart::DecodeHex(t.constData(), t.size(),
                                        reinterpret_cast<unsigned char *>(out.data())),
                 qPrintable(QStringLiteral("position %1").arg(i)));
    }
}

void TestHexCodec::refusesOddLengths()
{
    const QByteArray text = plainEncode(randomBytes(80, 3));
    unsigned char out[80];
    for (int n : {1, 3, 63, 65, 159})
        QVERIFY2(!PackedPart::DecodeHex(text.constData(), n, out), qPrintable(QString::number(n)));
}

QTEST_GUILESS_MAIN(TestHexCodec)
#include "TestHexCodec.moc"
