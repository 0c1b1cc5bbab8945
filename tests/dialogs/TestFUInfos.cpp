// The information panel: its sizes and place, its fill, the alignment of
// its text, and its closing by the timer or by a click.

#include "dialogs/FUInfos.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// Returns a hidden panel with a text. Tests change further fields before Show(), which applies
// them, and release the panel with Free().
TFUInfos *makeInfos(int width = 200, int height = 60)
{
    auto *f = NewForm<TFUInfos>();
    f->Width = width;
    f->Height = height;
    f->Info = QStringLiteral("Copie en cours…");
    return f;
}

} // namespace

class TestFUInfos : public QObject {
    Q_OBJECT

private slots:
    // Resets the shared application object before each row, and again after it, so that no row
    // inherits the state of another.
    void init() { Application().Reset(); }
    void cleanup() { Application().Reset(); }

    void creationSettings();
    void sizesAndPlace_data();
    void sizesAndPlace();
    void fill_data();
    void fill();
    void alignment_data();
    void alignment();
    void closesAfterTLimit();
    void withoutTLimitStaysUntilHidden();
    void clicks_data();
    void clicks();
    void showingAsksNoActivation();
};

void TestFUInfos::creationSettings()
{
    TFUInfos *f = NewForm<TFUInfos>();
    QCOMPARE(f->X, 0.0f);
    QCOMPARE(f->Y, 0.0f);
    QCOMPARE(f->BColor, 0u);
    QCOMPARE(f->TLimit, 0);
    QCOMPARE(f->Width, 0);
    QCOMPARE(f->Height, 0);
    QCOMPARE(f->HAlign, QChar(u'C'));
    QCOMPARE(f->VAlign, QChar(u'C'));
    QCOMPARE(f->ClickOn, false);
    QVERIFY(f->Info.isEmpty());
    QVERIFY(!f->isVisible());
    QVERIFY(f->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(f->windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(f->tmDispOn->Enabled(), false);
    // The shadow lies 4 below and right of the panel, which is drawn above it.
    QCOMPARE(f->RectOmbre->pos(), QPoint(4, 4));
    QCOMPARE(f->RectFond->pos(), QPoint(0, 0));
    // Qt paints later siblings over earlier ones, so the order among the children decides that the
    // panel covers its shadow.
    QVERIFY(f->children().indexOf(f->RectFond) > f->children().indexOf(f->RectOmbre));
    f->Free();
}

void TestFUInfos::sizesAndPlace_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("y");
    // The window is 4 larger each way than the panel, to leave room for the shadow, and the text
    // 16 smaller, for a margin of 8 on each side: 200 by 60 gives 204 by 64 and 184 by 44.
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QSize>("text");
    QTest::addColumn<QPoint>("place");

    QTest::newRow("200 by 60") << 200 << 60 << 100.0f << 50.0f << QSize(204, 64) << QSize(184, 44)
                               << QPoint(100, 50);
    // 10.5 goes down to 10 and 11.5 up to 12, both to the even neighbour.
    QTest::newRow("halves to even") << 300 << 40 << 10.5f << 11.5f << QSize(304, 44)
                                    << QSize(284, 24) << QPoint(10, 12);
    QTest::newRow("rounded") << 100 << 100 << 20.4f << 20.6f << QSize(104, 104) << QSize(84, 84)
                             << QPoint(20, 21);
    // Without a size the window keeps its design size; the panel has none.
    QTest::newRow("no size") << 0 << 0 << 0.0f << 0.0f << QSize(184, 96) << QSize(0, 0)
                             << QPoint(0, 0);
}

void TestFUInfos::sizesAndPlace()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(float, x);
    QFETCH(float, y);
    QFETCH(QSize, client);
    QFETCH(QSize, text);
    QFETCH(QPoint, place);

    TFUInfos *f = makeInfos(width, height);
    f->X = x;
    f->Y = y;
    f->Show();
    QVERIFY(f->isVisible());
    QCOMPARE(QSize(f->ClientWidth(), f->ClientHeight()), client);
    QCOMPARE(f->RectFond->size(), QSize(width, height));
    QCOMPARE(f->RectOmbre->size(), QSize(width, height));
    QCOMPARE(f->lbInfo->size(), text);
    QCOMPARE(f->lbInfo->pos(), QPoint(8, 8));
    QCOMPARE(QPoint(f->Left(), f->Top()), place);
    QCOMPARE(f->lbInfo->Text(), QStringLiteral("Copie en cours…"));
    f->Free();
}

void TestFUInfos::fill_data()
{
    // The bytes are alpha, red, green and blue from the top: 0x800000FF is blue 255 with alpha
    // 128. A BColor left at its initial 0 is therefore fully transparent.
    QTest::addColumn<quint32>("bcolor");
    QTest::addColumn<QColor>("fill");

    QTest::newRow("transparent") << 0x00000000u << QColor(0, 0, 0, 0);
    QTest::newRow("white leaves the design") << 0xFFFFFFFFu << QColor(Qt::white);
    QTest::newRow("yellow") << 0xFFFFFF80u << QColor(255, 255, 128);
    QTest::newRow("half-transparent blue") << 0x800000FFu << QColor(0, 0, 255, 128);
}

