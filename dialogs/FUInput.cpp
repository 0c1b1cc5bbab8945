#include "dialogs/FUInput.h"

#include "util/utlSDates.h"
#include "util/utlStrings.h"

#include <QApplication>
#include <QDate>
#include <QEvent>

#include <cstdio>

namespace {

// Design places, from which each showing lays the dialog out again.
const QRect LabelBounds(16, 12, 240, 36);
const QRect EditBounds(16, 56, 190, 22);
const QRect ClearBounds(214, 56, 57, 22);
const QRect CheckBounds(16, 88, 240, 36);
const QRect CalendarBounds(288, 8, 203, 156);
const QRect OKBounds(160, 136, 80, 22);
const QRect CancelBounds(40, 136, 80, 22);
const QSize ClientSize(508, 180);

QDate DateOf(const QString &s)
{
    int day = 0, month = 0, year = 0;
    DecodeDateStr(s, day, month, year);
    return QDate(year, month, day);
}

} // namespace

TFUInput::TFUInput()
{
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowStaysOnTopHint);
    SetClientSize(ClientSize.width(), ClientSize.height());

    lbInput = new TLabel(this, QStringLiteral("lbInput"), LabelBounds);
    lbInput->setFont(TextFont(12.01, true));
    lbInput->SetHAlign(Qt::AlignLeft);
    lbInput->SetVAlign(Qt::AlignTop);
    lbInput->SetWordWrap(true);

    edInput = new TEdit(this, QStringLiteral("edInput"), EditBounds);
    edInput->setFont(TextFont(12.01));
    btnRAZ = new TButton(this, QStringLiteral("btnRAZ"), ClearBounds, QStringLiteral("Effacer"));
    cbInput = new TCheckBox(this, QStringLiteral("cbInput"), CheckBounds);
    cbInput->SetWordWrap(true);
    Calendar = new TCalendar(this, QStringLiteral("Calendar"), CalendarBounds);
    btnOK = new TButton(this, QStringLiteral("btnOK"), OKBounds, QStringLiteral("OK"));
    btnOK->SetDefault(true);
    btnAnnul = new TButton(this, QStringLiteral("btnAnnul"), CancelBounds, QStringLiteral("Annuler"));
    btnAnnul->SetCancel(true);
    lbInput->SetFocusControl(edInput);
    SetAccessibleRole(QAccessible::Dialog);

    btnOK->OnClick = Method(this, &TFUInput::btnOKClick);
    btnAnnul->OnClick = Method(this, &TFUInput::btnAnnulClick);
    btnRAZ->OnClick = Method(this, &TFUInput::btnRAZClick);
    edInput->OnClick = Method(this, &TFUInput::edInputClick);
    edInput->OnValidate = Method(this, &TFUInput::edInputValidate);
    Calendar->OnDateSelected = Method(this, &TFUInput::CalendarDateSelected);
    edInput->installEventFilter(this);
}

void TFUInput::FormCreate(QObject *)
{
    ReturnProc = nullptr;
}

bool TFUInput::IsDateType() const
{
    return DType == QLatin1Char('D') || DType == QLatin1Char('d');
}

void TFUInput::FormShow(QObject *)
{
    // Laid out from the design places, so that a second showing does not
    // move anything twice.
    SetClientSize(ClientSize.width(), ClientSize.height());
    lbInput->setGeometry(LabelBounds);
    edInput->setGeometry(EditBounds);
    btnRAZ->setGeometry(ClearBounds);
    cbInput->setGeometry(CheckBounds);
    btnOK->setGeometry(OKBounds);
    btnAnnul->setGeometry(CancelBounds);

    edInput->setEnabled(true);
    lbInput->SetText(Lib);
    edInput->SetText(Input);
    svcell = Input;
    // The box keeps the state it was given even when it is not shown, so
    // that "OK" hands Checked back unchanged.
    cbInput->SetChecked(Checked);

    if (!Check.isEmpty()) {
        cbInput->setText(Check);
        cbInput->show();
    } else {
        cbInput->hide();
        lbInput->move(lbInput->x(), lbInput->y() + 8);
        edInput->move(edInput->x(), edInput->y() + 12);
        btnRAZ->move(btnRAZ->x(), btnRAZ->y() + 12);
        btnAnnul->move(btnAnnul->x(), btnAnnul->y() - 8);
        btnOK->move(btnOK->x(), btnAnnul->y());
    }

    btnAnnul->setVisible(Annul);
    if (!Annul)
        btnOK->move((OKBounds.x() + CancelBounds.x()) / 2, btnOK->y());

    if (IsDateType()) {
        if (DefStr.isEmpty())
            DefStr = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
        Calendar->SetDate(DateOf(Input.isEmpty() ? DefStr : Input));
    }

    if (DType == QLatin1Char('d')) {
        btnRAZ->show();
    } else {
        edInput->resize(edInput->width() + 60, edInput->height());
        btnRAZ->hide();
        // Without a date the calendar is left outside the window.
        if (DType != QLatin1Char('D'))
            SetClientSize(CalendarBounds.x(), ClientSize.height());
    }

    // The dialog belongs to no window: the middle of the screen, at its
    // final size.
    const QSize screen = MainScreenSize();
    SetBounds((screen.width() - ClientWidth()) / 2, (screen.height() - ClientHeight()) / 2);
    edInput->setFocus();
}

