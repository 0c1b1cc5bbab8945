// Colour values: their text for the journal, their bytes, and the standard
// HSL model the colour picker shows.

#include "dialogs/utlColors.h"

#include <QtTest>

class TestUtlColors : public QObject {
    Q_OBJECT

private slots:
    void rgbText_data();
    void rgbText();
    void makeAndSplit_data();
    void makeAndSplit();
    void toHSL_data();
    void toHSL();
    void hslRoundTrip_data();
    void hslRoundTrip();
    void hslClampsAndKeepsAlpha();
};

void TestUtlColors::rgbText_data()
{
    QTest::addColumn<quint32>("color");
    QTest::addColumn<QString>("text");

    // The bytes from the top are alpha, red, green and blue: FF, FF, 80, 00 gives 255,128,0, with
    // alpha left out of the text.
    QTest::newRow("orange") << 0xFFFF8000u << "255,128,0";
    QTest::newRow("transparent black") << 0x00000000u << "0,0,0";
    QTest::newRow("alpha ignored") << 0x00FFFFFFu << "255,255,255";
    // Three different components, 0x10, 0x20 and 0x30, would show any swap of red and blue, which
    // greys can't.
    QTest::newRow("byte order") << 0x80102030u << "16,32,48";
}

void TestUtlColors::rgbText()
{
    QFETCH(quint32, color);
    QFETCH(QString, text);
    QCOMPARE(ColorToRGBStr(color), text);
}

void TestUtlColors::makeAndSplit_data()
{
    QTest::addColumn<int>("r");
    QTest::addColumn<int>("g");
    QTest::addColumn<int>("b");
    QTest::addColumn<quint32>("color");

    QTest::newRow("orange") << 255 << 128 << 0 << 0xFFFF8000u;
    QTest::newRow("black is opaque") << 0 << 0 << 0 << 0xFF000000u;
    QTest::newRow("mixed") << 16 << 32 << 48 << 0xFF102030u;
    // Out-of-range components never spill into their neighbours.
    QTest::newRow("clamped") << 300 << -5 << 17 << 0xFFFF0011u;
}

void TestUtlColors::makeAndSplit()
{
    QFETCH(int, r);
    QFETCH(int, g);
    QFETCH(int, b);
    QFETCH(quint32, color);

    QCOMPARE(MakeColor(r, g, b), color);
    // The start values lie outside 0 to 255, so a component that SplitColor left unset would fail.
    int r2 = -1, g2 = -1, b2 = -1;
    SplitColor(color, r2, g2, b2);
    QCOMPARE(r2, qBound(0, r, 255));
    QCOMPARE(g2, qBound(0, g, 255));
    QCOMPARE(b2, qBound(0, b, 255));
}

void TestUtlColors::toHSL_data()
{
    QTest::addColumn<quint32>("color");
    QTest::addColumn<float>("h");
    QTest::addColumn<float>("s");
    QTest::addColumn<float>("l");

    // Hue is a fraction of the full circle, not degrees: green lies at 1/3 and blue at 2/3.
    QTest::newRow("red") << 0xFFFF0000u << 0.0f << 1.0f << 0.5f;
    QTest::newRow("orange") << 0xFFFF8000u << float(128.0 / 255 / 6) << 1.0f << 0.5f;
    QTest::newRow("green") << 0xFF00FF00u << float(1.0 / 3) << 1.0f << 0.5f;
    QTest::newRow("blue") << 0xFF0000FFu << float(2.0 / 3) << 1.0f << 0.5f;
    // Red is the largest and blue exceeds green, so the raw hue is about -0.0837; adding a full
    // turn gives 0.9163.
    QTest::newRow("pink, hue wraps") << 0xFFFF0080u << float(1 - 128.0 / 255 / 6) << 1.0f << 0.5f;
    // With equal components the spread is zero and hue has no meaning; both hue and saturation are
    // then expected to be 0.
    QTest::newRow("grey") << 0xFF808080u << 0.0f << 0.0f << float(128.0 / 255);
    QTest::newRow("white") << 0xFFFFFFFFu << 0.0f << 0.0f << 1.0f;
    QTest::newRow("black") << 0xFF000000u << 0.0f << 0.0f << 0.0f;
    // Lightness above one half takes the other saturation formula.
    QTest::newRow("light red") << 0xFFFF8080u << 0.0f << 1.0f << float(383.0 / 510);
    QTest::newRow("dark teal") << 0xFF004040u << 0.5f << 1.0f << float(64.0 / 510);
    // The components 128, 64 and 64 have a spread of 64 and a largest plus smallest of 192:
    // saturation is 64/192, about 0.333, and lightness 192/510, about 0.376.
    QTest::newRow("muted") << 0xFF804040u << 0.0f << float(64.0 / 192) << float(192.0 / 510);
}

