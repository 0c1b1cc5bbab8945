// The form layer for someone on the keyboard or with a screen reader: the
// role and name each control gives, Return and Escape, where the focus
// starts and that it shows.

#include "forms/Accessible.h"
#include "forms/ColorControls.h"
#include "forms/Controls.h"
#include "forms/PageFrame.h"

#include <QAccessible>
#include <QApplication>
#include <QtTest>

namespace {

// A bare page with a settable show handler, so that a test states in a lambda what should happen
// at showing instead of writing a class for it.
class Form : public TForm {
public:
    // Lambdas put here capture locals of the test by reference, so the form has to be freed before
    // the test function returns.
    std::function<void()> onShow;
    Form() { SetClientSize(300, 200); }
    void FormShow(QObject *) override
    {
        // Calling an empty std::function throws, and only the focus test sets this one.
        if (onShow)
            onShow();
    }
};

// Lifts AddButton to public, because a test function is not a member of the page and could not
// call it otherwise.
class FramePage : public TPageFrame {
public:
    using TPageFrame::AddButton;
};

// The interface belongs to Qt's accessibility cache: callers do not delete it, and must not use it
// once the object is gone.
QAccessibleInterface *iface(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// An object without an interface gives an empty string, so a comparison then fails on the text and
// not on a null pointer.
QString spokenName(QObject *object)
{
    QAccessibleInterface *i = iface(object);
    return i ? i->text(QAccessible::Name) : QString();
}

// grab() makes the widget paint itself into a pixmap, whatever covers its window; as a QImage two
// such pictures can be compared pixel by pixel.
QImage look(QWidget *w)
{
    return w->grab().toImage();
}

} // namespace

class TestAccessible : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init before and cleanup after each test function, and around each row of a
    // data-driven one. The application object is shared, so a state left by one test would
    // otherwise reach the next.
    void init() { Application().Reset(); }
    void cleanup() { Application().Reset(); }

    void rolesAndNames();
    void editIsNamedByItsLabel();
    void colourBoxSaysItsColour_data();
    void colourBoxSaysItsColour();
    void pageFrame();
    void progressBarSaysHowFar_data();
    void progressBarSaysHowFar();
    void escapePressesTheCancelButton();
    void returnInAnEditConfirmsThenGoesOn();
    void focusStartsOnTheFirstControl();
    void focusIsDrawn();
};

// The form is not shown here: roles, names and checked states have to come from the objects
// themselves, not from their being on the screen.
void TestAccessible::rolesAndNames()
{
    Form *f = NewForm<Form>();
    f->SetCaption("Installation Tarvello 1.0");
    auto *rb1 = new TRadioButton(f, "rbA", QRect(0, 0, 100, 19), "Installer", "Options");
    auto *rb2 = new TRadioButton(f, "rbB", QRect(0, 20, 100, 19), "Désinstaller", "Options");
    auto *cb = new TCheckBox(f, "cb", QRect(0, 40, 100, 30), "Installation du dossier projets");
    // Wrapping may break the caption over lines on the screen, but the name compared below must
    // stay the caption as given.
    cb->SetWordWrap(true);
    auto *btn = new TButton(f, "btn", QRect(0, 80, 84, 22), "Suivant >");
    auto *lb = new TLabel(f, "lb", QRect(0, 110, 200, 20), "Deux lignes\r\nde texte");
    auto *img = new TImage(f, "img", QRect(200, 0, 50, 50));
    // A picture has no caption to take a name from, so the name is given outright.
    img->setAccessibleName("Tarvello");
    auto *line = new TLine(f, "line", QRect(0, 150, 300, 1));
    rb1->SetChecked(true);

    QCOMPARE(iface(f)->role(), QAccessible::Window);
    QCOMPARE(spokenName(f), QString("Installation Tarvello 1.0"));
    // Window is the role a form starts with; one that announces something can take another, and
    // the interface must then report the new role.
    f->SetAccessibleRole(QAccessible::AlertMessage);
    QCOMPARE(iface(f)->role(), QAccessible::AlertMessage);

    // A named group is still a group of radio buttons, not of check boxes.
    QCOMPARE(iface(rb1)->role(), QAccessible::RadioButton);
    QCOMPARE(iface(rb2)->role(), QAccessible::RadioButton);
    QVERIFY(iface(rb1)->state().checked);
    // Both radio buttons carry the group name "Options", so clicking the second must uncheck the
    // first, and the accessible state has to follow.
    rb2->click();
    QVERIFY(!rb1->IsChecked() && iface(rb2)->state().checked);
    QCOMPARE(spokenName(rb2), QString("Désinstaller"));

    QCOMPARE(iface(cb)->role(), QAccessible::CheckBox);
    QCOMPARE(spokenName(cb), QString("Installation du dossier projets"));
    QCOMPARE(iface(btn)->role(), QAccessible::Button);
    QCOMPARE(spokenName(btn), QString("Suivant >"));
    QCOMPARE(iface(lb)->role(), QAccessible::StaticText);
    // The label was given CR LF; its name holds a single LF for that break.
    QCOMPARE(spokenName(lb), QString("Deux lignes\nde texte"));
    QCOMPARE(iface(img)->role(), QAccessible::Graphic);
    QCOMPARE(spokenName(img), QString("Tarvello"));
    QCOMPARE(iface(line)->role(), QAccessible::Separator);
    f->Free();
}

