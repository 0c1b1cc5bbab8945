// The form layer: life cycle of forms, modal showing and termination,
// controls and their events, text measurement, the page frame.

#include "forms/Controls.h"
#include "forms/FileDialogs.h"
#include "forms/PageFrame.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QSignalSpy>

#include <cmath>
#include <QtTest>

namespace {

// A form that writes down which of its handlers ran.
class LogForm : public TForm {
public:
    // Handler names in the order they ran. Tests compare the whole list, so a handler that runs
    // once too often fails as surely as one that does not run.
    QStringList log;
    // What FormClose answers: caHide lets the form go, caNone keeps it open.
    TCloseAction closeAnswer = caHide;
    std::function<void()> onShow;
    // Runs inside FormCreate, after the entry is logged.
    std::function<void()> onCreate;
    std::function<void()> onKey;   // instead of the form's own keys

    LogForm() { SetClientSize(200, 100); }
    // With onKey set the base class does not see the key, so the form's own handling of Return and
    // Escape is out of play.
    void keyPressEvent(QKeyEvent *event) override
    {
        if (onKey)
            onKey();
        else
            TForm::keyPressEvent(event);
    }
    void FormCreate(QObject *) override
    {
        log << "create";
        if (onCreate)
            onCreate();
    }
    void FormShow(QObject *) override
    {
        // Logged before the callback, which may open other forms and run for a long time; the
        // entry thus marks when the handler began.
        log << "show";
        if (onShow)
            onShow();
    }
    void FormClose(QObject *, TCloseAction &action) override
    {
        log << "close";
        // The action is an output: the form acts on what is left in it when the handler returns.
        action = closeAnswer;
    }
    void FormDestroy(QObject *) override { log << "destroy"; }
};

// Logs survive the form, for the handlers that run while it goes away.
QStringList *g_destroyLog = nullptr;
// Ends the application from within its own creation. The destroy handler copies the log out,
// because the form no longer exists when the test looks at it.
class TerminatingForm : public LogForm {
public:
    void FormCreate(QObject *s) override
    {
        // The base handler goes first so that "create" is in the log before termination begins.
        LogForm::FormCreate(s);
        // 3 becomes the exit code that Run must hand back.
        Application().Terminate(3);
    }
    void FormDestroy(QObject *s) override
    {
        LogForm::FormDestroy(s);
        // Null except during the one test that points it at a local list.
        if (g_destroyLog)
            *g_destroyLog = log;
    }
};

// Makes these members callable from the tests, which are not part of the page.
class FramePage : public TPageFrame {
public:
    using TPageFrame::AddButton;
    using TPageFrame::AddText;
    using TPageFrame::FitCheckBoxes;
};

// A key event as the window system hands it to a window, stamped with its
// time in milliseconds.
void windowKey(QWindow *window, QEvent::Type type, Qt::Key key, ulong time, bool repeat = false,
               const QString &text = QString())
{
    QKeyEvent event(type, key, Qt::NoModifier, text, repeat);
    // The stamp matters: a release and a press that share one time are how some systems send a
    // repeat, and that can only be recognised from the times.
    event.setTimestamp(time);
    // sendEvent returns when the event has been handled. If a handler opens a modal form, that is
    // after the modal form has closed.
    QCoreApplication::sendEvent(window, &event);
}

// How a held key reaches a window: repeats flagged as such; release and
// press pairs stamped with one time, which X sends and Qt cannot always
// flag; presses alone.
enum class Held { Flagged, Pairs, Presses };

// Plays three repeats 40 ms apart and then the final release. The time is taken by reference so
// that later events go on from there: starting at 1000, the repeats fall at 1040, 1080 and 1120,
// and the release at 1160.
void holdKey(QWindow *window, Qt::Key key, const QString &text, Held how, ulong &time)
{
    for (int i = 0; i < 3; ++i) {
        time += 40;
        // The release of a pair goes out before its press and with the same time. Held::Presses
        // skips it, leaving presses with nothing between them.
        if (how == Held::Flagged || how == Held::Pairs)
            windowKey(window, QEvent::KeyRelease, key, time, how == Held::Flagged, text);
        windowKey(window, QEvent::KeyPress, key, time, how == Held::Flagged, text);
    }
    // The real end of the press, so it is not flagged as a repeat in any of the three ways.
    windowKey(window, QEvent::KeyRelease, key, time += 40, false, text);
}

// Runs `action` from inside the event loop that is about to start.
void later(std::function<void()> action)
{
    // A zero timer fires once an event loop runs, so this must be called before the ShowModal or
    // Run it is meant to act in. What the action captures by reference has to live until then.
    QTimer::singleShot(0, std::move(action));
}

} // namespace

class TestForms : public QObject {
    Q_OBJECT

private slots:
    // Run before each test function and each data row: Terminated, the main form and the exit code
    // belong to one shared application, and several tests here end it.
    void init() { Application().Reset(); }
    void cleanup() { Application().Reset(); }

