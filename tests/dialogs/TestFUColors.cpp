// The colour picker: the boxes on showing, the base colours, commits of
// the red, green and blue boxes with the saved text, commits of hue,
// saturation and lightness through the square, the square and hue bar
// driving the swatch, and "OK" and "Annuler".

#include "dialogs/FUColors.h"

#include <QApplication>
#include <QtTest>

namespace {

// The order is part of the contract: the expected lists in the data functions are written red,
// green, blue, hue, saturation, lightness, and rgb() cuts off the first three.
QStringList boxes(TFUColors *f)
{
    return {f->edRed->Text(), f->edGreen->Text(), f->edBlue->Text(),
            f->edHue->Text(), f->edSat->Text(), f->edLum->Text()};
}

QStringList rgb(TFUColors *f)
{
    return boxes(f).mid(0, 3);
}

// The colour is set before Show, because showing is what fills the boxes and the swatch from it.
// The caller ends the form with Free.
TFUColors *shown(TAlphaColor color)
{
    auto *f = NewForm<TFUColors>();
    f->Color = color;
    f->Show();
    return f;
}

// Finds the dialog from inside a timer while ShowModal is running; null when no visible top-level
// window is a colour picker.
TFUColors *shownColors()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<TFUColors *>(w); f && f->isVisible())
            return f;
    return nullptr;
}

} // namespace

// Checks the picker from outside, through its boxes, its swatch and CurrentColor, which have to
// agree after each action. Qt Test runs init and cleanup around each data row as well, so a form
// or setting left by one row does not reach the next. The tests build their own form and share no
// other state.
class TestFUColors : public QObject {
    Q_OBJECT

private slots:
    void init() { Application().Reset(); }
    void cleanup() { Application().Reset(); }

    void creationSettings();
    void showing_data();
    void showing();
    void baseBoxes_data();
    void baseBoxes();
    void rgbCommit_data();
    void rgbCommit();
    void savedTextIsThisBoxs();
    void hslCommit_data();
    void hslCommit();
    void squareAndHueBarDriveTheSwatch();
    void okAndCancel_data();
    void okAndCancel();
};

void TestFUColors::creationSettings()
{
    // Not shown here, so these are the values the form has from its creation, before showing
    // copies a colour into the boxes.
    auto *f = NewForm<TFUColors>();
    QCOMPARE(f->Caption(), QStringLiteral("Couleurs"));
    QCOMPARE(QSize(f->ClientWidth(), f->ClientHeight()), QSize(484, 280));
    QCOMPARE(f->Color, 0u);
    QVERIFY(!f->Change);
    // QCOMPARE allows floats a small relative difference, so these need not match to the last bit.
    QCOMPARE(f->ColorQuad->Sat(), 0.7080745f);
    QCOMPARE(f->ColorQuad->Lum(), 0.5686275f);
    QCOMPARE(f->ColorQuad->ColorBox(), f->cbCurrCol);
    QCOMPARE(f->ColorPicker->ColorQuad(), f->ColorQuad);
    QVERIFY(!(f->windowFlags() & Qt::WindowCloseButtonHint));
    f->Free();
}

void TestFUColors::showing_data()
{
    QTest::addColumn<quint32>("color");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("red") << 0xFFFF0000u
                         << QStringList{"255", "0", "0", "0.000000", "1.000000", "0.500000"};
    // Hue is a fraction of the full circle: green at 128/255 = 0.501961 of the way through the
    // first sixth gives 0.501961 / 6 = 0.083660.
    QTest::newRow("orange") << 0xFFFF8000u
                            << QStringList{"255", "128", "0", "0.083660", "1.000000", "0.500000"};
    // Without a difference between the parts, hue and saturation are both 0; only the lightness,
    // 128/255, is left.
    QTest::newRow("grey") << 0xFF808080u
                          << QStringList{"128", "128", "128", "0.000000", "0.000000", "0.501961"};
    QTest::newRow("transparent black") << 0x00000000u
                                       << QStringList{"0", "0", "0", "0.000000", "0.000000", "0.000000"};
}

void TestFUColors::showing()
{
    QFETCH(quint32, color);
    QFETCH(QStringList, expected);

    TFUColors *f = shown(color);
    QCOMPARE(boxes(f), expected);
    // Compared with the alpha byte included: transparent black has to stay 0x00000000 and not
    // become opaque on showing.
    QCOMPARE(f->cbCurrCol->Color(), color);
    QCOMPARE(f->CurrentColor(), color);
    QVERIFY(!f->Change);
    f->Free();
}

