/*
 * Shows a modal message dialog and returns the code letter of the answer. ShowDialBox fills the
 * request fields of a new form, and FormShow then measures the message, lets LayOutDial and
 * PlaceDial compute sizes and position, and assigns letters to the button slots. Slots are filled
 * from the right, and btntypes links each one to its letter. A click stores its letter in RetCode
 * before closing; any other closing, the countdown's included, leaves RetCode blank and FormClose
 * puts in the default button's letter. FormCreate must record the design sizes before shrinking
 * the form, since the layout grows from them.
 */
#include "dialogs/FUDial.h"

#include "dialogs/FUHooks.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>

// --- layout ---------------------------------------------------------------------------

DialLayout LayOutDial(double textWidth, double textHeight, int nbButtons, const DialGeometry &g)
{
    DialLayout out;
    // Keeps n at 1 or more, so a count of 0 is laid out as one button, and at 3 or less, so
    // buttonLeft is never overrun.
    const int n = std::clamp(nbButtons, 1, 3);

    // The wrapped extent, with 400 as the widest line.
    const int a = RoundEven(textWidth);
    // r estimates how many lines of 400 the text fills. A text 1200 wide and 20 high gives r = 3
    // and h = 3 * 20 + 20 = 80.
    double r = 1;
    int c = a;
    if (a > 400) {
        r = a / 400.0;
        c = 400;
    }

    const int l = RoundEven(g.labelHeight);
    int h = RoundEven(r * textHeight) + 20;
    if (h < l)
        h = l;
    // The label never shrinks below its starting height, so diff is 0 or more. With h = 80 and a
    // label of 64, diff is 16: the dialog and the button strip move by 16, the icon by 8 to stay
    // level with the middle of the text.
    out.diff = h - l;
    out.labelHeight = h;

    // The label is at least as wide as the buttons side by side, and at least 200. Three buttons
    // of 92 need 276, which with dwdth = 88 makes a dialog 364 wide and leaves room for the gaps.
    double labelWidth = std::max<double>(c, n * g.buttonWidth);
    if (labelWidth <= 200)
        labelWidth = 200;
    out.labelWidth = RoundEven(labelWidth);
    out.width = RoundEven(g.dwdth + labelWidth);
    out.height = g.hght + out.diff;
    out.stripTop = g.stripTop + out.diff;
    out.iconTop = g.iconTop + out.diff / 2.0;

    // The buttons spread over the width with equal gaps, right-aligned in
    // the slots: one button is slot 3, two are slots 2 and 3.
    const int f = RoundEven(g.buttonWidth);
    // n buttons leave n + 1 gaps, both edges counted. Width 488 with two buttons of 92 gives (488
    // - 184) / 3, rounded to 101, so slot 2 starts at 101 and slot 3 at 294.
    const int gap = RoundEven((out.width - n * f) / double(n + 1));
    for (int k = 0; k < n; ++k)
        out.buttonLeft[3 - n + k] = (k + 1) * gap + k * f;
    return out;
}

QPoint PlaceDial(const QString &posit, const QSize &screen, const QSize &dialog, const QPoint &current)
{
    QPoint p = current;
    // A missing letter becomes a null QChar, which matches no case, so that coordinate stays as it
    // was.
    const QChar h = posit.size() > 0 ? posit[0] : QChar();
    const QChar v = posit.size() > 1 ? posit[1] : QChar();
    // On a 1920 by 1080 screen, a 488 by 164 dialog goes to x 716, y 458 for "CC" and to x 120, y
    // 135 for "LT".
    if (h == QLatin1Char('C'))
        p.setX(RoundEven((screen.width() - dialog.width()) / 2.0));
    else if (h == QLatin1Char('L'))
        p.setX(RoundEven(screen.width() / 16.0));
    if (v == QLatin1Char('C'))
        p.setY(RoundEven((screen.height() - dialog.height()) / 2.0));
    else if (v == QLatin1Char('T'))
        p.setY(RoundEven(screen.height() / 8.0));
    return p;
}

