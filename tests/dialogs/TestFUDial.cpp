// The message dialog: its layout arithmetic on given measured sizes, the
// real dialog on screen, button slots and captions, titles and icons, the
// countdown and the result codes.

#include "dialogs/FUDial.h"
#include "dialogs/FUHooks.h"

#include "support/Sandbox.h"

#include <QApplication>
#include <QtTest>

namespace {

// Fills a dialog but doesn't show it. The fields have to be set before Show(), since the tests
// read layout, captions and buttons straight after that call. wait is in seconds: a value of 3
// gives a title that starts at "3 s". The caller releases the dialog with Free().
TFUDial *makeDial(const QString &mess, const QString &mtype, const QString &deftype,
                  const QString &icon, int wait = 0, const QString &posit = "CC")
{
    TFUDial *d = NewForm<TFUDial>();
    d->posit = posit;
    d->mess = mess;
    d->mtype = mtype;
    d->deftype = deftype;
    d->icon = icon;
    d->wait = wait;
    return d;
}

// ShowDialBox() creates its own dialog and hands back only the answer, so a test has no pointer to
// it. This finds it among the application's top-level windows, and returns null when no TFUDial is
// visible, which some tests use to prove that nothing stayed open.
TFUDial *shownDial()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<TFUDial *>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// Acts on the dialog once the question is on screen.
void whenAsked(std::function<void(TFUDial *)> action)
{
    // ShowDialBox() and ShowDial() block until the question is answered, so the action has to be
    // queued before the call. The zero timer then fires from the event loop that runs while the
    // dialog waits. The lambda copies action because whenAsked() has returned by that time.
    QTimer::singleShot(0, [action] {
        TFUDial *d = shownDial();
        QVERIFY(d);
        action(d);
    });
}

// The counterpart of makeDial() for tests that go through ShowDialBox(), which builds the dialog
// itself. The place is fixed to the centre because the answers under test don't depend on it.
DialRequest request(const QString &mess, const QString &mtype, const QString &deftype,
                    const QString &icon, int wait = 0)
{
    return DialRequest{mess, mtype, deftype, icon, wait, "CC"};
}

} // namespace

// Two routes are used. Tests of looks build the dialog with makeDial(), call Show() and inspect it
// without blocking; tests of answers call ShowDialBox() or ShowDial() and let whenAsked() play the
// user. Qt Test feeds each slot from the slot of the same name ending in _data, where there is
// one.
class TestFUDial : public QObject {
    Q_OBJECT

private slots:
    // Runs before every row as well as every test. The application object is shared, and
    // nobodyToAskGivesUp() ends it, so each case starts from a reset one.
    void init() { Application().Reset(); }
    void cleanup()
    {
        Application().Reset();
        // gatewayShowsTheDialog() installs the real presenter; an empty one here keeps it from
        // reaching the next test.
        DialGateway::setPresenter({});
    }

    void layoutOnMeasuredSizes_data();
    void layoutOnMeasuredSizes();
    void positions_data();
    void positions();
    void creationSettings();
    void realDialogFollowsTheLayout_data();
    void realDialogFollowsTheLayout();
    void buttonSlotsAndCaptions_data();
    void buttonSlotsAndCaptions();
    void titlesAndIcons_data();
    void titlesAndIcons();
    void results_data();
    void results();
    void countdownCaptions_data();
    void countdownCaptions();
    void countdownEndsTheQuestionByItself();
    void screenReaderReadsTheMessage();
    void emptyMessageClosesAtOnce();
    void gatewayShowsTheDialog();
    void nobodyToAskGivesUp();
};