void TestFUColors::baseBoxes_data()
{
    // Rows and columns count from 1, as in the boxes' object names: row 4, column 2 is
    // `cbBaseCol42`.
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("col");
    QTest::addColumn<quint32>("color");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("row 4, column 2") << 4 << 2 << 0xFFFF8000u << QStringList{"255", "128", "0"};
    QTest::newRow("first") << 1 << 1 << 0xFFFF8080u << QStringList{"255", "128", "128"};
    QTest::newRow("row 5, column 7") << 5 << 7 << 0xFF400040u << QStringList{"64", "0", "64"};
    // Two neighbouring boxes hold the same colour; both are listed, so that making them differ
    // shows up here.
    QTest::newRow("row 6, column 7, the same") << 6 << 7 << 0xFF400040u << QStringList{"64", "0", "64"};
    QTest::newRow("row 4, column 6") << 4 << 6 << 0xFF0000A0u << QStringList{"0", "0", "160"};
    QTest::newRow("last") << 6 << 8 << 0xFFFFFFFFu << QStringList{"255", "255", "255"};
}

void TestFUColors::baseBoxes()
{
    QFETCH(int, row);
    QFETCH(int, col);
    QFETCH(quint32, color);
    QFETCH(QStringList, expected);

    // The starting colour is none of those in the table, so a click that did nothing would fail.
    TFUColors *f = shown(0xFF123456);
    auto *box = f->findChild<TColorBox *>(QStringLiteral("cbBaseCol%1%2").arg(row).arg(col));
    QVERIFY(box);
    QCOMPARE(box->Color(), color);
    // Columns are 32 pixels apart and rows 26: row 4, column 2 lies at x = 16 + 32 = 48, y = 32 +
    // 78 = 110.
    QCOMPARE(box->geometry(), QRect(16 + 32 * (col - 1), 32 + 26 * (row - 1), 23, 18));
    QTest::mouseClick(box, Qt::LeftButton);
    QCOMPARE(f->cbCurrCol->Color(), color);
    QCOMPARE(f->CurrentColor(), color);
    QCOMPARE(rgb(f), expected);
    // A screen reader says the colour of the box and of the swatch, and
    // names the boxes that show its parts.
    const QString said = QStringLiteral("rouge %1, vert %2, bleu %3").arg(expected[0], expected[1], expected[2]);
    QCOMPARE(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Name), said);
    QCOMPARE(QAccessible::queryAccessibleInterface(f->cbCurrCol)->text(QAccessible::Name), said);
    QCOMPARE(QAccessible::queryAccessibleInterface(f->edRed)->text(QAccessible::Name), QString("Rouge :"));
    // The square is not moved by a chosen colour.
    QCOMPARE(f->ColorQuad->Sat(), 0.7080745f);
    f->Free();
}

void TestFUColors::rgbCommit_data()
{
    // Whole numbers from 0 to 255 are taken; anything else brings back the text the box had
    // before, and the other two parts stay as they were.
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("expected");

    // Start: 51, 102, 153.
    QTest::newRow("red 300 puts back") << "edRed" << "300" << QStringList{"51", "102", "153"};
    QTest::newRow("red 128") << "edRed" << "128" << QStringList{"128", "102", "153"};
    QTest::newRow("red -1 puts back") << "edRed" << "-1" << QStringList{"51", "102", "153"};
    QTest::newRow("red 0") << "edRed" << "0" << QStringList{"0", "102", "153"};
    // A leading plus sign is part of a valid number, and the box is rewritten without it.
    QTest::newRow("red +7") << "edRed" << "+7" << QStringList{"7", "102", "153"};
    QTest::newRow("red, letters put back") << "edRed" << "abc" << QStringList{"51", "102", "153"};
    QTest::newRow("red, empty put back") << "edRed" << "" << QStringList{"51", "102", "153"};
    // Too large for a 32-bit integer, so this row covers a failed conversion, where 300 covers a
    // number that is merely out of range.
    QTest::newRow("red, huge put back") << "edRed" << "99999999999" << QStringList{"51", "102", "153"};
    QTest::newRow("green 255") << "edGreen" << "255" << QStringList{"51", "255", "153"};
    QTest::newRow("green 256 puts back") << "edGreen" << "256" << QStringList{"51", "102", "153"};
    QTest::newRow("blue 1") << "edBlue" << "1" << QStringList{"51", "102", "1"};
}

