// The input dialog: the checks of "OK" by value type, bounds and pattern,
// the silent refill of a refused value, the layout moves of its showing,
// dates with the calendar and "Effacer", and ShowInput's answers.

#include "dialogs/FUInput.h"
#include "dialogs/FUHooks.h"

#include "support/Sandbox.h"

#include <QApplication>
#include <QDate>
#include <QtTest>

namespace {

// The fields are filled in this order by brace lists such as openInput({dtype, input, defStr});
// what a list leaves out keeps its default, so a three-value call gets no check box and a shown
// "Annuler".
struct Ask {
    QString dtype;
    QString input;
    QString defStr;
    QString check = QString();   // most cases ask with no check box
    bool checked = false;
    bool annul = true;
};

// A dialog shown the way a caller that opens it itself would show it.
TFUInput *openInput(const Ask &a)
{
    // The form comes back set up but not shown: the layout and the date defaults are worked out on
    // Show, so a caller sets Min, Max, RegExp or ReturnProc first. Whoever calls this also ends
    // with Free.
    auto *f = NewForm<TFUInput>();
    f->Lib = QStringLiteral("Valeur :");
    // Indexing an empty string is out of range, so the row with no type passes a null character
    // instead.
    f->DType = a.dtype.isEmpty() ? QChar() : a.dtype[0];
    f->Input = a.input;
    f->DefStr = a.defStr;
    f->Check = a.check;
    f->Checked = a.checked;
    f->Annul = a.annul;
    return f;
}

// Types a value and presses "OK".
void answer(TFUInput *f, const QString &typed)
{
    // The text replaces the whole content without key events. The click has run its handler by the
    // time it returns, so the next line of a test can already check OK, Input and visibility.
    f->edInput->setText(typed);
    f->btnOK->click();
}

QString today()
{
    return QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
}

TFUInput *shownInput()
{
    // Hidden dialogs are passed over, so a null result means that no input dialog is on screen,
    // not that none exists.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<TFUInput *>(w); f && f->isVisible())
            return f;
    return nullptr;
}

} // namespace

class TestFUInput : public QObject {
    Q_OBJECT

private slots:
    void init() { Application().Reset(); }
    // Runs after each data row, also when a failed check has left the test function early. The
    // presenters belong to the gateways and not to a test, so one left behind would answer in the
    // next row.
    void cleanup()
    {
        InputGateway::setPresenter({});
        DialGateway::setPresenter({});
        Application().Reset();
    }

    void valueChecks_data();
    void valueChecks();
    void boundsAndPatternOfACaller_data();
    void boundsAndPatternOfACaller();
    void layout_data();
    void layout();
    void datesAndCalendar();
    void dateCommitPutsBackTheSavedText_data();
    void dateCommitPutsBackTheSavedText();
    void showInputAnswers_data();
    void showInputAnswers();
    void returnProcOnClosing();
};