QString DialButtonCaption(QChar code)
{
    switch (code.unicode()) {
    case 'Y': return QStringLiteral("Oui");
    case 'N': return QStringLiteral("Non");
    case 'O': return QStringLiteral("OK");
    case 'C': return QStringLiteral("Annuler");
    case 'A': return QStringLiteral("Abandonner");
    case 'R': return QStringLiteral("Recommencer");
    case 'I': return QStringLiteral("Ignorer");
    case 'S': return QStringLiteral("Conserver");
    case 'T': return QStringLiteral("Terminer");
    case '1': return QStringLiteral("1");
    case '2': return QStringLiteral("2");
    case '3': return QStringLiteral("3");
    default: return QString();
    }
}

QString DialTitle(const QString &icon)
{
    if (icon == QLatin1String("W"))
        return QStringLiteral("Avertissement");
    if (icon == QLatin1String("E"))
        return QStringLiteral("Erreur");
    if (icon == QLatin1String("I"))
        return QStringLiteral("Information");
    if (icon == QLatin1String("C"))
        return QStringLiteral("Confirmation");
    return QString();
}

// --- the form ------------------------------------------------------------------------

TFUDial::TFUDial()
{
    // The pictures below are loaded from :/setup/ paths, so the resources must be registered
    // first.
    LoadUiResources();
    SetClientSize(336, 148);
    SetStayOnTop(true);
    // Screen readers read an alert's message aloud as soon as it shows.
    SetAccessibleRole(QAccessible::AlertMessage);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xFD, 0xFD, 0xFD));
    setPalette(pal);

    lbMess = new TLabel(this, QStringLiteral("lbMess"), QRect(72, 12, 248, 64));
    SetFontSize(lbMess, 11.5);
    lbMess->SetHAlign(Qt::AlignLeft);
    lbMess->SetWordWrap(true);

    rctBoutons = new TRectangle(this, QStringLiteral("rctBoutons"), QRect(0, 88, 336, 60));
    rctBoutons->SetFill(QColor(0xEA, 0xEA, 0xEA));
    rctBoutons->SetStroke(Qt::transparent, 0);
    Button1 = new TButton(rctBoutons, QStringLiteral("Button1"), QRect(18, 20, 92, 24));
    Button2 = new TButton(rctBoutons, QStringLiteral("Button2"), QRect(122, 20, 92, 24));
    Button3 = new TButton(rctBoutons, QStringLiteral("Button3"), QRect(226, 20, 92, 24));
    for (TButton *b : {Button1, Button2, Button3})
        SetFontSize(b, 12.01);
    Button1->OnClick = Method(this, &TFUDial::Button1Click);
    Button2->OnClick = Method(this, &TFUDial::Button2Click);
    Button3->OnClick = Method(this, &TFUDial::Button3Click);

    rctIcone = new TRectangle(this, QStringLiteral("rctIcone"), QRect(4, 4, 72, 72));
    rctIcone->SetFill(Qt::transparent);
    rctIcone->SetStroke(Qt::transparent, 0);
    const QRect iconBox(8, 12, 50, 50);
    imgW = new TImage(rctIcone, QStringLiteral("imgW"), iconBox, QStringLiteral(":/setup/iconW.png"));
    imgE = new TImage(rctIcone, QStringLiteral("imgE"), iconBox, QStringLiteral(":/setup/iconE.png"));
    imgI = new TImage(rctIcone, QStringLiteral("imgI"), iconBox, QStringLiteral(":/setup/iconI.png"));
    imgC = new TImage(rctIcone, QStringLiteral("imgC"), iconBox, QStringLiteral(":/setup/iconC.png"));
    for (TImage *img : {imgW, imgE, imgI, imgC})
        img->hide();
    // The icon is read as the kind of message it shows.
    imgW->setAccessibleName(DialTitle(QStringLiteral("W")));
    imgE->setAccessibleName(DialTitle(QStringLiteral("E")));
    imgI->setAccessibleName(DialTitle(QStringLiteral("I")));
    imgC->setAccessibleName(DialTitle(QStringLiteral("C")));
    // The frame around the icon, in the dialog's own colour.
    rctH = new TRectangle(rctIcone, QStringLiteral("rctH"), QRect(4, 8, 58, 12));
    // These strips are made after the images and so paint over their rims: of each 50 by 50
    // picture, x 16 to 54 and y 20 to 58 remain in view.
    rctB = new TRectangle(rctIcone, QStringLiteral("rctB"), QRect(4, 58, 58, 12));
    rctG = new TRectangle(rctIcone, QStringLiteral("rctG"), QRect(4, 8, 12, 58));
    rctD = new TRectangle(rctIcone, QStringLiteral("rctD"), QRect(54, 8, 12, 58));
    for (TRectangle *r : {rctH, rctB, rctG, rctD}) {
        r->SetFill(QColor(0xFD, 0xFD, 0xFD));
        r->SetStroke(Qt::transparent, 0);
    }

    tmrWait = new TTimer(this, QStringLiteral("tmrWait"), 100, false);
    tmrWait->OnTimer = Method(this, &TFUDial::tmrWaitTimer);
}

