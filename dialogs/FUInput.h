#pragma once
// TFUInput: the modal dialog that asks for one value (free text, integer,
// decimal number or date) with an optional check box and, for dates, a
// month calendar. A value that fails its check on "OK" is silently put back
// and the dialog stays open.

#include "dialogs/utlDialogs.h"
#include "forms/Calendar.h"
#include "forms/Controls.h"

class TFUInput : public TForm {
    Q_OBJECT
public:
    TFUInput();

    TLabel *lbInput;
    TEdit *edInput;
    TButton *btnRAZ;
    TCheckBox *cbInput;
    TCalendar *Calendar;
    TButton *btnOK;
    TButton *btnAnnul;

    // Called when the dialog closes, if set.
    TProcedure ReturnProc;
    // "D" date, "d" date or nothing, "I" integer, "i" positive integer,
    // "N" decimal number, "n" positive decimal number; any other: free text.
    QChar DType;
    bool Annul = false;
    bool Checked = false;
    bool OK = false;
    QString Lib;
    QString Input;
    // Caption of the check box; empty: no check box.
    QString Check;
    // Bounds compared in the mode DType; empty: no bound.
    QString Min;
    QString Max;
    // Put back after a refused value (Input when empty); for dates also the
    // day the calendar shows when Input is empty.
    QString DefStr;
    // Whole-text pattern the value must match; empty: none.
    QString RegExp;

    void FormCreate(QObject *Sender) override;
    void FormShow(QObject *Sender) override;
    void FormClose(QObject *Sender, TCloseAction &Action) override;
    void btnOKClick(QObject *Sender);
    void btnAnnulClick(QObject *Sender);
    void btnRAZClick(QObject *Sender);
    void edInputClick(QObject *Sender);
    void edInputValidate(QObject *Sender, QString &Text);
    void CalendarDateSelected(QObject *Sender);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool IsDateType() const;
    // The checks of "OK" on `v`, which a valid date leaves as "DD/MM/YY".
    bool ValueAccepted(QString &v) const;

    QString svcell;
};

// Shows a real TFUInput for the request; "O" with the request's Input and
// Checked updated, or "C". Without a widget application nobody can be asked:
// "C".
QString ShowInputBox(InputRequest &request);