void TestFUColors::rgbCommit()
{
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(QStringList, expected);

    // Half-transparent: a commit makes the colour opaque.
    TFUColors *f = shown(0x80336699);
    auto *ed = f->findChild<TEdit *>(box);
    // Entering the box comes first, since the text to put back is the one it held at that moment.
    QTest::mouseClick(ed, Qt::LeftButton);
    ed->setText(typed);
    ed->Validate();
    QCOMPARE(rgb(f), expected);
    // The opaque alpha is expected even where the text is put back: after `300` in the red box,
    // 0x80336699 has still become 0xFF336699.
    const TAlphaColor want =
        0xFF000000u | (expected[0].toUInt() << 16) | (expected[1].toUInt() << 8) | expected[2].toUInt();
    QCOMPARE(f->CurrentColor(), want);
    QCOMPARE(f->cbCurrCol->Color(), want);
    f->Free();
}

void TestFUColors::savedTextIsThisBoxs()
{
    TFUColors *f = shown(0xFF336699);
    QApplication::setActiveWindow(f);
    // Focus events reach the boxes only in an active window, and the saved text depends on them.
    QVERIFY(QTest::qWaitForWindowActive(f));
    // Green is entered first so that its `102` has been saved: a text shared between the boxes
    // would put 102 into the red one instead of 51.
    QTest::mouseClick(f->edGreen, Qt::LeftButton);
    // Reached with the keyboard, the red box keeps its own text to go back to.
    f->edRed->setFocus(Qt::TabFocusReason);
    f->edRed->setText("300");
    f->edRed->Validate();
    QCOMPARE(rgb(f), (QStringList{"51", "102", "153"}));

    // The text saved is the one the box held when the user came into it,
    // not the last one committed.
    QTest::mouseClick(f->edRed, Qt::LeftButton);
    f->edRed->setText("100");
    f->edRed->Validate();
    QCOMPARE(rgb(f), (QStringList{"100", "102", "153"}));
    // The box shows 100 by now, yet 300 has to bring back 51, the text from when it was entered.
    f->edRed->setText("300");
    f->edRed->Validate();
    QCOMPARE(rgb(f), (QStringList{"51", "102", "153"}));
    f->Free();
}

void TestFUColors::hslCommit_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("expected");   // the six boxes afterwards

    // The square starts at hue 0, saturation 0.7080745, lightness 0.5686275.
    QTest::newRow("saturation 2 clamps to 1")
        << "edSat" << "2" << QStringList{"255", "35", "35", "0.000000", "1.000000", "0.568627"};
    // The spread is (1 - |2 × 0.568627 - 1|) × 0.708075 = 0.610888, half of it on each side of the
    // lightness: green 0.874071 is 223, red in the middle 145, blue 0.263183 is 67.
    QTest::newRow("hue 0.25") << "edHue" << "0.25"
                              << QStringList{"145", "223", "67", "0.250000", "0.708075", "0.568627"};
    // The decimal comma has to give the same result as the point.
    QTest::newRow("hue with a comma") << "edHue" << "0,25"
                                      << QStringList{"145", "223", "67", "0.250000", "0.708075", "0.568627"};
    // Clamped to 0, which is black, but the saturation is kept and not recomputed from the black.
    QTest::newRow("lightness below 0") << "edLum" << "-1"
                                       << QStringList{"0", "0", "0", "0.000000", "0.708075", "0.000000"};
    QTest::newRow("lightness 1") << "edLum" << "1"
                                 << QStringList{"255", "255", "255", "0.000000", "0.708075", "1.000000"};
    // Unlike the red, green and blue boxes, this one does not go back to its old text: letters
    // count as 0, which leaves a grey of 0.568627 × 255 = 145.
    QTest::newRow("saturation, not a number") << "edSat" << "abc"
                                              << QStringList{"145", "145", "145", "0.000000", "0.000000", "0.568627"};
}

void TestFUColors::hslCommit()
{
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(QStringList, expected);

    // The two parts not typed come from the square, not from the colour shown: 0xFF336699 has hue
    // 0.583333, yet a saturation commit is expected to leave hue 0.
    TFUColors *f = shown(0xFF336699);
    auto *ed = f->findChild<TEdit *>(box);
    ed->setText(typed);
    ed->Validate();
    QCOMPARE(boxes(f), expected);
    QCOMPARE(f->CurrentColor(), f->cbCurrCol->Color());
    QCOMPARE(f->CurrentColor(), f->ColorQuad->Color());
    // The clamp has to reach the square itself, not only the text in the box.
    if (box == "edSat" && typed == "2")
        QCOMPARE(f->ColorQuad->Sat(), 1.0f);
    f->Free();
}

