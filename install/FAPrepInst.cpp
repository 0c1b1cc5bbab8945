/*
 * Asks for the two folders and opens the component page once both pass their checks. Typed paths
 * come in through the OnValidate handlers and picked ones through the button handlers; both meet
 * in CheckProgDir and CheckProjDir, which end in CheckDir, where the folder is made. btnSuivClick
 * checks both again, records them and calls OpenInstall, which hides this page while the component
 * page is open. When this page is shown again, FormShow looks at CurrPage and closes it, so that
 * control goes back to the opener.
 */
#include "install/FAPrepInst.h"

#include "dialogs/FUHooks.h"
#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "install/FAInstall.h"
#include "install/utlChoices.h"
#include "install/utlInstall.h"
#include "system/sysGlobals.h"

#include <QPainter>
#include <QStyle>

#include <cmath>

namespace {

TLabel *leftLabel(QWidget *page, const QString &name, int x, int y, int width, const QString &text)
{
    auto *label = new TLabel(page, name, QRect(x, y, width, 20), text);
    label->SetHAlign(Qt::AlignLeft);
    return label;
}

// A picker button: a pale open-folder symbol on its white rectangle. Only
// the symbol is pale: the focus frame is drawn plainly, so that someone on
// the keyboard sees where Space will act.
class FolderButton : public TButton {
public:
    using TButton::TButton;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        TButton::paintEvent(event);
        if (!hasFocus())
            return;
        QPainter p(this);
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // A pen 2 wide paints 1 to each side of its line, so the inset of 1 keeps the whole frame
        // inside the button.
        p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
};

QIcon paleFolderIcon(const QStyle *style)
{
    const QPixmap symbol = style->standardIcon(QStyle::SP_DirOpenIcon).pixmap(18, 18);
    // The copy has the symbol's size in device pixels and takes over its ratio. At a ratio of 2, a
    // symbol of 36 pixels is 18 units wide; on a copy left at 1 it would fill only the top left
    // quarter.
    QPixmap pale(symbol.size());
    pale.setDevicePixelRatio(symbol.devicePixelRatio());
    pale.fill(Qt::transparent);
    QPainter p(&pale);
    p.setOpacity(0.4);
    p.drawPixmap(0, 0, symbol);
    return QIcon(pale);
}

TButton *folderButton(QWidget *page, const QString &name, const QRect &bounds, const QString &picker)
{
    auto *button = new FolderButton(page, name, bounds);
    button->setFlat(true);
    button->setIcon(paleFolderIcon(button->style()));
    button->setIconSize(QSize(18, 18));
    // Named after the picker it opens, on hover and to a screen reader.
    button->setToolTip(picker);
    button->setAccessibleName(picker);
    return button;
}

TRectangle *folderBackground(QWidget *page, const QString &name, const QRect &bounds)
{
    auto *rect = new TRectangle(page, name, bounds);
    rect->SetFill(Qt::white);
    rect->SetStroke(QColor(0xA0, 0xA0, 0xA0), 1);
    return rect;
}

// A centred line a little wider than the text area spreads evenly into the
// margins on both sides rather than being cut.
void fitCentred(TLabel *label)
{
    // The width is rounded up, with 2 to spare. If 412 is needed and the label has 401, grow is
    // 11: the left edge moves out by 6 and the right one by 5, so the text stays centred to within
    // half a unit.
    const int need = int(std::ceil(MeasureText(label, label->Text()).width())) + 2;
    if (need <= label->width())
        return;
    const int grow = need - label->width();
    label->setGeometry(label->x() - (grow + 1) / 2, label->y(), need, label->height());
}

void showError(const QString &mess)
{
    ShowDial(mess, QStringLiteral("O"), QStringLiteral("O"), QStringLiteral("E"), 0,
             QStringLiteral("CC"));
}

} // namespace