void TestFUDial::layoutOnMeasuredSizes_data()
{
    QTest::addColumn<double>("w");
    QTest::addColumn<double>("t");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QSize>("label");
    QTest::addColumn<QSize>("dialog");
    // The expected values hang together: the dialog is 88 wider and 84 higher than its label, the
    // strip starts 60 above the bottom, and the icon moves down by half of the growth over 148.
    // For "800 by 40" the label is 100 high, so the dialog is 184, the strip starts at 124 and the
    // icon at 4 + 36 / 2 = 22.
    QTest::addColumn<double>("stripTop");
    QTest::addColumn<double>("iconTop");
    // Left edges of the three slots, -1 for a slot without a button. Buttons fill the slots from
    // the right, so a single one stands in the third.
    QTest::addColumn<QVector<int>>("places");

    // The worked examples with the design sizes.
    QTest::newRow("short message") << 120.0 << 15.0 << 1 << QSize(200, 64) << QSize(288, 148)
                                   << 88.0 << 4.0 << QVector<int>{-1, -1, 98};
    // 1000 / 400 = 2.5 has to count as two lines: 2 × 15 + 20 = 50 stays under the minimum height
    // of 64, whereas three lines would give 65 and a higher dialog.
    QTest::newRow("long paragraph") << 1000.0 << 15.0 << 1 << QSize(400, 64) << QSize(488, 148)
                                    << 88.0 << 4.0 << QVector<int>{-1, -1, 198};
    // Two lines of 40 plus 20 of margin make the label 100 high.
    QTest::newRow("800 by 40") << 800.0 << 40.0 << 1 << QSize(400, 100) << QSize(488, 184)
                               << 124.0 << 22.0 << QVector<int>{-1, -1, 198};
    // Buttons widen the label: 2 × 92 stays under 200, 3 × 92 does not.
    QTest::newRow("two buttons") << 120.0 << 15.0 << 2 << QSize(200, 64) << QSize(288, 148)
                                 << 88.0 << 4.0 << QVector<int>{-1, 35, 162};
    // Four equal gaps share what the buttons leave: (364 − 276) / 4 = 22, hence 22, 136 and 250.
    // With two buttons the gap (288 − 184) / 3 = 34.67 is rounded to 35 before it is added up,
    // which puts the second at 35 + 92 + 35 = 162.
    QTest::newRow("three buttons") << 120.0 << 15.0 << 3 << QSize(276, 64) << QSize(364, 148)
                                   << 88.0 << 4.0 << QVector<int>{22, 136, 250};
    // 400 is still one line; above it the lines are counted.
    QTest::newRow("width 400") << 400.0 << 50.0 << 1 << QSize(400, 70) << QSize(488, 154)
                               << 94.0 << 7.0 << QVector<int>{-1, -1, 198};
    // Just above the limit the count is still one line, so the height stays 50 + 20 = 70 and the
    // width is capped at 400.
    QTest::newRow("width 401") << 400.6 << 50.0 << 1 << QSize(400, 70) << QSize(488, 154)
                               << 94.0 << 7.0 << QVector<int>{-1, -1, 198};
    // An odd growth moves the icon by a half.
    QTest::newRow("odd growth") << 100.0 << 45.0 << 1 << QSize(200, 65) << QSize(288, 149)
                                << 89.0 << 4.5 << QVector<int>{-1, -1, 98};
    // 2 × 33.25 = 66.5 rounds to the even 66.
    QTest::newRow("half to even") << 800.0 << 33.25 << 1 << QSize(400, 86) << QSize(488, 170)
                                  << 110.0 << 15.0 << QVector<int>{-1, -1, 198};
}

void TestFUDial::layoutOnMeasuredSizes()
{
    QFETCH(double, w);
    QFETCH(double, t);
    QFETCH(int, buttons);
    QFETCH(QSize, label);
    QFETCH(QSize, dialog);
    QFETCH(double, stripTop);
    QFETCH(double, iconTop);
    QFETCH(QVector<int>, places);

    const DialLayout lay = LayOutDial(w, t, buttons);
    QCOMPARE(QSize(lay.labelWidth, lay.labelHeight), label);
    QCOMPARE(QSize(lay.width, lay.height), dialog);
    // diff is the growth over the design height of 148, the amount by which the strip moves down;
    // it is 0 for the rows whose label keeps its 64.
    QCOMPARE(lay.diff, dialog.height() - 148);
    QCOMPARE(lay.stripTop, stripTop);
    QCOMPARE(lay.iconTop, iconTop);
    QCOMPARE((QVector<int>{lay.buttonLeft[0], lay.buttonLeft[1], lay.buttonLeft[2]}), places);
}

