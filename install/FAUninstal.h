#pragma once
// The removal page. For now a plain page in the common frame whose
// "< Précédent" goes back to the welcome page.

#include "forms/PageFrame.h"

class TFAUninstal : public TPageFrame {
    Q_OBJECT
public:
    TFAUninstal();

    TButton *btnPrec;

    // Set by the opener: moves it to this page's place.
    TPosProc SetPrevPos;

    void FormCreate(QObject *Sender) override;
    void FormClose(QObject *Sender, TCloseAction &Action) override;
    void btnPrecClick(QObject *Sender);
};