void TFUDial::FormCreate(QObject *)
{
    titre.clear();
    posit = QStringLiteral("CC");
    wait = 0;
    // Taken from the design sizes, 336 - 248 = 88 and 148, so this must run before SetClientSize
    // below shrinks the form.
    dwdth = RoundEven(ClientWidth() - lbMess->width());
    hght = ClientHeight();
    SetBounds(0, 0);
    SetClientSize(50, 20);
    for (TButton *b : {Button1, Button2, Button3})
        b->hide();
}

void TFUDial::FormShow(QObject *)
{
    // A blank marks the question as unanswered; FormClose looks for it to decide whether the
    // default applies.
    RetCode = QStringLiteral(" ");
    if (mess.isEmpty()) {
        // Nothing to say: close on the first tick.
        wait = 0;
        tmrWait->SetInterval(1);
        tmrWait->SetEnabled(true);
        return;
    }

    // Measured before the label is resized, since the layout needs the text's natural extent as
    // well as the label's design height.
    const QSizeF text = MeasureText(lbMess, mess);
    // Without button letters the dialog offers a single OK, so NbButtons is at least 1. A blank
    // deftype keeps deftype[0] valid below.
    if (mtype.isEmpty())
        mtype = QStringLiteral("O");
    if (deftype.isEmpty())
        deftype = QStringLiteral(" ");
    // At most three slots: further letters have no button.
    NbButtons = std::min<int>(mtype.size(), 3);

    DialGeometry g;
    g.dwdth = dwdth;
    g.hght = hght;
    g.labelHeight = lbMess->height();
    g.buttonWidth = Button1->width();
    g.stripTop = rctBoutons->y();
    g.iconTop = rctIcone->y();
    const DialLayout lay = LayOutDial(text.width(), text.height(), NbButtons, g);

    lbMess->resize(lay.labelWidth, lay.labelHeight);
    SetClientSize(lay.width, lay.height);
    rctBoutons->setGeometry(rctBoutons->x(), RoundEven(lay.stripTop), lay.width, rctBoutons->height());
    rctIcone->move(rctIcone->x(), RoundEven(lay.iconTop));
    lbMess->SetText(mess);

    const QPoint at = PlaceDial(posit, MainScreenSize(), QSize(lay.width, lay.height), pos());
    SetBounds(at.x(), at.y());

    titre = DialTitle(icon);
    SetCaption(titre);
    ShowIcon(icon);

    // All slots are blanked first, so those without a button keep a blank as their letter.
    btntypes = QStringLiteral("   ");
    Button1->setVisible(NbButtons >= 3);
    Button2->setVisible(NbButtons >= 2);
    Button3->setVisible(NbButtons >= 1);
    // Needs the final client width, so it must follow SetClientSize.
    PlaceButtons(NbButtons);
    for (int k = 1; k <= NbButtons; ++k) {
        // Aligns the letters to the right: for "YN", Y goes to slot 2 and N to slot 3, and
        // btntypes becomes " YN".
        const int slot = 4 - NbButtons + k - 1;
        btntypes[slot - 1] = mtype[k - 1];
        SetButtonCaption(slot, mtype[k - 1]);
    }

    // The default: the first slot in use whose letter is the default code.
    for (int slot = 1; slot <= 3; ++slot) {
        Slot(slot)->SetDefault(false);
        SetFontBold(Slot(slot), false);
    }
    // Starts at the first slot in use: a blank deftype would otherwise match the blank of a hidden
    // button and make that one the default.
    for (int slot = 4 - NbButtons; slot <= 3; ++slot) {
        if (btntypes[slot - 1] == deftype[0]) {
            Slot(slot)->SetDefault(true);
            SetFontBold(Slot(slot), true);
            // Space, like Return, answers with the default, never with a
            // button the user did not choose.
            Slot(slot)->setFocus(Qt::OtherFocusReason);
            break;
        }
    }

    // A wait of 0 or less starts no countdown, and the dialog stays until it is answered or
    // closed.
    if (wait > 0)
        tmrWait->SetEnabled(true);
}

