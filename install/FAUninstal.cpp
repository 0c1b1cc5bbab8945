#include "install/FAUninstal.h"

#include "dialogs/FUHooks.h"

TFAUninstal::TFAUninstal()
{
    LoadUiResources();
    btnPrec = AddButton(QStringLiteral("btnPrec"), PrecLeft, QStringLiteral("< Précédent"));
    btnPrec->OnClick = Method(this, &TFAUninstal::btnPrecClick);
}

void TFAUninstal::FormCreate(QObject *)
{
    SetCaption(QStringLiteral("Désinstallation Tarvello"));
}

void TFAUninstal::FormClose(QObject *, TCloseAction &)
{
    if (SetPrevPos)
        SetPrevPos(Left(), Top());
}

void TFAUninstal::btnPrecClick(QObject *)
{
    Close();
}