void TestUtlColors::toHSL()
{
    QFETCH(quint32, color);
    QFETCH(float, h);
    QFETCH(float, s);
    QFETCH(float, l);

    float h2 = -1, s2 = -1, l2 = -1;
    ColorToHSL(color, h2, s2, l2);
    // A fixed tolerance is used because QCOMPARE's float comparison is relative and so of little
    // help where 0 is expected.
    QVERIFY2(qAbs(h2 - h) < 1e-5f, qPrintable(QString::number(h2)));
    QVERIFY2(qAbs(s2 - s) < 1e-5f, qPrintable(QString::number(s2)));
    QVERIFY2(qAbs(l2 - l) < 1e-5f, qPrintable(QString::number(l2)));
}

void TestUtlColors::hslRoundTrip_data()
{
    QTest::addColumn<quint32>("color");
    // The colour picker's base colours and a few awkward ones.
    const quint32 colors[] = {
        0xFF8080, 0xFFFF80, 0x80FF80, 0x00FF80, 0x80FFFF, 0x0080FF, 0xFF80C0, 0xFF80FF,
        0xFF0000, 0xFFFF00, 0x80FF00, 0x00FF40, 0x00FFFF, 0x0080C0, 0x8080C0, 0xFF00FF,
        0x804040, 0xFF8040, 0x00FF00, 0x008080, 0x004080, 0x8080FF, 0x800040, 0xFF0080,
        0x800000, 0xFF8000, 0x008000, 0x008040, 0x0000FF, 0x0000A0, 0x800080, 0x8000FF,
        0x400000, 0x804000, 0x004000, 0x004040, 0x000080, 0x000040, 0x400040, 0x400080,
        0x000000, 0x808000, 0x808040, 0x808080, 0x408080, 0xC0C0C0, 0xFFFFFF,
        0x010203, 0xFEFDFC, 0x7F8081, 0x123456, 0xABCDEF};
    // The list holds no alpha, so it is added here to match what HSLToColor returns by default.
    // Row names are padded to six digits: 0x000080 is listed as 000080, not 80.
    for (quint32 c : colors)
        QTest::newRow(qPrintable(QString::number(c, 16).rightJustified(6, u'0')))
            << (0xFF000000u | c);
}

void TestUtlColors::hslRoundTrip()
{
    QFETCH(quint32, color);
    float h, s, l;
    ColorToHSL(color, h, s, l);
    // Hue stays strictly below 1, since 1 would be a second name for red.
    QVERIFY(h >= 0 && h < 1 && s >= 0 && s <= 1 && l >= 0 && l <= 1);
    // The match must be exact, so the rounding back to bytes has to undo the float error even for
    // near-black values such as 010203.
    QCOMPARE(HSLToColor(h, s, l), color);
}

void TestUtlColors::hslClampsAndKeepsAlpha()
{
    QCOMPARE(HSLToColor(0, 1, 0.5f), 0xFFFF0000u);
    // A hue of 1 is the same as 0; values outside 0 to 1 are taken at the edge.
    QCOMPARE(HSLToColor(1, 1, 0.5f), 0xFFFF0000u);
    // The hue is held at 0, not wrapped: wrapping -0.5 would give 0.5, which is cyan. The
    // saturation of 2 counts as 1.
    QCOMPARE(HSLToColor(-0.5f, 2, 0.5f), 0xFFFF0000u);
    // Lightness 7 counts as 1, which is white whatever the hue and saturation; -1 counts as 0,
    // black.
    QCOMPARE(HSLToColor(0.3f, 0.7f, 7), 0xFFFFFFFFu);
    QCOMPARE(HSLToColor(0.3f, 0.7f, -1), 0xFF000000u);
    QCOMPARE(HSLToColor(2.0f / 3, 1, 0.5f, 0x80), 0x800000FFu);
    // Half of 255 is 127.5, which rounds up to 128 (0x80). An alpha of 0 is kept and not taken for
    // "not given".
    QCOMPARE(HSLToColor(0, 0, 0.5f, 0), 0x00808080u);
}

QTEST_APPLESS_MAIN(TestUtlColors)

#include "TestUtlColors.moc"