// One form goes through the steps in order, and each relies on what the last one left: the hue
// stays 0 until the bar is moved, and the saturation and lightness set before that still hold at
// the end.
void TestFUColors::squareAndHueBarDriveTheSwatch()
{
    TFUColors *f = shown(0xFF336699);

    // Bottom of the square: no lightness, black whatever the rest.
    QTest::mouseClick(f->ColorQuad, Qt::LeftButton, {}, QPoint(80, f->ColorQuad->height() - 1));
    // Against 0 the float comparison has no tolerance left, so the last pixel row must give
    // exactly 0.
    QCOMPARE(f->ColorQuad->Lum(), 0.0f);
    QCOMPARE(boxes(f).mid(0, 3), (QStringList{"0", "0", "0"}));
    QCOMPARE(f->edLum->Text(), QStringLiteral("0.000000"));
    QCOMPARE(f->CurrentColor(), 0xFF000000u);

    // Right edge, middle height: full saturation at the bar's hue.
    QTest::mouseClick(f->ColorQuad, Qt::LeftButton, {}, QPoint(f->ColorQuad->width() - 1, 0));
    QCOMPARE(f->ColorQuad->Sat(), 1.0f);
    // The click landed on the top row, so the lightness is set separately: 0.5 at full saturation
    // and hue 0 is pure red.
    f->ColorQuad->SetLum(0.5f);
    QCOMPARE(f->CurrentColor(), 0xFFFF0000u);

    // The hue bar moves the square's hue, and the swatch follows.
    f->ColorPicker->SetHue(2.0f / 3);
    QCOMPARE(f->ColorQuad->Hue(), 2.0f / 3);
    // Two thirds of the circle is blue; with saturation 1 and lightness 0.5 still in force it
    // comes out pure.
    QCOMPARE(rgb(f), (QStringList{"0", "0", "255"}));
    QCOMPARE(f->edHue->Text(), QStringLiteral("0.666667"));
    QCOMPARE(f->cbCurrCol->Color(), 0xFF0000FFu);

    // The top of the bar is hue 0, which brings back the red from before the bar was moved.
    QTest::mouseClick(f->ColorPicker, Qt::LeftButton, {}, QPoint(4, 0));
    QCOMPARE(f->ColorQuad->Hue(), 0.0f);
    QCOMPARE(rgb(f), (QStringList{"255", "0", "0"}));
    f->Free();
}

void TestFUColors::okAndCancel_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("change");
    QTest::addColumn<quint32>("color");

    // The form's Color takes the new value only with OK; the other two ways out leave the one it
    // was given.
    QTest::newRow("OK") << "btnOK" << true << 0xFFFF8000u;
    QTest::newRow("Annuler") << "btnAnnul" << false << 0xFF123456u;
    QTest::newRow("Escape") << "Escape" << false << 0xFF123456u;
}

void TestFUColors::okAndCancel()
{
    QFETCH(QString, button);
    QFETCH(bool, change);
    QFETCH(quint32, color);

    auto *f = NewForm<TFUColors>();
    f->Color = 0xFF123456;
    f->Change = true;   // each showing starts without a change
    // Queued before ShowModal, which runs its own event loop and returns only when the dialog is
    // closed: these steps run inside that call. Capturing by reference works because the test's
    // locals outlive it.
    QTimer::singleShot(0, [&] {
        TFUColors *d = shownColors();
        QVERIFY(d);
        QVERIFY(!d->Change);
        // The array counts from 0, so [3][1] is row 4, column 2, the orange 0xFFFF8000.
        QTest::mouseClick(d->cbBaseCols[3][1], Qt::LeftButton);
        // Blue goes to 99 and back to 0, so the expected orange also shows that the last commit
        // counts.
        d->edBlue->setText("99");
        d->edBlue->Validate();
        d->edBlue->setText("0");
        d->edBlue->Validate();
        if (button == "Escape")
            QTest::keyClick(d->edBlue, Qt::Key_Escape);
        else
            QTest::mouseClick(d->findChild<TButton *>(button), Qt::LeftButton);
    });
    f->ShowModal();
    // Closing only hides the form; its Change and Color can still be read until Free.
    QVERIFY(!f->isVisible());
    QCOMPARE(f->Change, change);
    QCOMPARE(f->Color, color);
    f->Free();
}

// Creates the QApplication that the widgets need and runs the slots. The .moc file is included
// because the Q_OBJECT class is declared in a source file, not a header.
QTEST_MAIN(TestFUColors)

#include "TestFUColors.moc"