// Each row gives the amount done, the total and the percentage expected. Columns are declared
// before rows, and the test fetches them by the same names and types.
void TestAccessible::progressBarSaysHowFar_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("percent");
    // With a total of zero there is no ratio to take; the answer must be 0 and not a division by
    // zero.
    QTest::newRow("not started") << qint64(0) << qint64(0) << 0;
    QTest::newRow("under way") << qint64(42) << qint64(100) << 42;
    // Sizes of a whole product, past what an int holds.
    QTest::newRow("gigabytes") << qint64(3) * 1024 * 1024 * 1024 << qint64(4) * 1024 * 1024 * 1024 << 75;
    QTest::newRow("done") << qint64(306) << qint64(306) << 100;
    // 400 of 306 would come to 130 percent, so this row holds the upper limit at 100.
    QTest::newRow("more than the total") << qint64(400) << qint64(306) << 100;
    QTest::newRow("negative") << qint64(-5) << qint64(306) << 0;
}

void TestAccessible::progressBarSaysHowFar()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(int, percent);
    Form *f = NewForm<Form>();
    auto *bar = new TProgressBar(f, "pbInst", QRect(10, 10, 200, 8));
    bar->setAccessibleName("Progression de l'installation");
    bar->SetProgress(done, total);
    QCOMPARE(bar->objectName(), QString("pbInst"));
    QCOMPARE(bar->geometry(), QRect(10, 10, 200, 8));
    QCOMPARE(bar->Percent(), percent);
    QAccessibleInterface *i = iface(bar);
    QCOMPARE(i->role(), QAccessible::ProgressBar);
    QCOMPARE(spokenName(bar), QString("Progression de l'installation"));
    // Checked first because the next lines go through this pointer.
    QVERIFY(i->valueInterface());
    QCOMPARE(i->valueInterface()->currentValue().toInt(), percent);
    QCOMPARE(i->valueInterface()->maximumValue().toInt(), 100);
    // arg() replaces %1 and leaves the lone percent sign alone, so 42 is spoken as "42 %", with
    // the space that French puts there.
    QCOMPARE(i->text(QAccessible::Value), QString("%1 %").arg(percent));
    f->Free();
}

