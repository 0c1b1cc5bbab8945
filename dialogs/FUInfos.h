#pragma once
// TFUInfos: a borderless, always-on-top notice showing a short text on a
// rounded panel with a soft shadow. It asks nothing: the caller sets the
// public fields, shows it without waiting, and lets it close itself after
// TLimit milliseconds or on a click (ClickOn), or hides it.

#include "forms/Controls.h"
#include "util/defTypes.h"

class TFUInfos : public TForm {
    Q_OBJECT
public:
    TFUInfos();

    TRectangle *RectOmbre;
    TRectangle *RectFond;
    TLabel *lbInfo;
    TTimer *tmDispOn;

    // Screen position of the window's top-left corner.
    float X = 0;
    float Y = 0;
    // Fill of the panel; 0xFFFFFFFF leaves the design white.
    TAlphaColor BColor = 0;
    // Display time in milliseconds; 0 or less: no automatic closing.
    int TLimit = 0;
    // Size of the panel; give both.
    int Width = 0;
    int Height = 0;
    // Text alignment: "C" centre, "L" leading, "T" trailing.
    QChar HAlign;
    QChar VAlign;
    // Whether a click on the panel closes it.
    bool ClickOn = false;
    QString Info;

    void FormCreate(QObject *Sender) override;
    void FormShow(QObject *Sender) override;
    void FormClose(QObject *Sender, TCloseAction &Action) override;
    void RectFondClick(QObject *Sender);
    void tmDispOnTimer(QObject *Sender);
};