    void createRunsOnceWithTheWholeObject();
    void showHandlerRunsAtEveryShowing();
    void showHandlerIsNotReentered();
    void showModalWaitsUntilTheFormCloses();
    void nestedModalFormsReturnInTurn();
    void closeActionNoneKeepsTheFormOpen();
    void closeBoxGoesThroughTheCloseHandler();
    void closingTheMainFormEndsTheApplication();
    void terminateEndsEveryNestedLoop();
    void terminateInsideCreateShowsNothing();
    void windowIsPlacedAndFixed();
    void controlsCarryTheirNameAndBounds();
    void radioGroupsAreExclusiveByName();
    void checkBoxChangeAndClick();
    void editValidationMayReplaceTheText();
    void editLeavingCommitsOnlyAChange();
    void returnPressesTheDefaultButton();
    void keyPressedOnOneFormIsNotTheNextOnes_data();
    void keyPressedOnOneFormIsNotTheNextOnes();
    void heldKeyPressesAButtonOnce();
    void releaseLostToAModalFormFreesTheKey();
    void timerEnabledAndInterval();
    void measureTextHonoursLineBreaks_data();
    void measureTextHonoursLineBreaks();
    void labelsShowTextAsWritten();
    void labelTextIsFittedToItsBox_data();
    void labelTextIsFittedToItsBox();
    void roundEvenHalvesToEven_data();
    void roundEvenHalvesToEven();
    void pageFrameLayout();
    void pageFrameShowsCaptionsWhole();
    void fileFilters_data();
    void fileFilters();
    void folderPickerCanBeAnswered();
    void folderPickerSpeaksFrench();
};

// NewForm has already run the create handler, and calling DoCreate again must add nothing. A
// virtual call from the base constructor would not reach LogForm's override, so the entry also
// shows that the handler ran once the object was complete.
void TestForms::createRunsOnceWithTheWholeObject()
{
    LogForm *f = NewForm<LogForm>();
    f->DoCreate();
    QCOMPARE(f->log, QStringList{"create"});
    f->Free();
}

void TestForms::showHandlerRunsAtEveryShowing()
{
    LogForm *f = NewForm<LogForm>();
    f->Show();
    QVERIFY(f->isVisible());
    f->Show();   // already visible: not a new showing
    f->Hide();
    QVERIFY(!f->isVisible());
    f->Show();
    // Three calls to Show but two showings, and one creation for both.
    QCOMPARE(f->log, (QStringList{"create", "show", "show"}));
    f->Free();
}

void TestForms::showHandlerIsNotReentered()
{
    // The show handler opens a modal form which, before closing, shows the
    // first form again: the form appears, its handler does not run twice.
    LogForm *f = NewForm<LogForm>();
    // The handler is still running while the inner form waits, since ShowModal blocks inside it;
    // that is the moment at which the first form is shown again.
    f->onShow = [f] {
        LogForm *inner = NewForm<LogForm>();
        // Queued before ShowModal, because nothing after that call runs until the inner form has
        // closed.
        later([f, inner] {
            f->Show();
            inner->Close();
        });
        inner->ShowModal();
        inner->Free();
    };
    f->Show();
    // The inner form keeps a log of its own, so a second "show" here could only come from the
    // outer handler.
    QCOMPARE(f->log, (QStringList{"create", "show"}));
    QVERIFY(f->isVisible());
    f->Free();
}

// Two modal rounds on one form: closing it returns mrCancel, setting a result returns that result,
// and both go through the close handler.
void TestForms::showModalWaitsUntilTheFormCloses()
{
    LogForm *f = NewForm<LogForm>();
    bool shownWhileWaiting = false;
    // Capturing locals by reference works here because ShowModal does not return before the action
    // has run and closed the form.
    later([&] {
        shownWhileWaiting = f->isVisible() && f->IsModal();
        f->Close();
    });
    // QCOMPARE wants both sides of one type, hence the cast of the enumerator.
    QCOMPARE(f->ShowModal(), int(mrCancel));
    QVERIFY(shownWhileWaiting);
    QVERIFY(!f->isVisible());
    QVERIFY(!f->IsModal());

    // Setting the result is enough to end the wait; no call to Close is needed.
    later([&] { f->SetModalResult(mrOk); });
    QCOMPARE(f->ShowModal(), int(mrOk));
    QCOMPARE(f->log, (QStringList{"create", "show", "close", "show", "close"}));
    f->Free();
}

// The outer action runs in the outer form's loop and opens the inner form there; the inner action
// runs in the loop nested within it. Each ShowModal must return only when its own form closes.
void TestForms::nestedModalFormsReturnInTurn()
{
    LogForm *outer = NewForm<LogForm>();
    LogForm *inner = NewForm<LogForm>();
    QStringList order;
    later([&] {
        later([&] {
            order << "inner shown";
            inner->Close();
        });
        inner->ShowModal();
        order << "inner returned";
        // The end of the inner loop must not take the outer form down with it.
        QVERIFY(outer->isVisible());
        outer->Close();
    });
    outer->ShowModal();
    order << "outer returned";
    QCOMPARE(order, (QStringList{"inner shown", "inner returned", "outer returned"}));
    inner->Free();
    outer->Free();
}

// The close handler is asked at each attempt, and its answer counts for that attempt alone:
// refused the first time, granted the second.
void TestForms::closeActionNoneKeepsTheFormOpen()
{
    LogForm *f = NewForm<LogForm>();
    f->closeAnswer = caNone;
    f->Show();
    f->Close();
    QVERIFY(f->isVisible());
    f->closeAnswer = caHide;
    f->Close();
    QVERIFY(!f->isVisible());
    // Two entries for "close", as a refused attempt runs the handler too.
    QCOMPARE(f->log, (QStringList{"create", "show", "close", "close"}));
    f->Free();
}

void TestForms::closeBoxGoesThroughTheCloseHandler()
{
    LogForm *f = NewForm<LogForm>();
    // Lower-case close() is QWidget's own. It must lead to the same handler as the form's Close
    // and also end the modal wait.
    later([f] { f->close(); });   // what the window's close box does
    f->ShowModal();
    QCOMPARE(f->log, (QStringList{"create", "show", "close"}));
    QVERIFY(!f->isVisible());
    f->Free();
}

