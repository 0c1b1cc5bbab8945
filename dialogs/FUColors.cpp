/*
 * Runs a modal colour chooser around one working colour, currcolor. Base boxes and typed red,
 * green or blue values reach it through SetCurrent, which refreshes the swatch and the six edit
 * boxes; the hue bar, the square and typed hue, saturation or lightness values come back through
 * ColorQuadChange. svcell keeps the text a byte box held on entry, so that CommitChannel can
 * restore it. FormCreate has to link bar, square and swatch before they are used, and the caller
 * sets Color before FormShow reads it. Only the OK handler writes Color back.
 */
#include "dialogs/FUColors.h"

#include "dialogs/utlColors.h"
#include "util/utlStrings.h"

#include <QEvent>
#include <QLocale>

// FormCreate copies entry [r][c] to the box at the same row and column. The top byte is alpha, FF
// throughout, followed by red, green and blue.
const TAlphaColor TFUColors::BaseColors[6][8] = {
    {0xFFFF8080, 0xFFFFFF80, 0xFF80FF80, 0xFF00FF80, 0xFF80FFFF, 0xFF0080FF, 0xFFFF80C0, 0xFFFF80FF},
    {0xFFFF0000, 0xFFFFFF00, 0xFF80FF00, 0xFF00FF40, 0xFF00FFFF, 0xFF0080C0, 0xFF8080C0, 0xFFFF00FF},
    {0xFF804040, 0xFFFF8040, 0xFF00FF00, 0xFF008080, 0xFF004080, 0xFF8080FF, 0xFF800040, 0xFFFF0080},
    {0xFF800000, 0xFFFF8000, 0xFF008000, 0xFF008040, 0xFF0000FF, 0xFF0000A0, 0xFF800080, 0xFF8000FF},
    {0xFF400000, 0xFF804000, 0xFF004000, 0xFF004040, 0xFF000080, 0xFF000040, 0xFF400040, 0xFF400080},
    {0xFF000000, 0xFF808000, 0xFF808040, 0xFF808080, 0xFF408080, 0xFFC0C0C0, 0xFF400040, 0xFFFFFFFF},
};

namespace {

// "%.6f" with the decimal separator of the user's number settings.
QString SixDecimals(float v)
{
    QString s = FormatNum(QStringLiteral("%.6f"), v);
    s.replace(QLatin1Char('.'), QLocale().decimalPoint());
    return s;
}

// A whole number from 0 to 255, as a red, green or blue box must hold.
bool IsByteText(const QString &text)
{
    bool ok = false;
    // An empty text, or a number too large for int, leaves ok false and v at 0, so the range test
    // alone would accept it as a zero byte.
    const int v = text.toInt(&ok);
    return IsIntStr(text, false) && ok && v >= 0 && v <= 255;
}

// Channel 0 shifts by 16 for red, 1 by 8 for green, 2 by 0 for blue. For 0xFF0080C0, channel 1
// gives 0x80, that is 128.
int Channel(TAlphaColor c, int channel)
{
    return int((c >> (16 - 8 * channel)) & 0xFF);
}

TLabel *RightLabel(QWidget *parent, const QString &name, const QRect &bounds, const QString &text)
{
    auto *label = new TLabel(parent, name, bounds, text);
    label->SetHAlign(Qt::AlignRight);
    return label;
}

} // namespace