void TFUDial::FormClose(QObject *, TCloseAction &)
{
    // Stopped first, so that no tick arrives after the dialog has been closed.
    tmrWait->SetEnabled(false);
    bool blank = true;
    for (QChar ch : RetCode)
        if (ch > QLatin1Char(' '))
            blank = false;
    if (!blank)
        return;
    // Reached when no button was clicked. If no button is the default either, the blank goes back
    // to the caller.
    RetCode = QStringLiteral(" ");
    for (int slot = 1; slot <= 3; ++slot) {
        if (Slot(slot)->IsDefault()) {
            RetCode = QString(btntypes[slot - 1]);
            break;
        }
    }
}

void TFUDial::Button1Click(QObject *)
{
    RetCode = QString(btntypes[0]);
    Close();
}

void TFUDial::Button2Click(QObject *)
{
    RetCode = QString(btntypes[1]);
    Close();
}

void TFUDial::Button3Click(QObject *)
{
    RetCode = QString(btntypes[2]);
    Close();
}

void TFUDial::tmrWaitTimer(QObject *)
{
    // Stopped during the tick and started again only if time remains. With wait = 3 the title
    // shows 3 s, 2 s and 1 s on successive ticks, and the fourth tick closes the dialog.
    tmrWait->SetEnabled(false);
    if (wait != 0) {
        SetCaption(titre + QStringLiteral(" - ") + QString::number(wait) + QStringLiteral(" s"));
        --wait;
        tmrWait->SetInterval(1000);
        tmrWait->SetEnabled(true);
    } else {
        Close();
    }
}

void TFUDial::ShowIcon(const QString &code)
{
    imgW->setVisible(code == QLatin1String("W"));
    imgE->setVisible(code == QLatin1String("E"));
    imgI->setVisible(code == QLatin1String("I"));
    imgC->setVisible(code == QLatin1String("C"));
}

void TFUDial::PlaceButtons(int n)
{
    // Equal gaps over the dialog's width, as LayOutDial computes them.
    const int f = RoundEven(Button1->width());
    const int gap = RoundEven((ClientWidth() - n * f) / double(n + 1));
    for (int k = 0; k < n; ++k) {
        // k counts the visible buttons from the left and the slot follows from it: for n = 1, k =
        // 0 gives slot 3. Only x changes; y stays at its place in the strip.
        TButton *b = Slot(3 - n + k + 1);
        b->move((k + 1) * gap + k * f, b->y());
    }
}

void TFUDial::SetButtonCaption(int slot, QChar code)
{
    Slot(slot)->SetText(DialButtonCaption(code));
}

TButton *TFUDial::Slot(int slot) const
{
    return slot == 1 ? Button1 : slot == 2 ? Button2 : Button3;
}

// --- the presenter ------------------------------------------------------------------

QString ShowDialBox(const DialRequest &request)
{
    // Checked before any widget is made, because Qt needs a QApplication for widgets. The cast
    // also yields null for a console application or when there is no instance.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) || Application().Terminated()) {
        QString text = request.mess;
        // Turns line breaks into blanks, so a message broken with CR LF takes one line on standard
        // error.
        text.replace(QLatin1String("\r\n"), QLatin1String(" "));
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        return DialGateway::giveUpAnswer(request);
    }
    TFUDial *dial = NewForm<TFUDial>();
    // The fields must be filled before ShowModal, as FormShow reads them; posit replaces the "CC"
    // set by FormCreate.
    dial->posit = request.posit;
    dial->mess = request.mess;
    dial->mtype = request.mtype;
    dial->deftype = request.deftype;
    dial->icon = request.icon;
    dial->wait = request.wait;
    dial->ShowModal();
    // Copied out before Free, after which the form must no longer be used.
    const QString result = dial->RetCode.isEmpty() ? QStringLiteral(" ") : dial->RetCode;
    dial->Free();
    return result;
}