void TestForms::closingTheMainFormEndsTheApplication()
{
    LogForm *main = Application().CreateForm<LogForm>();
    // The first form made through CreateForm becomes the main form; those from NewForm do not.
    QCOMPARE(Application().MainForm(), main);
    later([main] { main->Close(); });
    // Closing the main form must end the loop with exit code 0. From here on the pointer main is
    // dead and must not be used.
    QCOMPARE(Application().Run(), 0);
    QVERIFY(Application().Terminated());
    QCOMPARE(Application().MainForm(), nullptr);   // Run freed it

    // Once the run is over nothing shows any more.
    LogForm *late = NewForm<LogForm>();
    // Must return at once: no action is queued to close the form, so waiting here would hang the
    // test.
    QCOMPARE(late->ShowModal(), int(mrCancel));
    late->Show();
    QVERIFY(!late->isVisible());
    // Creation still runs after the end, but neither the show nor the close handler does.
    QCOMPARE(late->log, QStringList{"create"});
    late->Free();
}

// Terminate is called from the innermost of two nested modal loops, and one call has to unwind
// both. The lambda goes on after the inner ShowModal, which sets the flag, and then the outer one
// returns.
void TestForms::terminateEndsEveryNestedLoop()
{
    LogForm *a = NewForm<LogForm>();
    LogForm *b = NewForm<LogForm>();
    bool innerReturned = false;
    later([&] {
        later([] { Application().Terminate(); });
        b->ShowModal();
        innerReturned = true;
    });
    // Were termination to end only the inner loop, this call would not come back.
    a->ShowModal();
    QVERIFY(innerReturned);
    QVERIFY(Application().Terminated());
    a->Free();
    b->Free();
}

// The form asks for termination while it is being created, so Run must return its code without
// showing anything, yet still destroy the form properly.
void TestForms::terminateInsideCreateShowsNothing()
{
    QStringList log;
    // Set before the form exists, since both creation and destruction happen within the next two
    // calls.
    g_destroyLog = &log;
    Application().CreateForm<TerminatingForm>();
    QCOMPARE(Application().Run(), 3);
    // The list is a local of this test, so the global pointer must not outlive it.
    g_destroyLog = nullptr;
    // No "show" stands between the two entries, and no "close" either.
    QCOMPARE(log, (QStringList{"create", "destroy"}));
}

void TestForms::windowIsPlacedAndFixed()
{
    LogForm *f = NewForm<LogForm>();
    f->SetBounds(123, 45);
    f->SetClientSize(608, 380);
    f->Show();
    QCOMPARE(QPoint(f->Left(), f->Top()), QPoint(123, 45));
    QCOMPARE(f->size(), QSize(608, 380));
    // Equal minimum and maximum sizes are how Qt keeps a window from being resized.
    QCOMPARE(f->minimumSize(), f->maximumSize());
    const Qt::WindowFlags flags = f->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    f->Hide();
    // Moved while hidden: there is no window on the screen to ask, so the form has to remember the
    // place itself and use it at the next showing.
    f->SetLeft(300);
    f->SetTop(200);
    // Hidden, the form reports where it will show again.
    QCOMPARE(QPoint(f->Left(), f->Top()), QPoint(300, 200));
    f->Show();
    QCOMPARE(f->pos(), QPoint(300, 200));
    f->Free();
}

// Object names are how the controls are found again, and their bounds must be exactly those given
// to the constructors.
void TestForms::controlsCarryTheirNameAndBounds()
{
    LogForm *f = NewForm<LogForm>();
    auto *rect = new TRectangle(f, "rctBox", QRect(10, 20, 100, 80));
    new TLabel(f, "lbText", QRect(1, 2, 30, 40), "texte");
    // The parent is the rectangle, so these bounds count from its corner and not from the form's.
    new TButton(rect, "btnIn", QRect(5, 6, 84, 22), "OK");
    new TCheckBox(rect, "cbOpt", QRect(7, 8, 90, 19), "option");
    new TEdit(f, "edPath", QRect(9, 10, 200, 21));
    new TLine(f, "Line1", QRect(0, 319, 608, 1));
    // The picture starts outside the form on purpose; negative positions must be kept as they are.
    new TImage(f, "imgPic", QRect(-8, -16, 203, 385));
    auto *tm = new TTimer(f, "tmrExec", 1);

    const QList<QPair<QString, QRect>> expected = {
        {"rctBox", {10, 20, 100, 80}}, {"lbText", {1, 2, 30, 40}},  {"btnIn", {5, 6, 84, 22}},
        {"cbOpt", {7, 8, 90, 19}},     {"edPath", {9, 10, 200, 21}}, {"Line1", {0, 319, 608, 1}},
        {"imgPic", {-8, -16, 203, 385}},
    };
    // findChild searches the whole tree, so it also reaches the two controls that sit inside the
    // rectangle.
    for (const auto &e : expected) {
        auto *w = f->findChild<QWidget *>(e.first);
        QVERIFY2(w, qPrintable(e.first));
        QCOMPARE(w->geometry(), e.second);
    }
    // The timer is not a widget and has no geometry, so it is looked up apart and compared as an
    // object.
    QCOMPARE(f->findChild<TTimer *>("tmrExec"), tm);
    f->Free();
}