void TestFUInput::valueChecks_data()
{
    QTest::addColumn<QString>("dtype");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("defStr");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    // Accepted: the value handed back; refused: what the box shows again.
    QTest::addColumn<QString>("expected");

    // Either decimal mark is accepted and the text is handed back as typed: "2,5" does not become
    // "2.5".
    QTest::newRow("N comma") << "N" << "1" << "" << "2,5" << true << "2,5";
    QTest::newRow("N point") << "N" << "1" << "" << "2.5" << true << "2.5";
    QTest::newRow("N junk shows the passed value") << "N" << "1" << "" << "2,5a" << false << "1";
    QTest::newRow("N signed") << "N" << "1" << "" << "-0.5" << true << "-0.5";
    // The letter's case matters: "N" and "I" take a minus sign, "n" and "i" refuse it, though "n"
    // still takes a plus.
    QTest::newRow("n refuses a minus") << "n" << "1" << "" << "-2" << false << "1";
    QTest::newRow("n plus") << "n" << "1" << "" << "+2" << true << "+2";
    QTest::newRow("I signed") << "I" << "0" << "" << "-12" << true << "-12";
    QTest::newRow("I decimal") << "I" << "0" << "" << "1.5" << false << "0";
    QTest::newRow("i refuses a minus") << "i" << "0" << "" << "-3" << false << "0";
    QTest::newRow("i empty") << "i" << "0" << "" << "" << false << "0";
    // DefStr goes before the passed value in a refill: the box shows 7 and not 1. The rows above
    // have an empty DefStr, so there the passed value returns.
    QTest::newRow("refill with DefStr") << "N" << "1" << "7" << "abc" << false << "7";
    // Day and month need two digits each, so 5/3/2024 is refused although it names a real day.
    QTest::newRow("D one-digit fields") << "D" << "" << "01/01/24" << "5/3/2024" << false << "01/01/24";
    // An accepted date is handed back with a two-digit year, whichever length was typed:
    // 05/03/2024 gives 05/03/24.
    QTest::newRow("D four-digit year") << "D" << "" << "01/01/24" << "05/03/2024" << true << "05/03/24";
    QTest::newRow("D two-digit year") << "D" << "" << "01/01/24" << "29/02/24" << true << "29/02/24";
    QTest::newRow("D no such day") << "D" << "" << "01/01/24" << "29/02/2023" << false << "01/01/24";
    QTest::newRow("D empty") << "D" << "" << "01/01/24" << "" << false << "01/01/24";
    QTest::newRow("D refill with today") << "D" << "" << "" << "32/01/2024" << false << "<today>";
    // The lower-case date type is the optional one: an empty box is a valid answer here, while "D"
    // refuses it just above.
    QTest::newRow("d empty") << "d" << "05/03/24" << "" << "" << true << "";
    QTest::newRow("d date") << "d" << "" << "" << "05/03/2024" << true << "05/03/24";
    QTest::newRow("d junk") << "d" << "" << "01/01/24" << "demain" << false << "01/01/24";
    QTest::newRow("free text") << "x" << "" << "" << "n'importe quoi" << true << "n'importe quoi";
    QTest::newRow("free text, empty") << "" << "abc" << "" << "" << true << "";
}

void TestFUInput::valueChecks()
{
    QFETCH(QString, dtype);
    QFETCH(QString, input);
    QFETCH(QString, defStr);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(QString, expected);
    // The marker stands for the day of the run, which the dialog puts in DefStr when a date is
    // asked without one.
    if (expected == "<today>")
        expected = today();

    TFUInput *f = openInput({dtype, input, defStr});
    f->Show();
    answer(f, typed);
    QCOMPARE(f->OK, accepted);
    QCOMPARE(f->isVisible(), !accepted);
    if (accepted) {
        QCOMPARE(f->Input, expected);
    } else {
        // A refusal changes the box but not Input: the caller's value is replaced only by an
        // accepted one.
        QCOMPARE(f->edInput->Text(), expected);
        QCOMPARE(f->Input, input);
        // A second try with a good value goes through.
        if (dtype == "N") {
            answer(f, "3");
            QVERIFY(f->OK);
            QCOMPARE(f->Input, QStringLiteral("3"));
        }
    }
    f->Free();
}

void TestFUInput::boundsAndPatternOfACaller_data()
{
    QTest::addColumn<QString>("dtype");
    QTest::addColumn<QString>("min");
    QTest::addColumn<QString>("max");
    QTest::addColumn<QString>("regExp");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");

    // Both bounds are inclusive: from 10 to 20, the values 10 and 20 pass while 9 and 21 are
    // refused. An empty bound sets no limit on its side.
    QTest::newRow("I below Min") << "I" << "10" << "20" << "" << "9" << false;
    QTest::newRow("I at Min") << "I" << "10" << "20" << "" << "10" << true;
    QTest::newRow("I at Max") << "I" << "10" << "20" << "" << "20" << true;
    QTest::newRow("I above Max") << "I" << "10" << "20" << "" << "21" << false;
    QTest::newRow("I Min only") << "I" << "10" << "" << "" << "99999" << true;
    // The bound and the typed text are compared as numbers, whatever decimal mark each uses: 1.4
    // is below "1,5", and further down 1.5 equals it.
    QTest::newRow("N Min with comma") << "N" << "1,5" << "" << "" << "1.4" << false;
    QTest::newRow("N at Min") << "N" << "1,5" << "" << "" << "1.5" << true;
    QTest::newRow("N Max only") << "N" << "" << "-1" << "" << "-0.5" << false;
    // This row tells dates from text: as text "31/12/2023" sorts after "01/01/24", as a day it
    // comes before and is refused. The Max row below does the same the other way round.
    QTest::newRow("D before Min") << "D" << "01/01/24" << "" << "" << "31/12/2023" << false;
    QTest::newRow("D on Min") << "D" << "01/01/24" << "" << "" << "01/01/2024" << true;
    QTest::newRow("D after Max") << "D" << "" << "31/12/24" << "" << "01/01/2025" << false;
    QTest::newRow("pattern matches") << "x" << "" << "" << "[A-Z]{3}" << "ABC" << true;
    // The pattern must cover the whole text; finding ABC inside ABCD is not enough.
    QTest::newRow("pattern, whole text") << "x" << "" << "" << "[A-Z]{3}" << "ABCD" << false;
    QTest::newRow("pattern, letter case") << "x" << "" << "" << "[A-Z]{3}" << "abc" << false;
    // An empty text is refused even though this pattern could match it.
    QTest::newRow("pattern, empty match") << "x" << "" << "" << "[A-Z]*" << "" << false;
    // 123 is a good integer, so it passes the type check and falls only to the two-digit pattern:
    // the pattern adds to the type check and does not replace it.
    QTest::newRow("pattern after the type") << "I" << "" << "" << "[0-9]{2}" << "123" << false;
    QTest::newRow("pattern and bounds") << "I" << "10" << "" << "[0-9]{2}" << "42" << true;
}

