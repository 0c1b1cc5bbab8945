#pragma once
// TFUColors: the modal colour chooser, "Couleurs". 48 base colours, a hue bar
// and a saturation/lightness square, and six boxes that show and take the
// colour as red, green and blue (0 to 255) and as hue, saturation and
// lightness (0 to 1). The caller sets Color, shows the form modally and
// takes Color back when Change is true.

#include "forms/ColorControls.h"
#include "forms/Controls.h"
#include "util/defTypes.h"

class TFUColors : public TForm {
    Q_OBJECT
public:
    TFUColors();

    // The base colours, row by row (6 rows of 8).
    static const TAlphaColor BaseColors[6][8];

    TLabel *lbBaseCols;
    TColorBox *cbBaseCol;
    // cbBaseCols[r - 1][c - 1] is the box cbBaseCol<r><c>.
    TColorBox *cbBaseCols[6][8];
    TLabel *lbPerCol;
    TColorQuad *ColorQuad;
    TColorPicker *ColorPicker;
    TRectangle *pnCurrCol;
    TColorBox *cbCurrCol;
    TLabel *lbCurrCol;
    TLabel *lbHue;
    TLabel *lbSat;
    TLabel *lbLum;
    TEdit *edHue;
    TEdit *edSat;
    TEdit *edLum;
    TLabel *lbRed;
    TLabel *lbGreen;
    TLabel *lbBlue;
    TEdit *edRed;
    TEdit *edGreen;
    TEdit *edBlue;
    TButton *btnOK;
    TButton *btnAnnul;

private:
    TAlphaColor currcolor = 0;
    QString svcell;

public:
    // In: the colour to start from; out: the chosen colour.
    TAlphaColor Color = 0;
    // True when the user closed the form with "OK".
    bool Change = false;

    void FormCreate(QObject *Sender) override;
    void FormShow(QObject *Sender) override;
    // Every base box answers here; the box itself says which colour it is.
    void cbBaseColClick(QObject *Sender);
    void ColorQuadChange(QObject *Sender);
    void edRedClick(QObject *Sender);
    void edGreenClick(QObject *Sender);
    void edBlueClick(QObject *Sender);
    void edRedValidate(QObject *Sender, QString &Text);
    void edGreenValidate(QObject *Sender, QString &Text);
    void edBlueValidate(QObject *Sender, QString &Text);
    void edHueValidate(QObject *Sender, QString &Text);
    void edSatValidate(QObject *Sender, QString &Text);
    void edLumValidate(QObject *Sender, QString &Text);
    void btnOKClick(QObject *Sender);
    void btnAnnulClick(QObject *Sender);

    TAlphaColor CurrentColor() const { return currcolor; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void SetCurrent(TAlphaColor c);
    // Commits a red (0), green (1) or blue (2) box.
    void CommitChannel(int channel, QString &Text);
    void ShowHSL(float h, float s, float l);
    void ShowRGB(TAlphaColor c);
};