// Qt's own exclusive radio buttons only know their siblings under one parent. Here the group goes
// by name, so it has to reach across parents and keep two groups under one parent apart.
void TestForms::radioGroupsAreExclusiveByName()
{
    LogForm *f = NewForm<LogForm>();
    auto *box = new TRectangle(f, "rctBox", QRect(0, 0, 100, 100));
    auto *a = new TRadioButton(f, "rbA", QRect(0, 0, 50, 19), "A", "Options");
    auto *b = new TRadioButton(box, "rbB", QRect(0, 20, 50, 19), "B", "Options");
    auto *c = new TRadioButton(f, "rbC", QRect(0, 40, 50, 19), "C", "Autre");
    a->SetChecked(true);
    c->SetChecked(true);
    b->SetChecked(true);   // another parent, same group name
    QVERIFY(!a->IsChecked());
    QVERIFY(b->IsChecked());
    QVERIFY(c->IsChecked());   // another group
    int clicks = 0, changes = 0;
    a->OnClick = [&](QObject *s) {
        QCOMPARE(s, a);
        // The new state is already in place when the click handler runs.
        QVERIFY(a->IsChecked());
        ++clicks;
    };
    a->OnChange = [&](QObject *) { ++changes; };
    f->Show();
    QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(8, 9));
    QVERIFY(a->IsChecked());
    QVERIFY(!b->IsChecked());
    QCOMPARE(clicks, 1);
    // The handlers were attached after the changes made by code, so both counts come from the
    // mouse click alone.
    QCOMPARE(changes, 1);
    f->Free();
}

// Setting the box from code reports a change and no click; a user's click reports the change first
// and then the click.
void TestForms::checkBoxChangeAndClick()
{
    LogForm *f = NewForm<LogForm>();
    auto *cb = new TCheckBox(f, "cbInstProg", QRect(10, 10, 150, 30), "Installation d'un long libellé");
    cb->SetWordWrap(true);
    QStringList events;
    // A bool passed to arg() prints as 1 or 0, so each entry shows the state the handler saw.
    cb->OnChange = [&](QObject *) { events << QString("change %1").arg(cb->IsChecked()); };
    cb->OnClick = [&](QObject *) { events << QString("click %1").arg(cb->IsChecked()); };
    cb->SetChecked(true);
    QCOMPARE(events, QStringList{"change 1"});
    events.clear();
    f->Show();
    // A click on the wrapped caption, away from the box, counts too.
    QTest::mouseClick(cb, Qt::LeftButton, {}, QPoint(120, 15));
    // The box was checked by code, so the click unchecks it, and both handlers already see 0.
    QCOMPARE(events, (QStringList{"change 0", "click 0"}));
    f->Free();
}

// Return and the keypad's Enter both commit the text. The handler gets what was typed and may put
// another text in its place, which the box then shows.
void TestForms::editValidationMayReplaceTheText()
{
    LogForm *f = NewForm<LogForm>();
    auto *ed = new TEdit(f, "edRepDoss", QRect(0, 0, 200, 21), "/accepté");
    QStringList seen;
    ed->OnValidate = [&](QObject *s, QString &text) {
        QCOMPARE(s, ed);
        seen << text;
        if (text.startsWith("bad"))
            text = "/accepté";
    };
    f->Show();
    ed->setFocus();
    // Selecting all first makes the typed keys replace the old text instead of adding to it.
    ed->selectAll();
    QTest::keyClicks(ed, "bad path");
    QTest::keyClick(ed, Qt::Key_Return);
    QCOMPARE(seen, QStringList{"bad path"});
    QCOMPARE(ed->Text(), QString("/accepté"));

    ed->selectAll();
    QTest::keyClicks(ed, "/autre");
    QTest::keyClick(ed, Qt::Key_Enter);
    // One validation for each commit: putting back the accepted text must not call the handler
    // again.
    QCOMPARE(seen, (QStringList{"bad path", "/autre"}));
    QCOMPARE(ed->Text(), QString("/autre"));
    f->Free();
}

// Leaving the box validates only when the user has changed the text since the last commit, which
// spares a slow or questioning handler from running at every Tab.
void TestForms::editLeavingCommitsOnlyAChange()
{
    LogForm *f = NewForm<LogForm>();
    auto *ed = new TEdit(f, "edA", QRect(0, 0, 200, 21), "x");
    auto *other = new TEdit(f, "edB", QRect(0, 30, 200, 21));
    int validations = 0;
    ed->OnValidate = [&](QObject *, QString &) { ++validations; };
    f->Show();
    // Focus changes are delivered only within the active window, and this test depends on them.
    QApplication::setActiveWindow(f);
    ed->setFocus(Qt::OtherFocusReason);
    other->setFocus(Qt::TabFocusReason);   // left unchanged: nothing to commit
    QCOMPARE(validations, 0);
    ed->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(ed, "yz");
    other->setFocus(Qt::TabFocusReason);
    // Two keys were typed but the text is committed once, on leaving.
    QCOMPARE(validations, 1);
    ed->SetText("code");   // text set by code is already committed
    ed->setFocus(Qt::OtherFocusReason);
    other->setFocus(Qt::TabFocusReason);
    QCOMPARE(validations, 1);
    f->Free();
}