void TestFUInput::boundsAndPatternOfACaller()
{
    QFETCH(QString, dtype);
    QFETCH(QString, min);
    QFETCH(QString, max);
    QFETCH(QString, regExp);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);

    // The passed value 15 differs from each text typed in the rows, so a refill can't be mistaken
    // for the refused text left in place.
    TFUInput *f = openInput({dtype, "15", "", "", false, true});
    if (dtype == "D")
        f->Input = "15/06/24";
    f->Min = min;
    f->Max = max;
    f->RegExp = regExp;
    const QString passed = f->Input;
    f->Show();
    answer(f, typed);
    QCOMPARE(f->OK, accepted);
    QCOMPARE(f->isVisible(), !accepted);
    if (!accepted) {
        QCOMPARE(f->Input, passed);
        // Showing a date dialog fills an empty DefStr with today, and the refill takes it from
        // there. The other types keep DefStr empty, so the passed value comes back.
        QCOMPARE(f->edInput->Text(), dtype == "D" ? f->DefStr : passed);
    }
    f->Free();
}

void TestFUInput::layout_data()
{
    QTest::addColumn<QString>("dtype");
    QTest::addColumn<QString>("check");
    QTest::addColumn<bool>("annul");
    QTest::addColumn<int>("labelY");
    QTest::addColumn<QRect>("edit");
    QTest::addColumn<QPoint>("ok");
    QTest::addColumn<QPoint>("cancel");   // (-1, -1): hidden
    QTest::addColumn<bool>("clear");
    QTest::addColumn<int>("width");

    // The rows differ by three choices. A check box moves the label from 20 to 12 and the box from
    // 68 to 56, and lowers the buttons from 128 to 136. Type "d" narrows the box from 250 to 190
    // where "Effacer" shows. Without "Annuler", "OK" stands at x 100 instead of 160.
    QTest::newRow("OK alone, no check box")
        << "N" << "" << false << 20 << QRect(16, 68, 250, 22) << QPoint(100, 128) << QPoint(-1, -1)
        << false << 288;
    QTest::newRow("optional date with all")
        << "d" << "Tous les jours" << true << 12 << QRect(16, 56, 190, 22) << QPoint(160, 136)
        << QPoint(40, 136) << true << 508;
    QTest::newRow("optional date, no check box")
        << "d" << "" << true << 20 << QRect(16, 68, 190, 22) << QPoint(160, 128)
        << QPoint(40, 128) << true << 508;
    QTest::newRow("required date")
        << "D" << "" << true << 20 << QRect(16, 68, 250, 22) << QPoint(160, 128)
        << QPoint(40, 128) << false << 508;
    QTest::newRow("free text, check box, OK alone")
        << "x" << "Garder" << false << 12 << QRect(16, 56, 250, 22) << QPoint(100, 136)
        << QPoint(-1, -1) << false << 288;
}