TFAPrepInst::TFAPrepInst()
{
    LoadUiResources();
    lbDir1 = AddText(QStringLiteral("lbDir1"), 16, QStringLiteral("Deux répertoires sont utilisés par Tarvello :"));
    lbDir2 = AddText(QStringLiteral("lbDir2"), 34,
                     QStringLiteral("d'une part pour le logiciel lui-même et ses fichiers propres"));
    lbDir3 = AddText(QStringLiteral("lbDir3"), 52,
                     QStringLiteral("et d'autre part pour les projets et les fichiers de référence."));
    lbDir4 = AddText(QStringLiteral("lbDir4"), 80,
                     QStringLiteral("Si les chemins proposés ne vous conviennent pas, vous pouvez"));
    lbDir5 = AddText(QStringLiteral("lbDir5"), 99,
                     QStringLiteral("en choisir d'autres. Sinon, passez directement à l'étape suivante."));
    fitCentred(lbDir5);
    lbDir6 = AddText(QStringLiteral("lbDir6"), 124, QStringLiteral("En cas de réinstallation, il est recommandé"));
    lbDir7 = AddText(QStringLiteral("lbDir7"), 142, QStringLiteral("de conserver les chemins précédemment définis."));

    lbRepProg = leftLabel(this, QStringLiteral("lbRepProg"), 216, 171, 249,
                          QStringLiteral("Répertoire d'installation d'Tarvello :"));
    edRepProg = new TEdit(this, QStringLiteral("edRepProg"), QRect(208, 196, 337, 21));
    // Created before btnProg on the same bounds: of two siblings the later one lies on top, so the
    // flat button gets the clicks and the white shows through.
    rctProg = folderBackground(this, QStringLiteral("rctProg"), QRect(560, 196, 33, 21));
    btnProg = folderButton(this, QStringLiteral("btnProg"), QRect(560, 196, 33, 21),
                           QStringLiteral("Répertoire Tarvello"));

    lbRepDoss = leftLabel(this, QStringLiteral("lbRepDoss"), 216, 224, 153,
                          QStringLiteral("Répertoire des projets :"));
    edRepDoss = new TEdit(this, QStringLiteral("edRepDoss"), QRect(208, 244, 337, 21));
    rctDoss = folderBackground(this, QStringLiteral("rctDoss"), QRect(560, 244, 33, 21));
    btnDoss = folderButton(this, QStringLiteral("btnDoss"), QRect(560, 244, 33, 21),
                           QStringLiteral("Répertoire dossier projets"));

    lbSuiv = AddText(QStringLiteral("lbSuiv"), 280, QStringLiteral("Cliquez sur Suivant pour continuer."));
    btnPrec = AddButton(QStringLiteral("btnPrec"), PrecLeft, QStringLiteral("< Précédent"));
    btnSuiv = AddButton(QStringLiteral("btnSuiv"), NextLeft, QStringLiteral("Suivant >"));
    btnAnnul = AddButton(QStringLiteral("btnAnnul"), QuitLeft, QStringLiteral("Annuler"));

    edRepProg->OnValidate = Method(this, &TFAPrepInst::edRepProgValidate);
    edRepDoss->OnValidate = Method(this, &TFAPrepInst::edRepDossValidate);
    btnProg->OnClick = Method(this, &TFAPrepInst::btnProgClick);
    btnDoss->OnClick = Method(this, &TFAPrepInst::btnDossClick);
    btnPrec->OnClick = Method(this, &TFAPrepInst::btnPrecClick);
    btnSuiv->OnClick = Method(this, &TFAPrepInst::btnSuivClick);
    btnAnnul->OnClick = Method(this, &TFAPrepInst::btnAnnulClick);
}

void TFAPrepInst::FormCreate(QObject *)
{
    SetCaption(QStringLiteral("Installation Tarvello ") + SetupVersion);
    lbRepProg->SetFocusControl(edRepProg);
    lbRepDoss->SetFocusControl(edRepDoss);
}

// Fills both fields from the global paths on each showing. CurrPage must not be "Install" when the
// page is first opened, or it closes at once.
void TFAPrepInst::FormShow(QObject *)
{
    edRepProg->SetText(ProgPath);
    edRepProg->setEnabled(false);
    // The program folder cannot be changed on this platform.
    rctProg->hide();
    btnProg->hide();
    edRepDoss->SetText(ProjDir);
    // Shown again after the component page: every way back from it leads to
    // the welcome page.
    if (CurrPage == QLatin1String("Install"))
        Close();
}

void TFAPrepInst::FormClose(QObject *, TCloseAction &)
{
    if (SetPrevPos)
        SetPrevPos(Left(), Top());
}

void TFAPrepInst::FormDestroy(QObject *)
{
}