// The key is sent to the form itself, with no control chosen to receive it, so only the default
// button can answer.
void TestForms::returnPressesTheDefaultButton()
{
    LogForm *f = NewForm<LogForm>();
    auto *plain = new TButton(f, "btnA", QRect(0, 0, 84, 22), "A");
    auto *def = new TButton(f, "btnB", QRect(90, 0, 84, 22), "B");
    int plainClicks = 0, defClicks = 0;
    plain->OnClick = [&](QObject *) { ++plainClicks; };
    def->OnClick = [&](QObject *) { ++defClicks; };
    // There is no fallback to the first button: until one is marked, the form has no default.
    QCOMPARE(f->DefaultButton(), nullptr);
    def->SetDefault(true);
    f->Show();
    QCOMPARE(f->DefaultButton(), def);
    QTest::keyClick(f, Qt::Key_Return);
    QCOMPARE(defClicks, 1);
    def->hide();   // a hidden default presses nothing
    // Hiding takes the button out of the role at once, though it is still marked as default.
    QCOMPARE(f->DefaultButton(), nullptr);
    QTest::keyClick(f, Qt::Key_Return);
    QCOMPARE(defClicks, 1);
    QCOMPARE(plainClicks, 0);
    f->Free();
}

// Crosses the keys that act on a form with the ways in which a held key can arrive. Return and
// Enter reach the default button, Escape the cancel button, and the letter types into the edit
// box.
void TestForms::keyPressedOnOneFormIsNotTheNextOnes_data()
{
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Held>("how");
    QTest::newRow("Return") << Qt::Key_Return << "" << Held::Flagged;
    QTest::newRow("Return, release and press pairs") << Qt::Key_Return << "" << Held::Pairs;
    QTest::newRow("Return, presses alone") << Qt::Key_Return << "" << Held::Presses;
    QTest::newRow("Enter") << Qt::Key_Enter << "" << Held::Flagged;
    QTest::newRow("Escape") << Qt::Key_Escape << "" << Held::Flagged;
    QTest::newRow("Escape, release and press pairs") << Qt::Key_Escape << "" << Held::Pairs;
    QTest::newRow("letter") << Qt::Key_A << "a" << Held::Flagged;
    QTest::newRow("letter, release and press pairs") << Qt::Key_A << "a" << Held::Pairs;
    QTest::newRow("letter, presses alone") << Qt::Key_A << "a" << Held::Presses;
}

// The key opens the next form while it is still down: the repeats and the
// release of that press reach the new form, which waits for a press of
// its own.
void TestForms::keyPressedOnOneFormIsNotTheNextOnes()
{
    QFETCH(Qt::Key, key);
    QFETCH(QString, text);
    QFETCH(Held, how);
    LogForm *first = NewForm<LogForm>();
    LogForm *next = NewForm<LogForm>();
    // The next form opens from within the handling of the press, so the key is still down when its
    // loop starts.
    first->onKey = [&] { next->ShowModal(); };
    auto *ed = new TEdit(next, "edRepDoss", QRect(0, 30, 150, 21));
    auto *def = new TButton(next, "btnInstall", QRect(0, 0, 84, 22), "Installer >");
    auto *cancel = new TButton(next, "btnAnnul", QRect(90, 0, 84, 22), "Annuler");
    def->SetDefault(true);
    cancel->SetCancel(true);
    int clicks = 0;
    // One counter serves both buttons: Return adds to it through the default button, Escape
    // through the cancel button.
    def->OnClick = cancel->OnClick = [&](QObject *) { ++clicks; };
    // Adds clicks and typed characters, so that a single number says whether the form reacted,
    // whichever key the row uses.
    const auto acted = [&] { return clicks + int(ed->Text().size()); };
    first->Show();

    ulong time = 1000;
    // -1 means that the queued action did not run; 0 would look the same as a form that rightly
    // ignored the key.
    int whileHeld = -1, afterOwnPress = -1;
    // Queued before the key is sent, as sending it blocks until the next form closes. Everything
    // in here happens while that form is modal.
    later([&] {
        QWindow *w = next->windowHandle();
        holdKey(w, key, text, how, time);
        whileHeld = acted();
        // A press of its own, after the release: with a start at 1000 the hold ends at 1160, and
        // this press comes at 1260 with its release at 1300.
        windowKey(w, QEvent::KeyPress, key, time += 100, false, text);
        windowKey(w, QEvent::KeyRelease, key, time += 40, false, text);
        afterOwnPress = acted();
        next->Close();
    });
    windowKey(first->windowHandle(), QEvent::KeyPress, key, time, false, text);
    QVERIFY2(whileHeld >= 0, "the key did not open the next form");
    QCOMPARE(whileHeld, 0);
    // Exactly one reaction, be it a click or a letter: ignoring the held key must not make the
    // form deaf to the next press.
    QCOMPARE(afterOwnPress, 1);
    next->Free();
    first->Free();
}

// On its own form a held key still repeats where repeating means
// something (typing), but presses a button once.
void TestForms::heldKeyPressesAButtonOnce()
{
    // Unlike the test above, a single form gets both the press and its repeats.
    LogForm *f = NewForm<LogForm>();
    auto *ed = new TEdit(f, "edRepDoss", QRect(0, 0, 150, 21));
    auto *def = new TButton(f, "btnSuiv", QRect(0, 30, 84, 22), "Suivant >");
    def->SetDefault(true);
    int clicks = 0, validations = 0;
    def->OnClick = [&](QObject *) { ++clicks; };
    ed->OnValidate = [&](QObject *, QString &) { ++validations; };
    f->Show();
    ed->setFocus(Qt::OtherFocusReason);
    QWindow *w = f->windowHandle();
    ulong time = 1000;

    windowKey(w, QEvent::KeyPress, Qt::Key_A, time, false, "a");
    holdKey(w, Qt::Key_A, "a", Held::Flagged, time);
    // One letter from the press and three from the repeats. The releases flagged as repeats type
    // nothing.
    QCOMPARE(ed->Text(), QString("aaaa"));

    windowKey(w, QEvent::KeyPress, Qt::Key_Return, time += 100);
    // Starts from the stamp of the press just sent, so the three repeats follow it as they would
    // from a held key.
    holdKey(w, Qt::Key_Return, "", Held::Flagged, time);
    // The press validates and goes on to the button; the three repeats must do neither again.
    QCOMPARE(validations, 1);
    QCOMPARE(clicks, 1);

    def->setFocus(Qt::TabFocusReason);   // Return on the focused default button
    windowKey(w, QEvent::KeyPress, Qt::Key_Return, time += 100);
    holdKey(w, Qt::Key_Return, "", Held::Flagged, time);
    // One more than before, although the press and its repeats now go straight to the focused
    // button.
    QCOMPARE(clicks, 2);
    f->Free();
}

