#include "install/FAPrepInst.h"

#include "dialogs/FUHooks.h"
#include "shell/defGlVar.h"

TFAPrepInst::TFAPrepInst()
{
    LoadUiResources();
    btnPrec = AddButton(QStringLiteral("btnPrec"), PrecLeft, QStringLiteral("< Précédent"));
    btnPrec->OnClick = Method(this, &TFAPrepInst::btnPrecClick);
}

void TFAPrepInst::FormCreate(QObject *)
{
    SetCaption(QStringLiteral("Installation Tarvello ") + SetupVersion);
}

void TFAPrepInst::FormClose(QObject *, TCloseAction &)
{
    if (SetPrevPos)
        SetPrevPos(Left(), Top());
}

void TFAPrepInst::btnPrecClick(QObject *)
{
    Close();
}