void TestFUDial::positions_data()
{
    QTest::addColumn<QString>("posit");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QPoint>("expected");
    const QSize screen(1280, 1024);
    // The first letter sets x and the second y, each on its own. Centred means half of the free
    // space: (1280 − 288) / 2 = 496 and (1024 − 148) / 2 = 438.
    QTest::newRow("CC") << "CC" << screen << QPoint(496, 438);
    // L gives a sixteenth of the screen width, 1280 / 16 = 80, and T an eighth of its height, 1024
    // / 8 = 128.
    QTest::newRow("LT") << "LT" << screen << QPoint(80, 128);
    QTest::newRow("CT") << "CT" << screen << QPoint(496, 128);
    // A letter that isn't recognised leaves its coordinate at the fallback point (7, 9) passed by
    // the test. Upper case is required, and a missing second letter counts as unknown for y alone.
    QTest::newRow("unknown letters") << "XZ" << screen << QPoint(7, 9);
    QTest::newRow("lower case") << "cc" << screen << QPoint(7, 9);
    QTest::newRow("one letter") << "L" << screen << QPoint(80, 9);
    QTest::newRow("none") << "" << screen << QPoint(7, 9);
    // (1281 − 288) / 2 = 496.5 and (1023 − 148) / 2 = 437.5: halves to even.
    QTest::newRow("halves") << "CC" << QSize(1281, 1023) << QPoint(496, 438);
}

void TestFUDial::positions()
{
    QFETCH(QString, posit);
    QFETCH(QSize, screen);
    QFETCH(QPoint, expected);
    QCOMPARE(PlaceDial(posit, screen, QSize(288, 148), QPoint(7, 9)), expected);
}

void TestFUDial::creationSettings()
{
    TFUDial *d = NewForm<TFUDial>();
    QCOMPARE(d->posit, QString("CC"));
    QCOMPARE(d->wait, 0);
    QCOMPARE(d->size(), QSize(50, 20));
    QCOMPARE(d->pos(), QPoint(0, 0));
    // isHidden() is asked instead of isVisible(), which would be false for any child of a window
    // not yet shown and so would prove nothing.
    QVERIFY(d->Button1->isHidden() && d->Button2->isHidden() && d->Button3->isHidden());
    QVERIFY(d->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!d->tmrWait->Enabled());
    QCOMPARE(d->tmrWait->Interval(), 100);
    d->Free();
}

void TestFUDial::realDialogFollowsTheLayout_data()
{
    QTest::addColumn<QString>("mess");
    QTest::addColumn<QString>("mtype");
    // Left invalid for texts whose size depends on the font of the machine. The two short texts
    // fall under the minimum label size, so their dialog size is known in advance.
    QTest::addColumn<QSize>("fixedSize");   // when the measure cannot change it

    QTest::newRow("short") << "Fichier introuvable." << "O" << QSize(288, 148);
    QTest::newRow("short, three buttons") << "Réessayer ?" << "YNC" << QSize(364, 148);
    QString paragraph;
    for (int i = 0; i < 12; ++i)
        paragraph += "Une longue phrase qui ne tient pas sur une seule ligne. ";
    QTest::newRow("long paragraph") << paragraph << "YN" << QSize();
    QTest::newRow("many lines")
        << "Impossible de créer le répertoire\r\n/Users/Shared/Tarvello\r\nRéessayez avec un autre "
           "chemin\r\nquatre\r\ncinq\r\nsix"
        << "OA" << QSize();
}

void TestFUDial::realDialogFollowsTheLayout()
{
    QFETCH(QString, mess);
    QFETCH(QString, mtype);
    QFETCH(QSize, fixedSize);

    TFUDial *d = makeDial(mess, mtype, "", "I");
    // Measured on the dialog's own label, so that the expected layout comes from the same font as
    // the real one whatever fonts the machine has.
    const QSizeF measured = MeasureText(d->lbMess, mess);
    d->Show();
    // The letters of mtype stand for the number of buttons here, so the rows need one to three
    // letters; an empty mtype would pass 0 although the dialog then shows an OK button.
    const DialLayout lay = LayOutDial(measured.width(), measured.height(), mtype.size());
    QCOMPARE(d->size(), QSize(lay.width, lay.height));
    if (fixedSize.isValid())
        QCOMPARE(d->size(), fixedSize);
    QCOMPARE(d->lbMess->geometry(), QRect(72, 12, lay.labelWidth, lay.labelHeight));
    QCOMPARE(d->lbMess->Text(), mess);
    // The layout keeps halves, such as an icon top of 4.5, while widgets sit on whole pixels, so
    // both positions are rounded half to even before comparing.
    QCOMPARE(d->rctBoutons->geometry(), QRect(0, RoundEven(lay.stripTop), lay.width, 60));
    QCOMPARE(d->rctIcone->pos(), QPoint(4, RoundEven(lay.iconTop)));
    for (int slot = 0; slot < 3; ++slot) {
        TButton *b = slot == 0 ? d->Button1 : slot == 1 ? d->Button2 : d->Button3;
        QCOMPARE(b->isVisible(), lay.buttonLeft[slot] >= 0);
        if (lay.buttonLeft[slot] >= 0)
            QCOMPARE(b->geometry(), QRect(lay.buttonLeft[slot], 20, 92, 24));
    }
    // "CC" sets both coordinates, so the empty fallback point has no influence.
    QCOMPARE(d->pos(), PlaceDial("CC", MainScreenSize(), d->size(), QPoint()));
    d->Close();
    d->Free();
}