// An edit box has no caption: its name comes from the label tied to it, while the text it holds
// goes out as its value.
void TestAccessible::editIsNamedByItsLabel()
{
    Form *f = NewForm<Form>();
    auto *lb = new TLabel(f, "lbRepDoss", QRect(0, 0, 150, 20), "Répertoire des projets :");
    auto *ed = new TEdit(f, "edRepDoss", QRect(0, 24, 200, 21), "/Users/Shared/Tarvello");
    // This link is what gives the edit box its name and the relation checked below; standing next
    // to each other is not what the test relies on.
    lb->SetFocusControl(ed);
    QAccessibleInterface *i = iface(ed);
    QCOMPARE(i->role(), QAccessible::EditableText);
    QCOMPARE(i->text(QAccessible::Name), QString("Répertoire des projets :"));
    QCOMPARE(i->text(QAccessible::Value), QString("/Users/Shared/Tarvello"));
    const auto labels = i->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    // Each relation pairs an interface with its flags, and the single one here must lead back to
    // the very label that was linked.
    QCOMPARE(labels.first().first->object(), lb);
    f->Free();
}

void TestAccessible::colourBoxSaysItsColour_data()
{
    QTest::addColumn<quint32>("color");
    QTest::addColumn<bool>("clickable");
    QTest::addColumn<QString>("name");
    // The number reads as alpha, red, green, blue, one byte each: FF, FF, 80, 00 gives red 255,
    // green 128, blue 0.
    QTest::newRow("orange, to pick") << quint32(0xFFFF8000) << true << "rouge 255, vert 128, bleu 0";
    QTest::newRow("black swatch") << quint32(0xFF000000) << false << "rouge 0, vert 0, bleu 0";
    // The top byte is zero here, and the name must still be that of plain white: alpha takes no
    // part in it.
    QTest::newRow("alpha unsaid") << quint32(0x00FFFFFF) << false << "rouge 255, vert 255, bleu 255";
}

// One control plays two parts: with a click handler it is a button that can be pressed, without
// one it is only a picture of a colour.
void TestAccessible::colourBoxSaysItsColour()
{
    QFETCH(quint32, color);
    QFETCH(bool, clickable);
    QFETCH(QString, name);
    Form *f = NewForm<Form>();
    auto *box = new TColorBox(f, "cbBaseCol42", QRect(0, 0, 23, 18));
    int clicks = 0;
    if (clickable)
        box->OnClick = [&](QObject *) { ++clicks; };
    box->SetColor(color);
    QAccessibleInterface *i = iface(box);
    QCOMPARE(i->text(QAccessible::Name), name);
    QCOMPARE(i->role(), clickable ? QAccessible::Button : QAccessible::Graphic);
    // A screen reader's press picks the colour as a click does.
    QAccessibleActionInterface *act = i->actionInterface();
    QVERIFY(act);
    QCOMPARE(act->actionNames().contains(QAccessibleActionInterface::pressAction()), clickable);
    // Sent to the plain swatch as well, where it must do nothing: clicks stays 0.
    act->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(clicks, clickable ? 1 : 0);
    // The name follows the colour.
    box->SetColor(0xFF0080C0);
    // The same interface is asked again, so the name has to reflect the colour held now: 0x80 is
    // 128 and 0xC0 is 192.
    QCOMPARE(i->text(QAccessible::Name), QString("rouge 0, vert 128, bleu 192"));
    f->Free();
}

void TestAccessible::pageFrame()
{
    FramePage *p = NewForm<FramePage>();
    TButton *prec = p->AddButton("btnPrec", TPageFrame::PrecLeft, "< Précédent");
    TButton *next = p->AddButton("btnSuiv", TPageFrame::NextLeft, "Suivant >");
    TButton *quit = p->AddButton("btnQuit", TPageFrame::QuitLeft, "Quitter");
    QCOMPARE(spokenName(p->ImageControl1), QString("Tarvello"));
    QCOMPARE(iface(p->ImageControl1)->role(), QAccessible::Graphic);
    QCOMPARE(iface(p->Line1)->role(), QAccessible::Separator);
    p->Show();
    // Nothing in this test marks a button as default or cancel, so the page frame itself must have
    // given Return to btnSuiv and Escape to btnQuit.
    QCOMPARE(p->DefaultButton(), next);
    QCOMPARE(p->CancelButton(), quit);
    QVERIFY(!prec->IsDefault() && !prec->IsCancel());
    p->Free();
}

