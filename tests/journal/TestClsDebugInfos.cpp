// The journal's diagnostic aids: texts of coordinates, points, rectangles,
// memory ratios and drawing styles, and the debugging level prompt.

#include "journal/clsDebug.h"

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QtTest>

// Checks the short texts the journal class makes from numbers, points, rectangles and styles, and
// the prompt that asks for a debugging level. The text methods work from their arguments alone, so
// their tests use a journal that is off and has no file object. The prompt tests put a presenter
// in the user's place, or leave none, and look at both the request it receives and the level that
// comes back.
class TestClsDebugInfos : public QObject {
    Q_OBJECT

private slots:
    // The presenter set in debugLevel refers to that function's locals, so it must go even when a
    // check returns early. debugLevelWithNobodyToAsk also counts on finding none.
    void cleanup() { InputGateway::setPresenter({}); }

    void numbers_data();
    void numbers();
    void rectangles_data();
    void rectangles();
    void styles();
    void debugLevel_data();
    void debugLevel();
    void debugLevelWithNobodyToAsk();
};

void TestClsDebugInfos::numbers_data()
{
    // Chooses the method under test; the "coord" and "mem" rows do not use `y`.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("y");
    QTest::addColumn<int>("nbDec");
    QTest::addColumn<QString>("text");

    QTest::newRow("point") << "point" << 1.5f << 2.0f << 1 << "X=1.5 ; Y=2.0";
    QTest::newRow("point, no decimals") << "point" << -3.25f << 0.4f << 0 << "X=-3 ; Y=0";
    // A negative count of decimals acts as zero, and the value is rounded, not cut: 7.75 gives 8.
    QTest::newRow("point, negative decimals") << "point" << 7.75f << 1.0f << -2 << "X=8 ; Y=1";
    // As a float, 12.345 is held as about 12.3450003, just above the halfway point, so it rounds
    // up to 12.35.
    QTest::newRow("coordinate") << "coord" << 12.345f << 0.0f << 2 << "12.35";
    QTest::newRow("coordinate, negative decimals") << "coord" << 12.4f << 0.0f << -1 << "12";
    // The argument is a ratio where 1 means everything: 0.256 is multiplied by 100 before the
    // decimals are applied.
    QTest::newRow("memory") << "mem" << 0.256f << 0.0f << 1 << "25.6 % mem.";
    QTest::newRow("memory, whole") << "mem" << 1.0f << 0.0f << 0 << "100 % mem.";
    QTest::newRow("memory, three decimals") << "mem" << 0.5f << 0.0f << 3 << "50.000 % mem.";
}

void TestClsDebugInfos::numbers()
{
    QFETCH(QString, kind);
    QFETCH(float, x);
    QFETCH(float, y);
    QFETCH(int, nbDec);
    QFETCH(QString, text);

    PlDebug jnl(nullptr, false, QString());
    if (kind == "point")
        QCOMPARE(jnl.PointInfos(QPointF(x, y), nbDec), text);
    else if (kind == "coord")
        QCOMPARE(jnl.CoordInfos(x, nbDec), text);
    else
        QCOMPARE(jnl.MemPcInfos(x, nbDec), text);
}

void TestClsDebugInfos::rectangles_data()
{
    QTest::addColumn<QPointF>("topLeft");
    QTest::addColumn<QPointF>("bottomRight");
    QTest::addColumn<int>("nbDec");
    QTest::addColumn<QString>("text");

    QTest::newRow("plain") << QPointF(10, 20) << QPointF(110.5, 70.26) << 1
                           << "Top=20.0 ; Left=10.0 ; Bottom=70.3 ; Right=110.5";
    // Corners are reported as given, never sorted, so Top may exceed Bottom.
    QTest::newRow("inverted corners") << QPointF(5, 9) << QPointF(1, 2) << 0
                                      << "Top=9 ; Left=5 ; Bottom=2 ; Right=1";
}