void TestFUDial::buttonSlotsAndCaptions_data()
{
    QTest::addColumn<QString>("mtype");
    QTest::addColumn<QString>("deftype");
    // One character for each slot, with a space where no button shows: "YN" becomes " YN", which
    // leaves Button1 hidden and puts Oui on Button2.
    QTest::addColumn<QString>("places");      // btntypes
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<int>("defaultSlot");    // 0: none

    // No letters at all still gives the user an OK button, but with an empty deftype it isn't
    // marked as default.
    QTest::newRow("empty set") << "" << "" << "  O" << QStringList{"", "", "OK"} << 0;
    QTest::newRow("YN default Y") << "YN" << "Y" << " YN" << QStringList{"", "Oui", "Non"} << 2;
    // "No" selects the N button, so a default longer than one letter is accepted here.
    QTest::newRow("YN default N") << "YN" << "No" << " YN" << QStringList{"", "Oui", "Non"} << 3;
    QTest::newRow("OA") << "OA" << "O" << " OA" << QStringList{"", "OK", "Abandonner"} << 2;
    QTest::newRow("YNC") << "YNC" << "C" << "YNC" << QStringList{"Oui", "Non", "Annuler"} << 3;
    QTest::newRow("RIS, no default") << "RIS" << "X" << "RIS"
                                     << QStringList{"Recommencer", "Ignorer", "Conserver"} << 0;
    QTest::newRow("T") << "T" << "T" << "  T" << QStringList{"", "", "Terminer"} << 3;
    QTest::newRow("digits") << "123" << "2" << "123" << QStringList{"1", "2", "3"} << 2;
    // Letters are compared with their case: "y" takes a slot and can be the default, but has no
    // caption.
    QTest::newRow("lower case letter") << "y" << "y" << "  y" << QStringList{"", "", ""} << 3;
    // Letters past the third are dropped. A is then not among the buttons, so none of them is the
    // default.
    QTest::newRow("more than three") << "YNCA" << "A" << "YNC" << QStringList{"Oui", "Non", "Annuler"} << 0;
}

void TestFUDial::buttonSlotsAndCaptions()
{
    QFETCH(QString, mtype);
    QFETCH(QString, deftype);
    QFETCH(QString, places);
    QFETCH(QStringList, captions);
    QFETCH(int, defaultSlot);

    TFUDial *d = makeDial("Question ?", mtype, deftype, "C");
    d->Show();
    QCOMPARE(d->ButtonTypes(), places);
    const TButton *buttons[3] = {d->Button1, d->Button2, d->Button3};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(buttons[i]->isVisible(), places[i] != ' ');
        // The caption of a hidden slot is not checked; the empty strings in the data only keep the
        // indexes aligned.
        if (places[i] != ' ')
            QCOMPARE(buttons[i]->Text(), captions[i]);
        // Slots count from 1 in the data, so 0 matches none of them. The default button has to be
        // marked twice, for the keyboard and in bold for the eye.
        QCOMPARE(buttons[i]->IsDefault(), i + 1 == defaultSlot);
        QCOMPARE(buttons[i]->font().bold(), i + 1 == defaultSlot);
    }
    d->Close();
    d->Free();
}

void TestFUDial::titlesAndIcons_data()
{
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("image");

    QTest::newRow("W") << "W" << "Avertissement" << "imgW";
    QTest::newRow("E") << "E" << "Erreur" << "imgE";
    QTest::newRow("I") << "I" << "Information" << "imgI";
    QTest::newRow("C") << "C" << "Confirmation" << "imgC";
    QTest::newRow("lower case") << "w" << "" << "";
    QTest::newRow("O") << "O" << "" << "";
    // The whole string has to match one letter; "WE" shows neither picture and no title.
    QTest::newRow("two letters") << "WE" << "" << "";
}