TFUColors::TFUColors()
{
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    SetCaption(QStringLiteral("Couleurs"));
    SetClientSize(484, 280);

    lbBaseCols = new TLabel(this, QStringLiteral("lbBaseCols"), QRect(16, 6, 200, 18),
                            QStringLiteral("Couleurs de base :"));
    lbBaseCols->SetHAlign(Qt::AlignLeft);
    // The grey backdrop has to be made before the 48 boxes: later siblings stack above earlier
    // ones, so a backdrop made last would cover them.
    cbBaseCol = new TColorBox(this, QStringLiteral("cbBaseCol"), QRect(10, 26, 260, 160), 0xFFD3D3D3);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 8; ++c) {
            // Names count from 1 and indexes from 0: r = 5, c = 7 is cbBaseCol68 at x 240, y 162.
            cbBaseCols[r][c] = new TColorBox(
                this, QStringLiteral("cbBaseCol%1%2").arg(r + 1).arg(c + 1),
                QRect(16 + 32 * c, 32 + 26 * r, 23, 18));
            cbBaseCols[r][c]->OnClick = Method(this, &TFUColors::cbBaseColClick);
        }

    lbPerCol = new TLabel(this, QStringLiteral("lbPerCol"), QRect(292, 6, 180, 18),
                          QStringLiteral("Couleur personnalisée :"));
    lbPerCol->SetHAlign(Qt::AlignLeft);
    ColorQuad = new TColorQuad(this, QStringLiteral("ColorQuad"), QRect(292, 28, 161, 156));
    ColorQuad->SetSat(0.7080745f);
    ColorQuad->SetLum(0.5686275f);
    ColorPicker = new TColorPicker(this, QStringLiteral("ColorPicker"), QRect(460, 28, 9, 156));

    pnCurrCol = new TRectangle(this, QStringLiteral("pnCurrCol"), QRect(23, 207, 83, 35));
    pnCurrCol->SetStroke(QColor(Qt::gray), 1);
    // Inset by 1 on each side (83 - 2 = 81, 35 - 2 = 33) so that the panel's one-pixel stroke
    // stays visible around the swatch.
    cbCurrCol = new TColorBox(pnCurrCol, QStringLiteral("cbCurrCol"), QRect(1, 1, 81, 33));
    lbCurrCol = new TLabel(this, QStringLiteral("lbCurrCol"), QRect(8, 248, 113, 18),
                           QStringLiteral("Couleur choisie"));

    lbHue = RightLabel(this, QStringLiteral("lbHue"), QRect(120, 200, 60, 20), QStringLiteral("Teinte :"));
    lbSat = RightLabel(this, QStringLiteral("lbSat"), QRect(120, 224, 60, 20), QStringLiteral("Satur. :"));
    lbLum = RightLabel(this, QStringLiteral("lbLum"), QRect(120, 248, 60, 20), QStringLiteral("Lumin. :"));
    edHue = new TEdit(this, QStringLiteral("edHue"), QRect(184, 200, 65, 20));
    edSat = new TEdit(this, QStringLiteral("edSat"), QRect(184, 224, 65, 20));
    edLum = new TEdit(this, QStringLiteral("edLum"), QRect(184, 248, 65, 20));

    lbRed = RightLabel(this, QStringLiteral("lbRed"), QRect(256, 200, 60, 20), QStringLiteral("Rouge :"));
    lbGreen = RightLabel(this, QStringLiteral("lbGreen"), QRect(256, 224, 60, 20), QStringLiteral("Vert :"));
    lbBlue = RightLabel(this, QStringLiteral("lbBlue"), QRect(256, 248, 60, 20), QStringLiteral("Bleu :"));
    edRed = new TEdit(this, QStringLiteral("edRed"), QRect(320, 200, 36, 20));
    edGreen = new TEdit(this, QStringLiteral("edGreen"), QRect(320, 224, 36, 20));
    edBlue = new TEdit(this, QStringLiteral("edBlue"), QRect(320, 248, 36, 20));

    btnOK = new TButton(this, QStringLiteral("btnOK"), QRect(396, 204, 73, 22), QStringLiteral("OK"));
    btnAnnul = new TButton(this, QStringLiteral("btnAnnul"), QRect(396, 240, 73, 22),
                           QStringLiteral("Annuler"));
    btnAnnul->SetCancel(true);
    lbHue->SetFocusControl(edHue);
    lbSat->SetFocusControl(edSat);
    lbLum->SetFocusControl(edLum);
    lbRed->SetFocusControl(edRed);
    lbGreen->SetFocusControl(edGreen);
    lbBlue->SetFocusControl(edBlue);
    SetAccessibleRole(QAccessible::Dialog);

    // Handlers are attached once all controls exist. ColorQuadChange writes to the edit boxes,
    // whose pointers are not yet set when the square gets its starting saturation and lightness
    // above.
    ColorQuad->OnChange = Method(this, &TFUColors::ColorQuadChange);
    edRed->OnClick = Method(this, &TFUColors::edRedClick);
    edGreen->OnClick = Method(this, &TFUColors::edGreenClick);
    edBlue->OnClick = Method(this, &TFUColors::edBlueClick);
    edRed->OnValidate = Method(this, &TFUColors::edRedValidate);
    edGreen->OnValidate = Method(this, &TFUColors::edGreenValidate);
    edBlue->OnValidate = Method(this, &TFUColors::edBlueValidate);
    edHue->OnValidate = Method(this, &TFUColors::edHueValidate);
    edSat->OnValidate = Method(this, &TFUColors::edSatValidate);
    edLum->OnValidate = Method(this, &TFUColors::edLumValidate);
    btnOK->OnClick = Method(this, &TFUColors::btnOKClick);
    btnAnnul->OnClick = Method(this, &TFUColors::btnAnnulClick);
    // Only these three boxes fall back on svcell, so only they need their text saved on focus.
    for (TEdit *ed : {edRed, edGreen, edBlue})
        ed->installEventFilter(this);
}

void TFUColors::FormCreate(QObject *)
{
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 8; ++c)
            cbBaseCols[r][c]->SetColor(BaseColors[r][c]);
    // ColorQuadChange reads the new colour from cbCurrCol, so the square must own that swatch
    // before the user can move anything.
    ColorQuad->SetColorBox(cbCurrCol);
    ColorPicker->SetColorQuad(ColorQuad);
}