void TestFUInput::layout()
{
    QFETCH(QString, dtype);
    QFETCH(QString, check);
    QFETCH(bool, annul);
    QFETCH(int, labelY);
    QFETCH(QRect, edit);
    QFETCH(QPoint, ok);
    QFETCH(QPoint, cancel);
    QFETCH(bool, clear);
    QFETCH(int, width);

    TFUInput *f = openInput({dtype, "", "", check, false, annul});
    // A second showing lays the dialog out the same way.
    for (int showing = 1; showing <= 2; ++showing) {
        // Positions must be set from fixed starting points. A shift applied to the current place
        // would pass the first time and drift the second: a label raised by 8 from 20 to 12 would
        // next land on 4.
        f->Show();
        QCOMPARE(f->lbInput->text(), QStringLiteral("Valeur :"));
        QCOMPARE(f->lbInput->pos(), QPoint(16, labelY));
        QCOMPARE(f->edInput->geometry(), edit);
        QVERIFY(f->edInput->isEnabled());
        QCOMPARE(f->btnOK->pos(), ok);
        QVERIFY(f->btnOK->IsDefault());
        // A negative x in the table means that the button must be hidden, and its position is then
        // not checked.
        QCOMPARE(f->btnAnnul->isVisible(), cancel.x() >= 0);
        if (cancel.x() >= 0)
            QCOMPARE(f->btnAnnul->pos(), cancel);
        QCOMPARE(f->btnRAZ->isVisible(), clear);
        QCOMPARE(f->cbInput->isVisible(), !check.isEmpty());
        if (!check.isEmpty())
            QCOMPARE(f->cbInput->Text(), check);
        QCOMPARE(f->ClientWidth(), width);
        QCOMPARE(f->ClientHeight(), 180);
        f->Hide();
    }
    f->Free();
}

void TestFUInput::datesAndCalendar()
{
    // The calendar shows the passed date, or DefStr, or today.
    TFUInput *f = openInput({"d", "05/03/2024", "17/08/23"});
    f->Show();
    // The passed date wins over DefStr. The box keeps the passed text with its four-digit year;
    // the two-digit form appears only in what an accepted answer hands back.
    QCOMPARE(f->Calendar->Date(), QDate(2024, 3, 5));
    QCOMPARE(f->edInput->Text(), QStringLiteral("05/03/2024"));
    f->Free();

    f = openInput({"D", "", "17/08/23"});
    f->Show();
    QCOMPARE(f->Calendar->Date(), QDate(2023, 8, 17));
    // DefStr only guides the calendar here: the box stays empty, so the user is not shown a date
    // that nobody entered.
    QCOMPARE(f->edInput->Text(), QString());
    f->Free();

    f = openInput({"d", "", ""});
    f->Show();
    // The empty DefStr is filled in by Show itself, in the four-digit form, and the calendar then
    // opens on that day.
    QCOMPARE(f->DefStr, today());
    QCOMPARE(f->Calendar->Date(), QDate::currentDate());

    // Picking a day writes it in full; "Effacer" empties the box.
    emit f->Calendar->clicked(QDate(2025, 7, 3));
    // The calendar's signal is raised directly, so the check doesn't depend on where the calendar
    // draws a given day.
    QCOMPARE(f->edInput->Text(), QStringLiteral("03/07/2025"));
    QTest::mouseClick(f->btnRAZ, Qt::LeftButton);
    QCOMPARE(f->edInput->Text(), QString());
    f->btnOK->click();
    QVERIFY(f->OK);
    QCOMPARE(f->Input, QString());
    f->Free();

    // Other types leave DefStr alone.
    f = openInput({"N", "1", ""});
    f->Show();
    QCOMPARE(f->DefStr, QString());
    f->Free();
}

void TestFUInput::dateCommitPutsBackTheSavedText_data()
{
    QTest::addColumn<QString>("dtype");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");

    // Leaving the box restores the text it had, 01/02/2024, and not DefStr, which the test sets to
    // 10/10/10. A refusal by "OK" does prefer DefStr; the two refills must not be merged.
    QTest::newRow("D junk") << "D" << "demain" << "01/02/2024";
    QTest::newRow("D one-digit fields") << "D" << "1/2/2024" << "01/02/2024";
    QTest::newRow("D empty") << "D" << "" << "01/02/2024";
    // A good date is left exactly as typed: leaving the box does not lengthen the year.
    QTest::newRow("D good date kept") << "D" << "28/02/25" << "28/02/25";
    QTest::newRow("d empty kept") << "d" << "" << "";
    QTest::newRow("d junk") << "d" << "demain" << "01/02/2024";
    QTest::newRow("numbers are checked on OK only") << "N" << "abc" << "abc";
}