void TestFUDial::titlesAndIcons()
{
    QFETCH(QString, icon);
    QFETCH(QString, title);
    QFETCH(QString, image);

    TFUDial *d = makeDial("Message", "O", "O", icon);
    d->Show();
    QCOMPARE(d->Caption(), title);
    for (TImage *img : {d->imgW, d->imgE, d->imgI, d->imgC}) {
        // The four pictures share one rectangle, so at most one may show. An empty image name
        // matches none of them, which covers the rows with an unknown icon.
        QCOMPARE(img->isVisible(), img->objectName() == image);
        QCOMPARE(img->geometry(), QRect(8, 12, 50, 50));
        QCOMPARE(img->Bitmap().size(), QSize(50, 50));   // the picture is compiled in
    }
    d->Close();
    d->Free();
}

void TestFUDial::results_data()
{
    QTest::addColumn<QString>("mtype");
    QTest::addColumn<QString>("deftype");
    QTest::addColumn<QString>("action");   // "1".."3": that slot; "close": the close box
    QTest::addColumn<QString>("expected");

    QTest::newRow("Non pressed") << "YN" << "Y" << "3" << "N";
    QTest::newRow("Oui pressed") << "YN" << "N" << "2" << "Y";
    QTest::newRow("first of three") << "YNC" << "N" << "1" << "Y";
    QTest::newRow("OK pressed") << "" << "" << "3" << "O";
    // Closing the window answers with the default when that letter is on a button, otherwise with
    // a single space. With "OA" and default X the answer is therefore " ", not "X".
    QTest::newRow("close box, default Y") << "YN" << "Y" << "close" << "Y";
    QTest::newRow("close box, default N") << "YN" << "N" << "close" << "N";
    QTest::newRow("close box, no default") << "" << "" << "close" << " ";
    QTest::newRow("close box, unknown default") << "OA" << "X" << "close" << " ";
    QTest::newRow("Return presses the default") << "OA" << "A" << "return" << "A";
    // The focus starts on the default, so Space answers with it as well.
    QTest::newRow("Space presses the default") << "YN" << "N" << "space" << "N";
}

void TestFUDial::results()
{
    QFETCH(QString, mtype);
    QFETCH(QString, deftype);
    QFETCH(QString, action);
    QFETCH(QString, expected);

    // Has to come before ShowDialBox() below, which returns only once this action has closed the
    // dialog.
    whenAsked([action](TFUDial *d) {
        if (action == "close")
            d->close();
        else if (action == "return")
            QTest::keyClick(d, Qt::Key_Return);
        else if (action == "space")
            QTest::keyClick(d->focusWidget(), Qt::Key_Space);
        else
            QTest::mouseClick(action == "1" ? d->Button1 : action == "2" ? d->Button2 : d->Button3,
                              Qt::LeftButton);
    });
    QCOMPARE(ShowDialBox(request("Confirmez-vous ?", mtype, deftype, "C")), expected);
    QVERIFY(!shownDial());
}

void TestFUDial::countdownCaptions_data()
{
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("title");
    QTest::newRow("warning") << "W" << "Avertissement";
    QTest::newRow("no icon") << "x" << "";
}

void TestFUDial::countdownCaptions()
{
    QFETCH(QString, icon);
    QFETCH(QString, title);

    // The ticks are stepped by hand: what matters is what each one shows.
    TFUDial *d = makeDial("Une instance de l'installateur est déjà active.", "T", "T", icon, 3);
    d->Show();
    QVERIFY(d->tmrWait->Enabled());
    QCOMPARE(d->tmrWait->Interval(), 100);
    QCOMPARE(d->Caption(), title);
    QStringList captions;
    for (int tick = 0; tick < 3; ++tick) {
        // Fire() runs the tick at once. The first one comes 100 ms after showing and puts "3 s" in
        // the title; from then on the interval is one second. Three ticks show 3, 2 and 1, and the
        // fourth closes.
        d->tmrWait->Fire();
        captions << d->Caption();
        // What a screen reader reads as the window's name.
        QCOMPARE(QAccessible::queryAccessibleInterface(d)->text(QAccessible::Name), d->Caption());
        QVERIFY(d->isVisible());
        QVERIFY(d->tmrWait->Enabled());
        QCOMPARE(d->tmrWait->Interval(), 1000);
    }
    // Without an icon the title is empty, so the caption is just the suffix, " - 3 s" with its
    // leading space.
    QCOMPARE(captions, (QStringList{title + " - 3 s", title + " - 2 s", title + " - 1 s"}));
    d->tmrWait->Fire();   // nothing left: the dialog closes with the default
    QVERIFY(!d->isVisible());
    QVERIFY(!d->tmrWait->Enabled());
    QCOMPARE(d->RetCode, QString("T"));
    d->Free();
}