// An empty path fails without a message. When a folder cannot be made, the answer "O" lets the
// user try again and any other one asks the application to end; the result is false in both cases,
// so callers stop even when the installer is ending.
bool TFAPrepInst::CheckDir(const QString &Path)
{
    if (Path.isEmpty())
        return false;
    if (MakeChosenDir(Path))
        return true;
    const QString answer = ShowDial(DirNotMadeMessage(Path) + QStringLiteral("\r\nRéessayez avec un autre chemin"),
                                    QStringLiteral("OA"), QStringLiteral("O"), QStringLiteral("E"), 0,
                                    QStringLiteral("CC"));
    if (answer != QLatin1String("O"))
        Application().Terminate();
    return false;
}

bool TFAPrepInst::CheckProjDir(const QString &Path)
{
    if (Path.isEmpty())
        return false;
    // Refused before anything is made for it.
    const QString why = ProjDirRefusal(Path);
    if (!why.isEmpty()) {
        showError(why);
        return false;
    }
    return CheckDir(Path);
}

bool TFAPrepInst::CheckProgDir(const QString &Path)
{
    if (Path.isEmpty())
        return false;
    QString holder;
    AppFiles->DirPath(Path, holder);
    return CheckDir(holder);
}

// Text is passed by reference: a path that fails is replaced by the global one, not by what the
// field held before. Clearing the field thus brings back ProgPath without a message.
void TFAPrepInst::edRepProgValidate(QObject *, QString &Text)
{
    if (!CheckProgDir(Text))
        Text = ProgPath;
}

void TFAPrepInst::edRepDossValidate(QObject *, QString &Text)
{
    if (!CheckProjDir(Text))
        Text = ProjDir;
}

void TFAPrepInst::btnProgClick(QObject *)
{
    const QString dir = SelectDirectory(QStringLiteral("Répertoire Tarvello"), ProgPath);
    if (CheckProgDir(dir))
        edRepProg->SetText(dir);
}

void TFAPrepInst::btnDossClick(QObject *)
{
    const QString dir = SelectDirectory(QStringLiteral("Répertoire dossier projets"), ProjDir);
    // A refused or empty choice leaves the field as it was. A good one is only put in the field;
    // it is btnSuivClick that records it.
    if (CheckProjDir(dir))
        edRepDoss->SetText(dir);
}

void TFAPrepInst::btnPrecClick(QObject *)
{
    Close();
}

void TFAPrepInst::btnSuivClick(QObject *)
{
    // Checked again because a path proposed by FormShow may never have been edited. Missing
    // folders are made here, and a failure keeps the page open with nothing recorded.
    if (!CheckProgDir(edRepProg->Text()))
        return;
    if (!CheckProjDir(edRepDoss->Text()))
        return;
    // A value the store cannot keep has been reported by it, and a store
    // that could not be read is left alone; the installation goes on all
    // the same, with the folders chosen here.
    RecordInstallDirs(edRepProg->Text(), edRepDoss->Text());
    OpenInstall();
}

void TFAPrepInst::btnAnnulClick(QObject *)
{
    if (ShowDial(QStringLiteral("Confirmez-vous l'abandon de l'installation ?"), QStringLiteral("YN"),
                 QStringLiteral("N"), QStringLiteral("W"), 0, QStringLiteral("CC"))
        != QLatin1String("Y"))
        return;
    Close();
    // btnPrecClick stops at Close and so returns to the opener; giving up closes the opener too.
    if (ClosePrev)
        ClosePrev();
}

// ShowModal returns once the component page has closed; by then that page has moved this one and,
// after "Annuler", closed it through ClosePage. Show then runs FormShow, which closes this page
// because CurrPage is "Install". The component page is freed last, when its modal loop is over.
void TFAPrepInst::OpenInstall()
{
    auto *page = NewForm<TFAInstall>();
    page->ClosePrev = Method(this, &TFAPrepInst::ClosePage);
    page->SetPrevPos = Method(this, &TFAPrepInst::SetPagePos);
    page->SetBounds(Left(), Top());
    Hide();
    page->ShowModal();
    Show();
    page->Free();
}

void TFAPrepInst::ClosePage()
{
    Close();
}

// The parameters hide the methods Left and Top here.
void TFAPrepInst::SetPagePos(int Left, int Top)
{
    SetBounds(Left, Top);
}