// A release sent to a form that a modal one blocks reaches nobody: the key
// must not stay down for good, and the modal form's own press counts.
void TestForms::releaseLostToAModalFormFreesTheKey()
{
    LogForm *first = NewForm<LogForm>();
    LogForm *next = NewForm<LogForm>();
    // The modal form opens during the press, and no release of that press is sent to any window in
    // this test.
    first->onKey = [&] { next->ShowModal(); };
    auto *def = new TButton(next, "btnOK", QRect(0, 0, 84, 22), "OK");
    def->SetDefault(true);
    int clicks = 0;
    def->OnClick = [&](QObject *) { ++clicks; };
    first->Show();

    ulong time = 1000;
    later([&] {
        QWindow *w = next->windowHandle();
        // Not flagged as a repeat and 600 ms after the first press, so it must count as a new one.
        // In the "presses alone" rows above, presses 40 ms apart without a release between them
        // are still the same held key.
        windowKey(w, QEvent::KeyPress, Qt::Key_Return, time += 600, false);
        windowKey(w, QEvent::KeyRelease, Qt::Key_Return, time += 40, false);
        next->Close();
    });
    windowKey(first->windowHandle(), QEvent::KeyPress, Qt::Key_Return, time, false);
    // The single click comes from the modal form's own press; the press that opened it adds none.
    QCOMPARE(clicks, 1);
    next->Free();
    first->Free();
}

// A new timer is off until it is enabled, even with an interval given.
void TestForms::timerEnabledAndInterval()
{
    LogForm *f = NewForm<LogForm>();
    auto *tm = new TTimer(f, "tmrExec", 1);
    QVERIFY(!tm->Enabled());
    int ticks = 0;
    tm->OnTimer = [&](QObject *s) {
        QCOMPARE(s, tm);
        ++ticks;
        tm->SetEnabled(false);   // stop first, as the runs do
    };
    tm->SetEnabled(true);
    QVERIFY(tm->Enabled());
    // Runs the event loop until the tick arrives or the macro's time limit passes; a plain
    // comparison would come before the timer could fire.
    QTRY_COMPARE(ticks, 1);
    QVERIFY(!tm->Enabled());

    // This handler does not switch the timer off, so that Enabled can be checked after the change
    // of interval.
    tm->OnTimer = [&](QObject *) { ++ticks; };
    // Far longer than the test lasts, so the only further tick is the one that Fire gives
    // directly, taking the count from 1 to 2.
    tm->SetInterval(60000);
    tm->SetEnabled(true);
    tm->SetInterval(50000);   // a running timer keeps running with the new interval
    QVERIFY(tm->Enabled());
    QCOMPARE(tm->Interval(), 50000);
    tm->Fire();
    QCOMPARE(ticks, 2);
    f->Free();
}

// Each row names the line that should decide the width and the number of lines that should make up
// the height.
void TestForms::measureTextHonoursLineBreaks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("widest");
    QTest::addColumn<int>("lines");
    QTest::newRow("one line") << "Réessayer ?" << "Réessayer ?" << 1;
    // CR LF must count as one break: taken as two it would give three lines.
    QTest::newRow("CR LF") << "Impossible\r\nde créer le répertoire" << "de créer le répertoire" << 2;
    QTest::newRow("LF") << "un\ndeux\ntroisième" << "troisième" << 3;
    QTest::newRow("CR") << "court\rplus long" << "plus long" << 2;
}

void TestForms::measureTextHonoursLineBreaks()
{
    QFETCH(QString, text);
    QFETCH(QString, widest);
    QFETCH(int, lines);
    // The same font goes to the function and to the metrics, so the expected size holds on any
    // machine, whichever font is installed there.
    const QFont font = TextFont(11.5);
    const QFontMetricsF fm(font);
    const QSizeF size = MeasureText(font, text);
    QCOMPARE(size.width(), fm.horizontalAdvance(widest));
    // The first line takes the full height of the font, each further one a line spacing: three
    // lines make the height plus twice the spacing.
    QCOMPARE(size.height(), fm.height() + (lines - 1) * fm.lineSpacing());
    // The measure does not depend on any width limit.
    const QString longLine(300, QChar('m'));
    QVERIFY(MeasureText(font, longLine).width() > 1000);
}

// The tags must appear as characters and not make the text bold.
void TestForms::labelsShowTextAsWritten()
{
    LogForm *f = NewForm<LogForm>();
    auto *lb = new TLabel(f, "lbMess", QRect(0, 0, 248, 64), "<b>pas du gras</b>\r\nsuite");
    QCOMPARE(lb->textFormat(), Qt::PlainText);
    // Text() gives back what was set, CR LF included, while Qt's own text() on the next line holds
    // the bare LF that is displayed.
    QCOMPARE(lb->Text(), QString("<b>pas du gras</b>\r\nsuite"));
    QCOMPARE(lb->text(), QString("<b>pas du gras</b>\nsuite"));
    f->Free();
}