void TestFUInfos::fill()
{
    QFETCH(quint32, bcolor);
    QFETCH(QColor, fill);

    TFUInfos *f = makeInfos();
    f->BColor = bcolor;
    f->Show();
    QCOMPARE(f->RectFond->Fill(), fill);
    // The shadow and the outline stay whatever the fill.
    QVERIFY(f->RectFond->StrokeThickness() > 0);
    QVERIFY(f->RectOmbre->Fill().alpha() > 0);
    f->Free();
}

void TestFUInfos::alignment_data()
{
    // First the horizontal letter, then the vertical. T means the far side in both, right or
    // bottom, and L the near side, left or top.
    QTest::addColumn<QString>("letters");
    QTest::addColumn<int>("align");

    QTest::newRow("centre") << "CC" << int(Qt::AlignHCenter | Qt::AlignVCenter);
    QTest::newRow("leading") << "LL" << int(Qt::AlignLeft | Qt::AlignTop);
    QTest::newRow("trailing") << "TT" << int(Qt::AlignRight | Qt::AlignBottom);
    QTest::newRow("mixed") << "LT" << int(Qt::AlignLeft | Qt::AlignBottom);
    // Another letter leaves that alignment as it stood: centred.
    QTest::newRow("unknown letters") << "xc" << int(Qt::AlignHCenter | Qt::AlignVCenter);
}

void TestFUInfos::alignment()
{
    QFETCH(QString, letters);
    QFETCH(int, align);

    TFUInfos *f = makeInfos();
    f->HAlign = letters[0];
    f->VAlign = letters[1];
    f->Show();
    // Compared as whole flags, so a leftover centre bit beside a new side would fail.
    QCOMPARE(int(f->lbInfo->alignment()), align);
    f->Free();
}

void TestFUInfos::closesAfterTLimit()
{
    TFUInfos *f = makeInfos();
    f->TLimit = 50;
    f->Show();
    QVERIFY(f->isVisible());
    QVERIFY(f->tmDispOn->Enabled());
    // TLimit is in milliseconds and goes to the timer unchanged.
    QCOMPARE(f->tmDispOn->Interval(), 50);
    // The 30 seconds are just a ceiling for a slow machine; the wait ends as soon as the panel is
    // hidden.
    QTRY_VERIFY_WITH_TIMEOUT(!f->isVisible(), 30000);
    QVERIFY(!f->tmDispOn->Enabled());

    // Shown again, it counts again.
    f->Show();
    // Closing hides the panel without destroying it, and stops the timer, so Show() has to start
    // it afresh.
    QVERIFY(f->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!f->isVisible(), 30000);
    f->Free();
}

void TestFUInfos::withoutTLimitStaysUntilHidden()
{
    // A negative limit counts as no limit, like 0.
    for (int limit : {0, -5}) {
        TFUInfos *f = makeInfos();
        f->TLimit = limit;
        f->Show();
        QVERIFY(!f->tmDispOn->Enabled());
        // Runs the event loop, so that a timer started by mistake would have the chance to close
        // the panel.
        QTest::qWait(50);
        QVERIFY(f->isVisible());
        f->Hide();
        QVERIFY(!f->isVisible());
        f->Free();
    }
}

void TestFUInfos::clicks_data()
{
    QTest::addColumn<bool>("clickOn");
    // Object names, looked up with findChild() in the test.
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("closes");

    QTest::newRow("ClickOn false") << false << "RectFond" << false;
    QTest::newRow("ClickOn false, on the text") << false << "lbInfo" << false;
    QTest::newRow("ClickOn true") << true << "RectFond" << true;
    QTest::newRow("ClickOn true, on the text") << true << "lbInfo" << true;
}

void TestFUInfos::clicks()
{
    QFETCH(bool, clickOn);
    QFETCH(QString, where);
    QFETCH(bool, closes);

    TFUInfos *f = makeInfos();
    f->ClickOn = clickOn;
    f->Show();
    // The click depends on real positions, so the window has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(f));
    auto *target = f->findChild<QWidget *>(where);
    QVERIFY(target);
    // A click lands on whatever lies under the pointer, as the user's does.
    const QPoint at = target->mapTo(f, target->rect().center());
    QWidget *hit = f->childAt(at);
    QTest::mouseClick(hit ? hit : f, Qt::LeftButton, {},
                      hit ? hit->mapFrom(f, at) : at);
    QCOMPARE(f->isVisible(), !closes);
    f->Free();
}

void TestFUInfos::showingAsksNoActivation()
{
    // The notice takes no focus, so asking to activate it would only draw
    // the platform's complaint; the user's window keeps the keyboard.
    QTest::failOnWarning(QRegularExpression("requestActivate"));
    TFUInfos *f = makeInfos();
    f->Show();
    // Waits until the window is really on screen, so that a warning given during showing is caught
    // too.
    QVERIFY(QTest::qWaitForWindowExposed(f));
    QVERIFY(f->testAttribute(Qt::WA_ShowWithoutActivating));
    QVERIFY(f->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    f->Free();
}

QTEST_MAIN(TestFUInfos)

#include "TestFUInfos.moc"