// Escape is sent to the form, to an edit box and to another button; the count of cancel clicks
// must rise by one for each, and only while the cancel button can be used.
void TestAccessible::escapePressesTheCancelButton()
{
    Form *f = NewForm<Form>();
    auto *ok = new TButton(f, "btnOK", QRect(0, 0, 84, 22), "OK");
    auto *cancel = new TButton(f, "btnAnnul", QRect(90, 0, 84, 22), "Annuler");
    auto *ed = new TEdit(f, "ed", QRect(0, 30, 200, 21));
    int okClicks = 0, cancelClicks = 0;
    ok->OnClick = [&](QObject *) { ++okClicks; };
    cancel->OnClick = [&](QObject *) { ++cancelClicks; };
    f->Show();
    QTest::keyClick(f, Qt::Key_Escape);   // no cancel button yet
    QCOMPARE(cancelClicks, 0);
    cancel->SetCancel(true);
    QCOMPARE(f->CancelButton(), cancel);
    QTest::keyClick(f, Qt::Key_Escape);
    QCOMPARE(cancelClicks, 1);
    // From inside an edit box and a focused button alike.
    QTest::keyClick(ed, Qt::Key_Escape);
    QTest::keyClick(ok, Qt::Key_Escape);
    // One click from the form, one from the edit box and one from the OK button make 3.
    QCOMPARE(cancelClicks, 3);
    // A disabled or hidden cancel button presses nothing.
    cancel->setEnabled(false);
    QTest::keyClick(f, Qt::Key_Escape);
    // Enabled again before it is hidden, so that the next Escape tests hiding alone.
    cancel->setEnabled(true);
    cancel->hide();
    QTest::keyClick(f, Qt::Key_Escape);
    QCOMPARE(cancelClicks, 3);
    // The OK button had the key sent straight to it, and must not have taken Escape as its own
    // press.
    QCOMPARE(okClicks, 0);
    f->Free();
}

// Return in an edit box does two things in order: it validates the text, then presses the default
// button. A handler that replaces the text stops the second.
void TestAccessible::returnInAnEditConfirmsThenGoesOn()
{
    Form *f = NewForm<Form>();
    auto *ed = new TEdit(f, "edRepDoss", QRect(0, 0, 200, 21), "/accepté");
    auto *next = new TButton(f, "btnSuiv", QRect(0, 30, 84, 22), "Suivant >");
    next->SetDefault(true);
    QStringList log;
    // The text comes by reference; replacing it is how the handler refuses what was typed.
    ed->OnValidate = [&](QObject *, QString &text) {
        log << "validate " + text;
        if (text.startsWith("refuse"))
            text = "/accepté";
    };
    // Logs what the edit box holds at the moment of the press, which shows that the validated text
    // is in place before the next page would read it.
    next->OnClick = [&](QObject *) { log << "next " + ed->Text(); };
    f->Show();
    // Keyboard focus goes to a widget only once its window is the active one.
    QApplication::setActiveWindow(f);
    ed->setFocus();

    ed->selectAll();
    QTest::keyClicks(ed, "/nouveau");
    QTest::keyClick(ed, Qt::Key_Return);
    // The extra parentheses keep the commas of the list from being read as separate macro
    // arguments.
    QCOMPARE(log, (QStringList{"validate /nouveau", "next /nouveau"}));

    // A refused folder is put back and shown; the page stays.
    log.clear();
    ed->selectAll();
    QTest::keyClicks(ed, "refuse");
    QTest::keyClick(ed, Qt::Key_Return);
    QCOMPARE(log, QStringList{"validate refuse"});
    QCOMPARE(ed->Text(), QString("/accepté"));
    // Nothing was typed since the refusal, yet Return validates again; the text now passes
    // unchanged, so the button is pressed.
    QTest::keyClick(ed, Qt::Key_Return);
    QCOMPARE(log, (QStringList{"validate refuse", "validate /accepté", "next /accepté"}));
    f->Free();
}