void TFUInput::FormClose(QObject *, TCloseAction &)
{
    if (ReturnProc)
        ReturnProc();
}

bool TFUInput::ValueAccepted(QString &v) const
{
    switch (DType.unicode()) {
    case u'D':
    case u'd':
        if (DType == QLatin1Char('d') && v.isEmpty())
            break;
        if (!IsDate(v))
            return false;
        v = DateToDDMMYY(v);
        break;
    case u'I':
    case u'i':
        if (!IsIntStr(v, DType == QLatin1Char('i')))
            return false;
        break;
    case u'N':
    case u'n':
        if (!IsNumStr(v, DType == QLatin1Char('n')))
            return false;
        break;
    default:
        break;
    }
    const QString mode(DType);
    if (!RegExp.isEmpty() && !IsMatchStr(v, RegExp))
        return false;
    if (!Min.isEmpty() && CompareValues(v, Min, mode) < 0)
        return false;
    if (!Max.isEmpty() && CompareValues(v, Max, mode) > 0)
        return false;
    return true;
}

void TFUInput::btnOKClick(QObject *)
{
    QString v = edInput->Text();
    OK = ValueAccepted(v);
    if (!OK) {
        edInput->SetText(DefStr.isEmpty() ? Input : DefStr);
        return;
    }
    Input = v;
    Checked = cbInput->IsChecked();
    SetModalResult(mrOk);
    if (isVisible())
        Close();
}

void TFUInput::btnAnnulClick(QObject *)
{
    OK = false;
    SetModalResult(mrCancel);
    if (isVisible())
        Close();
}

void TFUInput::btnRAZClick(QObject *)
{
    edInput->SetText(QString());
}

void TFUInput::edInputClick(QObject *)
{
    svcell = edInput->Text();
}

void TFUInput::edInputValidate(QObject *, QString &Text)
{
    if (!IsDateType() || IsDate(Text))
        return;
    if (DType == QLatin1Char('d') && Text.isEmpty())
        return;
    Text = svcell;
}

void TFUInput::CalendarDateSelected(QObject *)
{
    edInput->SetText(Calendar->Date().toString(QStringLiteral("dd/MM/yyyy")));
}

bool TFUInput::eventFilter(QObject *watched, QEvent *event)
{
    // Reaching the box with the keyboard saves its content as a click does:
    // a refused date then comes back to what the box held, not to what
    // another visit left.
    if (watched == edInput && event->type() == QEvent::FocusIn)
        svcell = edInput->Text();
    return TForm::eventFilter(watched, event);
}

QString ShowInputBox(InputRequest &request)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) || Application().Terminated()) {
        std::fprintf(stderr, "%s\n", request.Lib.toUtf8().constData());
        return QStringLiteral("C");
    }
    TFUInput *dial = NewForm<TFUInput>();
    dial->Lib = request.Lib;
    dial->Input = request.Input;
    dial->DType = request.DType;
    dial->Check = request.Check;
    dial->Checked = request.Checked;
    dial->DefStr = request.DefStr;
    dial->Annul = request.Annul;
    dial->Min.clear();
    dial->Max.clear();
    dial->RegExp.clear();
    dial->ShowModal();
    const bool ok = dial->OK;
    request.Input = dial->Input;
    request.Checked = dial->Checked;
    dial->Free();
    return ok ? QStringLiteral("O") : QStringLiteral("C");
}