// The first row fits as it is and must keep its size; the other two are too long, one in height
// once wrapped and the other in width.
void TestForms::labelTextIsFittedToItsBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<int>("size");   // the font size afterwards; 0: smaller than 12
    QTest::newRow("short") << "Installation terminée." << true << 12;
    QTest::newRow("six lines, wrapped")
        << "Installation incomplète :\r\nprogrammes : partie Prog2 introuvable, rien n'a été changé.\r\n"
           "dossier des projets : écriture impossible dans /Users/Shared/Tarvello/Projets.\r\n"
           "lien non créé : /Users/moi/Desktop/TarvelloTime.\r\n"
           "lien non créé : /Users/moi/Desktop/Tarvello Aide."
        << true << 0;
    QTest::newRow("one long line") << "Une ligne bien trop longue pour tenir dans cette petite étiquette" << false << 0;
}

// FitText may shrink the font but not below 9 pixels, and the text must then fit its box in both
// directions.
void TestForms::labelTextIsFittedToItsBox()
{
    QFETCH(QString, text);
    QFETCH(bool, wrap);
    QFETCH(int, size);
    // Owns the label and deletes it on leaving the function, so nothing is freed by hand.
    QWidget parent;
    auto *lb = new TLabel(&parent, "lbInst", QRect(0, 0, 385, 72), text);
    SetFontSize(lb, 12);
    if (!wrap)
        lb->resize(320, 20);
    // Box, font size and wrapping are all settled before FitText, since each of them bears on what
    // fits.
    lb->SetWordWrap(wrap);
    FitText(lb);
    // For a zero in the table any size from 9 up to but not including 12 will do, because the
    // exact one depends on the font.
    if (size)
        QCOMPARE(lb->font().pixelSize(), size);
    else
        QVERIFY(lb->font().pixelSize() < 12 && lb->font().pixelSize() >= 9);
    // Measures anew with the font that was chosen, without relying on FitText's own measure. The
    // box is limited in width and practically unlimited in height, so the result is the height the
    // text really needs.
    const QRect need = QFontMetrics(lb->font()).boundingRect(QRect(0, 0, lb->width(), 100000),
                                                             wrap ? Qt::TextWordWrap : 0, lb->text());
    QVERIFY2(need.height() <= lb->height() && need.width() <= lb->width(),
             qPrintable(QString("%1 × %2").arg(need.width()).arg(need.height())));
}

// A half goes to the even neighbour: 37.5 gives 38 but 36.5 gives 36. std::round would give 37 for
// the latter, and -3 instead of -2 for -2.5.
void TestForms::roundEvenHalvesToEven_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("37.5") << 37.5 << 38;
    QTest::newRow("36.5") << 36.5 << 36;
    QTest::newRow("0.5") << 0.5 << 0;
    QTest::newRow("-2.5") << -2.5 << -2;
    QTest::newRow("2.6") << 2.6 << 3;
    QTest::newRow("18") << 18.0 << 18;
}

void TestForms::roundEvenHalvesToEven()
{
    QFETCH(double, value);
    QFETCH(int, expected);
    QCOMPARE(RoundEven(value), expected);
}

// Holds the fixed measures shared by the pages; a change to one of them here means that each page
// built on the frame moves too.
void TestForms::pageFrameLayout()
{
    auto *page = NewForm<FramePage>();
    QCOMPARE(page->size(), QSize(608, 380));
    QCOMPARE(page->ImageControl1->geometry(), QRect(-8, -16, 203, 385));
    QCOMPARE(page->ImageControl1->Source(), QString(PagePicture));
    QCOMPARE(page->Line1->geometry().top(), 319);
    QCOMPARE(page->Line1->width(), 608);
    // The band starts at 320, just under the line at 319, and its bottom at 389 lies beyond the
    // form's 380, so no gap shows at the lower edge.
    QCOMPARE(page->rect1->geometry(), QRect(0, 320, 608, 69));
    QCOMPARE(page->rect1->Fill(), QColor(0xE6, 0xE6, 0xE6));
    QCOMPARE(page->rect1->StrokeThickness(), 0.0);
    TButton *b = page->AddButton("btnPrec", TPageFrame::PrecLeft, "< Précédent");
    // Position and size come from the frame; the caller gives only the left edge, and this caption
    // is short enough to leave the 84 pixels as they are.
    QCOMPARE(b->geometry(), QRect(244, 336, 84, 22));
    TLabel *t = page->AddText("lbSel", 112, "texte");
    QCOMPARE(t->x(), 208);
    QCOMPARE(t->y(), 112);
    // From 208 a width of 385 reaches 593, the right limit that the next test uses for a widened
    // rectangle.
    QCOMPARE(t->width(), 385);
    QVERIFY(t->alignment() & Qt::AlignHCenter);
    QCOMPARE(t->font().pixelSize(), 12);

    auto *short_ = new TPageFrame(377);   // the component page's shorter picture
    QCOMPARE(short_->ImageControl1->height(), 377);
    delete short_;
    page->Free();
}

