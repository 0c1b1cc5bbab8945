#pragma once
// The frame shared by the installer's pages, so that one page replaces the
// other seamlessly: a 608 × 380 window with the page picture down the left,
// a thin line at y 319 and a light grey band under it holding the buttons.

#include "forms/Controls.h"

// The page picture, compiled in with the installer's resources.
inline const char *const PagePicture = ":/setup/page.png";

class TPageFrame : public TForm {
    Q_OBJECT
public:
    enum {
        PageWidth = 608,
        PageHeight = 380,
        TextLeft = 208,
        TextWidth = 385,
        ButtonTop = 336,
        ButtonWidth = 84,
        ButtonHeight = 22,
        // x of the three button places on the band
        PrecLeft = 244,
        NextLeft = 336,
        QuitLeft = 464,
    };

    // The picture is 203 wide and pictureHeight high (385 on most pages).
    explicit TPageFrame(int pictureHeight = 385);

    TImage *ImageControl1;
    TLine *Line1;
    TRectangle *rect1;

protected:
    // A centred line of the page's text, 385 wide from x 208, at y.
    TLabel *AddText(const QString &name, int y, const QString &text, double size = 12);
    // A button of the band, at one of the three places. The forward one is
    // the page's default button, the one at the right its cancel button. A
    // caption too long for the button widens it evenly on both sides.
    TButton *AddButton(const QString &name, int left, const QString &text);
    // The check boxes of `holder` widen to show their one-line captions
    // whole; the holder grows evenly on both sides to keep them, within
    // the page's text area.
    void FitCheckBoxes(TRectangle *holder);
};
