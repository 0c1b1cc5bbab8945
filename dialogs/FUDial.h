#pragma once
// TFUDial: the modal message dialog behind ShowDial. It sizes itself to the
// message, puts one to three buttons with fixed French captions at equal
// spacing, shows one of four icons with its title, and may close itself
// after a countdown shown in its title bar.

#include "dialogs/utlDialogs.h"
#include "forms/Controls.h"

#include <QPoint>
#include <QSize>

// The sizes of the dialog that its layout starts from (the design values
// by default).
struct DialGeometry {
    int dwdth = 88;           // dialog width minus message width
    int hght = 148;           // dialog height
    double labelHeight = 64;  // message label height
    double buttonWidth = 92;
    double stripTop = 88;     // y of the button strip
    double iconTop = 4;       // y of the icon area
};

// Where everything goes for a message measured textWidth × textHeight
// with nbButtons buttons.
struct DialLayout {
    int labelWidth = 0;
    int labelHeight = 0;
    int diff = 0;             // growth of the message label's height
    int width = 0;            // dialog client size
    int height = 0;
    double stripTop = 0;
    double iconTop = 0;
    int buttonLeft[3] = {-1, -1, -1};   // x of slots 1 to 3; -1 when unused
};

DialLayout LayOutDial(double textWidth, double textHeight, int nbButtons,
                      const DialGeometry &geometry = DialGeometry());

// The dialog's top-left corner for a position code; letters that place
// nothing keep the coordinate of `current`.
QPoint PlaceDial(const QString &posit, const QSize &screen, const QSize &dialog,
                 const QPoint &current);

// The caption of a button code letter ("" for an unknown letter) and the
// title of an icon code ("" for an unknown code).
QString DialButtonCaption(QChar code);
QString DialTitle(const QString &icon);

class TFUDial : public TForm {
    Q_OBJECT
public:
    TFUDial();

    TLabel *lbMess;
    TRectangle *rctBoutons;
    TButton *Button1;
    TButton *Button2;
    TButton *Button3;
    TRectangle *rctIcone;
    TImage *imgW;
    TImage *imgE;
    TImage *imgI;
    TImage *imgC;
    TRectangle *rctH;
    TRectangle *rctB;
    TRectangle *rctG;
    TRectangle *rctD;
    TTimer *tmrWait;

private:
    int NbButtons = 0;
    int dwdth = 0;
    int hght = 0;
    QString btntypes = QStringLiteral("   ");
    QString titre;

public:
    QString posit;
    QString mess;
    QString mtype;
    QString deftype;
    QString icon;
    QString RetCode;
    int wait = 0;

    void FormCreate(QObject *Sender) override;
    void FormShow(QObject *Sender) override;
    void FormClose(QObject *Sender, TCloseAction &Action) override;
    void Button1Click(QObject *Sender);
    void Button2Click(QObject *Sender);
    void Button3Click(QObject *Sender);
    void tmrWaitTimer(QObject *Sender);

    // The code letters held by button slots 1 to 3 (a blank when unused).
    QString ButtonTypes() const { return btntypes; }

private:
    void ShowIcon(const QString &code);
    void PlaceButtons(int n);
    void SetButtonCaption(int slot, QChar code);
    TButton *Slot(int slot) const;
};

// Shows a real TFUDial for a question and returns the pressed code. Without
// a widget application, or once the application is ending, nobody can be
// asked: the message goes to standard error and the give-up answer returns.
QString ShowDialBox(const DialRequest &request);