void TestForms::pageFrameShowsCaptionsWhole()
{
    auto *page = NewForm<FramePage>();
    // A caption too long for its button widens it about its own centre.
    TButton *b = page->AddButton("btnUninst", TPageFrame::NextLeft, "Désinstaller >");
    // The measure is fractional; rounding down could cut the last letter.
    const int need = std::ceil(MeasureText(b, b->text()).width());
    QVERIFY(b->width() >= need + 8);
    // Twice the left edge plus the width is twice the centre, which avoids halves. A button 84
    // wide at 336 gives 756, and the widened one must give the same.
    QCOMPARE(b->x() * 2 + b->width(), 2 * 336 + 84);
    // However wide it grows, it must stay right of 328, where an unwidened button at PrecLeft
    // ends, and left of 464.
    QVERIFY(b->x() > 244 + 84 && b->x() + b->width() < 464);

    // A check box widens to its caption, its rectangle grows about its
    // centre to hold it; a box that fits, or that wraps, is left as it is.
    auto *rect = new TRectangle(page, "Rectangle1", QRect(284, 140, 233, 85));
    auto *longBox = new TCheckBox(rect, "cbInstDoss", QRect(12, 43, 209, 19), "Désinstallation du dossier projets");
    auto *shortBox = new TCheckBox(rect, "cbInstProg", QRect(12, 16, 209, 19), "Court");
    auto *wrapped = new TCheckBox(rect, "cbWrap", QRect(12, 60, 150, 30), "Création d'un raccourci bureau pour l'aide");
    // Set before the fitting, since a wrapping box is to be left alone.
    wrapped->SetWordWrap(true);
    page->FitCheckBoxes(rect);
    QVERIFY(longBox->width() >= longBox->NeededWidth());
    // The longer box must lie inside the rectangle with 12 pixels to spare on its right, the same
    // as the space on its left.
    QVERIFY(rect->rect().contains(longBox->geometry().adjusted(0, 0, 12, 0)));
    QCOMPARE(shortBox->width(), 209);
    QCOMPARE(wrapped->width(), 150);
    // Twice the old centre is 2 × 284 + 233 = 801, an odd number. With an even new width the sum
    // is even and cannot match, so a difference of 1 is allowed.
    QVERIFY(qAbs(rect->x() * 2 + rect->width() - (2 * 284 + 233)) <= 1);
    // Growing about the centre must not push the rectangle out of the text column, which runs from
    // 208 to 593.
    QVERIFY(rect->x() >= 208 && rect->x() + rect->width() <= 593);
    page->Free();
}

// Filters come either in Qt's own form, which passes through untouched, or as name and pattern
// pairs split by bars.
void TestForms::fileFilters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("qt form") << "Textes (*.txt)" << "Textes (*.txt)";
    QTest::newRow("pair") << "Textes|*.txt" << "Textes (*.txt)";
    // Semicolons between patterns become spaces and the pairs are joined by two semicolons. "*.*"
    // turns into "*", as the former would match only names that contain a dot.
    QTest::newRow("pairs") << "Textes|*.txt;*.ini|Tous|*.*" << "Textes (*.txt *.ini);;Tous (*)";
}

void TestForms::fileFilters()
{
    QFETCH(QString, filter);
    QFETCH(QString, expected);
    QCOMPARE(QtFileFilter(filter), expected);
}

// Replaces the dialog by a function that records what it is asked and answers with an empty path,
// which stands for a cancelled choice.
void TestForms::folderPickerCanBeAnswered()
{
    QString askedTitle, askedStart;
    SetDirectoryPicker([&](const QString &title, const QString &start) {
        askedTitle = title;
        askedStart = start;
        return QString();
    });
    QCOMPARE(SelectDirectory("Répertoire dossier projets", "/tmp/x"), QString());
    QCOMPARE(askedTitle, QString("Répertoire dossier projets"));
    QCOMPARE(askedStart, QString("/tmp/x"));
    // The function refers to locals of this test, so it has to go before they do; the next test
    // also needs Qt's own picker back.
    SetDirectoryPicker({});
}

void TestForms::folderPickerSpeaksFrench()
{
    // Qt's own picker, as the installer shows it once the application is
    // set up: every word of it French, not only the title it is given.
    Application().Initialize();
    QStringList texts;
    // SelectDirectory blocks until the dialog closes, so a timer firing within the dialog's own
    // loop has to find it, read it and dismiss it.
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            // Other top-level widgets may exist, and the dialog may exist before it is visible;
            // either way the search goes on at the next tick.
            auto *d = qobject_cast<QFileDialog *>(w);
            if (!d || !d->isVisible())
                continue;
            // Stopped before reading, so that no later tick collects the words a second time.
            poll.stop();
            // Only visible buttons with a text count: icon buttons have no word to translate, and
            // hidden ones are not seen by the user.
            for (auto *b : d->findChildren<QAbstractButton *>())
                if (b->isVisible() && !b->text().isEmpty())
                    texts << b->text();
            for (auto *l : d->findChildren<QLabel *>())
                if (l->isVisible() && !l->text().isEmpty())
                    texts << l->text();
            // Ends the dialog's loop without a choice, which is why SelectDirectory returns an
            // empty string below.
            d->reject();
        }
    });
    poll.start();
    // Gives the picker a start folder that exists, and removes it when the test ends.
    QTemporaryDir dir;
    QCOMPARE(SelectDirectory("Répertoire dossier projets", dir.path()), QString());
    // The ampersand marks the shortcut letter and is part of the text, so it has to be written
    // here. On failure the message lists all the words found.
    for (const char *french : {"&Choisir", "Annuler", "Voir dans :", "Dossier :"})
        QVERIFY2(texts.contains(french), qPrintable(texts.join(" | ")));
    // Looks for the English words as well, since a dialog could contain the French ones and still
    // show some that were left untranslated.
    for (const char *english : {"&Choose", "Cancel", "&Cancel", "Look in:", "Directory:"})
        QVERIFY2(!texts.contains(english), english);
}

QTEST_MAIN(TestForms)
#include "TestForms.moc"