void TestFUInput::dateCommitPutsBackTheSavedText()
{
    QFETCH(QString, dtype);
    QFETCH(QString, typed);
    QFETCH(QString, after);

    TFUInput *f = openInput({dtype, "01/02/2024", "10/10/10"});
    f->Show();
    // The click comes before the change, in the order of a user who enters the box and then edits
    // it.
    QTest::mouseClick(f->edInput, Qt::LeftButton);
    f->edInput->setText(typed);
    // Commits the box as leaving it would, without "OK", so the dialog must still be open
    // afterwards.
    f->edInput->Validate();
    QCOMPARE(f->edInput->Text(), after);
    QVERIFY(f->isVisible());
    f->Free();
}

void TestFUInput::showInputAnswers_data()
{
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("checked");

    // The test types 34 and unticks the box before every answer. After "Annuler" the caller must
    // still have 12 and true, so nothing edited may leak out; "OK" hands both changes back.
    QTest::newRow("Annuler") << "Toujours" << "btnAnnul" << "C" << "12" << true;
    QTest::newRow("OK with the box") << "Toujours" << "btnOK" << "O" << "34" << false;
    // Without a check box the passed state comes back as it was.
    QTest::newRow("OK without a box") << "" << "btnOK" << "O" << "34" << true;
    // From the keyboard: Return goes through "OK", Escape through "Annuler".
    QTest::newRow("Return") << "Toujours" << "Return" << "O" << "34" << false;
    QTest::newRow("Escape") << "Toujours" << "Escape" << "C" << "12" << true;
}

void TestFUInput::showInputAnswers()
{
    QFETCH(QString, check);
    QFETCH(QString, button);
    QFETCH(QString, result);
    QFETCH(QString, input);
    QFETCH(bool, checked);

    // The start-up hooks make ShowInput show the real dialog.
    InstallUiHooks();
    // A failed QVERIFY in the lambda leaves only the lambda, so the outcome is carried out in this
    // flag and checked after ShowInput returns.
    bool shownAsAsked = false;
    // Queued before ShowInput because that call returns only once the dialog is answered; the
    // timer fires in the event loop that runs meanwhile.
    QTimer::singleShot(0, [&] {
        TFUInput *f = shownInput();
        QVERIFY(f);
        shownAsAsked = f->lbInput->Text() == "Combien ?" && f->edInput->Text() == "12"
                       && f->DType == u'I' && f->Min.isEmpty() && f->Max.isEmpty()
                       && f->RegExp.isEmpty() && f->cbInput->IsChecked()
                       // the box a screen reader names after the prompt, and the focus in it
                       && QAccessible::queryAccessibleInterface(f->edInput)->text(QAccessible::Name) == "Combien ?"
                       && f->focusWidget() == f->edInput;
        f->edInput->setText("34");
        // In the row without a check box there is nothing to untick, and box must come back true.
        if (f->cbInput->isVisible())
            f->cbInput->SetChecked(false);
        if (button == "Return")
            QTest::keyClick(f->edInput, Qt::Key_Return);
        else if (button == "Escape")
            QTest::keyClick(f->edInput, Qt::Key_Escape);
        else
            f->findChild<TButton *>(button)->click();
    });
    QString value = "12";
    bool box = true;
    QCOMPARE(ShowInput("Combien ?", value, u'I', check, box, QString(), true), result);
    QVERIFY(shownAsAsked);
    QCOMPARE(value, input);
    QCOMPARE(box, checked);
    // ShowInput must leave no dialog on screen; if one stays, its prompt is printed to tell which.
    TFUInput *left = shownInput();
    QVERIFY2(!left, left ? qPrintable(left->Lib) : "");
}

void TestFUInput::returnProcOnClosing()
{
    for (const char *button : {"btnOK", "btnAnnul"}) {
        TFUInput *f = openInput({"N", "1", ""});
        int calls = 0;
        // Set before showing, and counted instead of merely noted, so that a second call on the
        // same closing would be caught.
        f->ReturnProc = [&] { ++calls; };
        f->Show();
        answer(f, "x");   // refused: the dialog stays, nothing is called
        QCOMPARE(calls, 0);
        // "OK" needs a valid number to close. For "btnAnnul" the text makes no difference to the
        // expected outcome, one call and a hidden dialog.
        f->edInput->setText("2");
        f->findChild<TButton *>(button)->click();
        QVERIFY(!f->isVisible());
        QCOMPARE(calls, 1);
        f->Free();
    }
}

// Widgets need a full QApplication, which this macro creates before it runs the slots.
QTEST_MAIN(TestFUInput)

#include "TestFUInput.moc"