void TestClsDebugInfos::rectangles()
{
    QFETCH(QPointF, topLeft);
    QFETCH(QPointF, bottomRight);
    QFETCH(int, nbDec);
    QFETCH(QString, text);

    PlDebug jnl(nullptr, false, QString());
    QCOMPARE(jnl.RectInfos(topLeft, bottomRight, nbDec), text);
    // QRectF keeps inverted corners as a negative size: from 5 to 1 the width is -4, and its right
    // edge is still 1. Both overloads must therefore agree on that row too.
    QCOMPARE(jnl.RectInfos(QRectF(topLeft, bottomRight), nbDec), text);
}

void TestClsDebugInfos::styles()
{
    PlDebug jnl(nullptr, false, QString());
    LineStyle line;
    // The top byte is alpha and is left out of the text; FF, 80 and 00 then give 255,128,0. The
    // cap is not shown either.
    line.Color = 0xFFFF8000;
    line.Thickness = 1.26f;
    line.Cap = TStrokeCap::Round;
    QCOMPARE(jnl.LStyleInfos(line), QStringLiteral("Coul.=255,128,0 ; Ep.=1.3"));
    line.Color = 0x00000000;
    line.Thickness = 3;
    QCOMPARE(jnl.LStyleInfos(line), QStringLiteral("Coul.=0,0,0 ; Ep.=3.0"));

    TextStyle text;
    text.FName = QStringLiteral("Hélvetica Neue");
    text.Color = 0x80102030;
    text.Size = 14;
    // Set to show that bold and italic leave the text unchanged: only colour, font name and size
    // appear.
    text.FStyle = fsBold | fsItalic;
    QCOMPARE(jnl.TStyleInfos(text), QStringLiteral("Coul.=16,32,48 ; Pol.=Hélvetica Neue/14"));
}

void TestClsDebugInfos::debugLevel_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("level");

    QTest::newRow("new level") << "O" << "7" << 7;
    QTest::newRow("signed level") << "O" << "-2" << -2;
    // Text that is not a whole number gives 0, neither 2 nor the level in force.
    QTest::newRow("decimal number") << "O" << "2.5" << 0;
    // The 9 is typed all the same, to prove that cancelling ignores it and returns the 5 passed
    // in.
    QTest::newRow("cancelled") << "C" << "9" << 5;
}

void TestClsDebugInfos::debugLevel()
{
    QFETCH(QString, answer);
    QFETCH(QString, typed);
    QFETCH(int, level);

    Sandbox box;
    MacFiles files;
    PlDebug jnl(&files, false, box.file("Journaux"));
    InputRequest asked;
    int calls = 0;
    InputGateway::setPresenter([&](InputRequest &r) {
        ++calls;
        // Copied before the answer is typed in, so `asked` keeps what the prompt proposed: the
        // current level, 5.
        asked = r;
        r.Input = typed;
        return answer;
    });
    QCOMPARE(jnl.DbgLevel(5), level);
    QCOMPARE(calls, 1);
    QCOMPARE(asked.Lib, QStringLiteral("Niveau de débogage :"));
    QCOMPARE(asked.Input, QStringLiteral("5"));
    QCOMPARE(asked.DType, QChar(u'N'));
    QCOMPARE(asked.Check, QString());
    QCOMPARE(asked.Checked, false);
    QCOMPARE(asked.DefStr, QString());
    QCOMPARE(asked.Annul, true);
    // The prompt writes nothing.
    QVERIFY(!QDir(box.file("Journaux")).exists());
}

void TestClsDebugInfos::debugLevelWithNobodyToAsk()
{
    PlDebug jnl(nullptr, false, QString());
    // Without a presenter the call returns at once with the level it was given, as after a cancel.
    QCOMPARE(jnl.DbgLevel(4), 4);
}

QTEST_GUILESS_MAIN(TestClsDebugInfos)

#include "TestClsDebugInfos.moc"