void TestAccessible::focusStartsOnTheFirstControl()
{
    Form *f = NewForm<Form>();
    new TLabel(f, "lb", QRect(0, 0, 100, 20), "Veuillez sélectionner l'option souhaitée :");
    // Made before the radio buttons, it would be the first stop for the focus if hiding it did not
    // take it out.
    auto *hidden = new TButton(f, "btnProg", QRect(0, 20, 30, 20));
    auto *rb1 = new TRadioButton(f, "rbInstall", QRect(0, 40, 100, 19), "Installer", "Options");
    auto *rb2 = new TRadioButton(f, "rbUninstall", QRect(0, 60, 100, 19), "Désinstaller", "Options");
    auto *next = new TButton(f, "btnSuiv", QRect(0, 90, 84, 22), "Suivant >");
    auto *quit = new TButton(f, "btnQuit", QRect(90, 90, 84, 22), "Quitter");
    hidden->hide();
    rb1->SetChecked(true);
    f->onShow = [&] { rb1->SetChecked(true); };

    f->Show();
    QApplication::setActiveWindow(f);
    // The form's own focusWidget is what it remembers for itself; QApplication::focusWidget, used
    // below, depends on the window being active.
    QCOMPARE(f->focusWidget(), rb1);
    // Tab in the order of reading; the group is one stop, its checked button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // From rb1 the focus passes over rb2, the unchecked member of the group.
    QCOMPARE(QApplication::focusWidget(), next);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), quit);

    // Shown again, with the other option chosen meanwhile: the show handler
    // puts the first choice back, and the focus on it.
    rb2->click();
    f->Hide();
    f->Show();
    QApplication::setActiveWindow(f);
    QCOMPARE(f->focusWidget(), rb1);

    // A show handler that puts the focus elsewhere has the last word.
    f->Hide();
    f->onShow = [&] { quit->setFocus(); };
    f->Show();
    QCOMPARE(f->focusWidget(), quit);
    f->Free();
}

void TestAccessible::focusIsDrawn()
{
    Form *f = NewForm<Form>();
    auto *plain = new TCheckBox(f, "cbA", QRect(0, 0, 200, 19), "Installation d'Tarvello");
    auto *wrapped = new TCheckBox(f, "cbB", QRect(0, 30, 200, 30), "Création d'un raccourci bureau pour l'aide");
    wrapped->SetWordWrap(true);
    auto *radio = new TRadioButton(f, "rb", QRect(0, 70, 200, 19), "Installer Tarvello", "Options");
    auto *button = new TButton(f, "btn", QRect(0, 100, 84, 22), "Suivant >");
    auto *edit = new TEdit(f, "ed", QRect(0, 130, 200, 21), "/Applications");
    // A place to park the focus, so that each control can be pictured without it first.
    auto *other = new TButton(f, "btnOther", QRect(100, 100, 84, 22), "Quitter");
    f->Show();
    QApplication::setActiveWindow(f);
    // Without an active window setFocus would not give the keyboard to the control, and the
    // hasFocus check below would fail.
    QVERIFY(QTest::qWaitForWindowActive(f));
    // The type is spelled out because the braces hold pointers to different classes, from which no
    // common type can be deduced.
    for (QWidget *w : std::initializer_list<QWidget *>{plain, wrapped, radio, button, edit}) {
        other->setFocus();
        const QImage without = look(w);
        w->setFocus();
        // Checked before the pictures are compared, so that a control refusing the focus is told
        // apart from one that does not show it.
        QVERIFY2(w->hasFocus(), qPrintable(w->objectName()));
        QVERIFY2(look(w) != without, qPrintable(w->objectName() + " looks the same with the focus"));
    }
    f->Free();
}

// Supplies a main() with a QApplication. The moc output is included after it because the Q_OBJECT
// class lives in this source file and not in a header.
QTEST_MAIN(TestAccessible)
#include "TestAccessible.moc"
