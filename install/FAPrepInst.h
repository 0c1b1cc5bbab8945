#pragma once
// The directory page. For now a plain page in the common frame whose
// "< Précédent" goes back to the welcome page.

#include "forms/PageFrame.h"

class TFAPrepInst : public TPageFrame {
    Q_OBJECT
public:
    TFAPrepInst();

    TButton *btnPrec;

    // Set by the opener: closes it, and moves it to this page's place.
    TProcedure ClosePrev;
    TPosProc SetPrevPos;

    void FormCreate(QObject *Sender) override;
    void FormClose(QObject *Sender, TCloseAction &Action) override;
    void btnPrecClick(QObject *Sender);
};