void TFUColors::FormShow(QObject *)
{
    // Color is read here and not earlier, so the caller may set it at any time before showing the
    // form. Change starts false, so closing by any way but OK reports no choice.
    SetCurrent(Color);
    Change = false;
}

void TFUColors::ShowHSL(float h, float s, float l)
{
    edHue->SetText(SixDecimals(h));
    edSat->SetText(SixDecimals(s));
    edLum->SetText(SixDecimals(l));
}

void TFUColors::ShowRGB(TAlphaColor c)
{
    int r, g, b;
    SplitColor(c, r, g, b);
    edRed->SetText(QString::number(r));
    edGreen->SetText(QString::number(g));
    edBlue->SetText(QString::number(b));
}

// Derives hue, saturation and lightness from the colour itself, so all displays agree after a base
// box click or a typed byte.
void TFUColors::SetCurrent(TAlphaColor c)
{
    currcolor = c;
    cbCurrCol->SetColor(c);
    float h, s, l;
    ColorToHSL(c, h, s, l);
    ShowHSL(h, s, l);
    ShowRGB(c);
}

void TFUColors::cbBaseColClick(QObject *Sender)
{
    if (auto *box = qobject_cast<TColorBox *>(Sender))
        SetCurrent(box->Color());
}

void TFUColors::ColorQuadChange(QObject *)
{
    // Hue, saturation and lightness come straight from the square instead of being recomputed from
    // the colour: bytes are rounded, and a grey or black has no hue to recover.
    ShowHSL(ColorQuad->Hue(), ColorQuad->Sat(), ColorQuad->Lum());
    currcolor = cbCurrCol->Color();
    ShowRGB(currcolor);
}

void TFUColors::edRedClick(QObject *)
{
    svcell = edRed->Text();
}

void TFUColors::edGreenClick(QObject *)
{
    svcell = edGreen->Text();
}

void TFUColors::edBlueClick(QObject *)
{
    svcell = edBlue->Text();
}

void TFUColors::CommitChannel(int channel, QString &Text)
{
    // A text that is no byte goes back to what the box held when the user
    // entered it (or, failing that, to the current colour's byte).
    if (!IsByteText(Text))
        Text = IsByteText(svcell) ? svcell : QString::number(Channel(currcolor, channel));
    // The edited channel is taken from Text, the value being validated, and the other two from
    // their boxes. With 255, 300 and 0 in the boxes, green being edited and svcell at 128, Text
    // becomes 128 and the colour is made from 255, 128, 0.
    TEdit *boxes[3] = {edRed, edGreen, edBlue};
    int v[3];
    for (int k = 0; k < 3; ++k)
        v[k] = StrToInteger(k == channel ? Text : boxes[k]->Text());
    SetCurrent(MakeColor(v[0], v[1], v[2]));
    // SetCurrent has just rewritten the boxes, so Text must take the box's new content or the
    // validated text could differ from what is shown.
    Text = boxes[channel]->Text();
}

void TFUColors::edRedValidate(QObject *, QString &Text)
{
    CommitChannel(0, Text);
}

void TFUColors::edGreenValidate(QObject *, QString &Text)
{
    CommitChannel(1, Text);
}

void TFUColors::edBlueValidate(QObject *, QString &Text)
{
    CommitChannel(2, Text);
}

void TFUColors::edHueValidate(QObject *, QString &Text)
{
    // Through the hue bar, which follows and hands the hue to the square.
    ColorPicker->SetHue(StrToNum(Text));
    // The edit box is read back because ColorQuadChange rewrites it with six decimals when the
    // square reports the new hue.
    Text = edHue->Text();
}

void TFUColors::edSatValidate(QObject *, QString &Text)
{
    ColorQuad->SetSat(StrToNum(Text));
    Text = edSat->Text();
}

void TFUColors::edLumValidate(QObject *, QString &Text)
{
    ColorQuad->SetLum(StrToNum(Text));
    Text = edLum->Text();
}

void TFUColors::btnOKClick(QObject *)
{
    // The working colour reaches the caller only here; Cancel leaves Color as the caller set it.
    Color = currcolor;
    Change = true;
    SetModalResult(mrOk);
    // Close is called only while the form is still showing, after the modal result has been set.
    if (isVisible())
        Close();
}

void TFUColors::btnAnnulClick(QObject *)
{
    Change = false;
    SetModalResult(mrCancel);
    if (isVisible())
        Close();
}

bool TFUColors::eventFilter(QObject *watched, QEvent *event)
{
    // Entering a colour box with the keyboard saves its content as a click
    // does, so that a refused value comes back to this box's own text.
    if (event->type() == QEvent::FocusIn) {
        if (auto *ed = qobject_cast<TEdit *>(watched))
            svcell = ed->Text();
    }
    // The focus event is only observed: passing it on lets the edit box take the focus as usual.
    return TForm::eventFilter(watched, event);
}