void TestFUDial::screenReaderReadsTheMessage()
{
    TFUDial *d = makeDial("Confirmez-vous l'abandon de l'installation ?", "YN", "N", "W");
    d->Show();
    QAccessibleInterface *alert = QAccessible::queryAccessibleInterface(d);
    QCOMPARE(alert->role(), QAccessible::AlertMessage);
    QCOMPARE(alert->text(QAccessible::Name), QString("Avertissement"));
    QCOMPARE(QAccessible::queryAccessibleInterface(d->lbMess)->text(QAccessible::Name),
             QString("Confirmez-vous l'abandon de l'installation ?"));
    // The picture carries the same words as the title, so the kind of message is not conveyed by
    // sight alone.
    QAccessibleInterface *icon = QAccessible::queryAccessibleInterface(d->imgW);
    QCOMPARE(icon->role(), QAccessible::Graphic);
    QCOMPARE(icon->text(QAccessible::Name), QString("Avertissement"));
    QCOMPARE(d->focusWidget(), d->Button3);   // "Non", the default
    d->Close();
    d->Free();
}

void TestFUDial::countdownEndsTheQuestionByItself()
{
    // No action is queued: the real timer has to end the question, after about 100 ms plus one
    // second. The default N is the answer, and a question without a default gives a space.
    QCOMPARE(ShowDialBox(request("Fermeture automatique.", "YN", "N", "W", 1)), QString("N"));
    QCOMPARE(ShowDialBox(request("Sans défaut.", "YN", "", "W", 1)), QString(" "));
}

void TestFUDial::emptyMessageClosesAtOnce()
{
    // Nothing is queued to close a dialog, so the call has to return by itself. The answer is a
    // space even though Y is a default, unlike the close box.
    QCOMPARE(ShowDialBox(request("", "YN", "Y", "E")), QString(" "));
}

void TestFUDial::gatewayShowsTheDialog()
{
    Sandbox box;
    InstallUiHooks();
    whenAsked([](TFUDial *d) {
        QCOMPARE(d->lbMess->Text(), QString("Impossible d'écrire.\r\nRéessayer ?"));
        QCOMPARE(d->Caption(), QString("Erreur"));
        // Button3 is "Non" while the default is Y, so the answer "N" can only come from the click.
        QTest::mouseClick(d->Button3, Qt::LeftButton);
    });
    QCOMPARE(ShowDial("Impossible d'écrire.\r\nRéessayer ?", "YN", "Y", "E", 0, "CC"), QString("N"));
    QCOMPARE(DialGateway::history().size(), 1);
    // Rules still answer before any window shows.
    DialGateway::addRule("Confirmez", "Y");
    // The rule's text is just the start of this message, which is enough to match. No click is
    // queued, so a window opening here would leave the test waiting.
    QCOMPARE(ShowDial("Confirmez-vous l'abandon ?", "YN", "N", "W", 0, "CC"), QString("Y"));
}

void TestFUDial::nobodyToAskGivesUp()
{
    // Once the application is ending, a retry question must not loop.
    Application().Terminate();
    // The default Y would mean trying again, so N is given in its place. The next question offers
    // only O and gets that.
    QCOMPARE(ShowDialBox(request("Réessayer ?", "YN", "Y", "E")), QString("N"));
    QCOMPARE(ShowDialBox(request("Terminé.", "O", "O", "I")), QString("O"));
    QVERIFY(!shownDial());
}

// Creates the QApplication that widgets need before running the slots.
QTEST_MAIN(TestFUDial)
#include "TestFUDial.moc"
