/*
 * Shows a small frameless notice: a rounded panel over an offset shadow, with a text on top. The
 * caller sets size, position, text, colour and alignment letters, and FormShow applies them and
 * starts the time limit if there is one. Timer and click both end in tmDispOnTimer, which closes
 * the notice.
 */
#include "dialogs/FUInfos.h"

#include "forms/Forms.h"

#include <QColor>

namespace {

// The panel's design fill, which BColor leaves alone when it says white.
constexpr TAlphaColor KeepDesignFill = 0xFFFFFFFFu;

// L and T mean the near and far side: left and right here, top and bottom in VerticalOf. Another
// letter gives an empty alignment, which tests false, so FormShow skips it.
Qt::Alignment HorizontalOf(QChar c)
{
    switch (c.unicode()) {
    case u'C':
        return Qt::AlignHCenter;
    case u'L':
        return Qt::AlignLeft;
    case u'T':
        return Qt::AlignRight;
    default:
        return {};
    }
}

Qt::Alignment VerticalOf(QChar c)
{
    switch (c.unicode()) {
    case u'C':
        return Qt::AlignVCenter;
    case u'L':
        return Qt::AlignTop;
    case u'T':
        return Qt::AlignBottom;
    default:
        return {};
    }
}

} // namespace

TFUInfos::TFUInfos()
{
    // A passive notice: no frame, above the other windows, never taking the
    // keyboard from the window the user works in.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                   | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Lets the desktop show through the half-transparent shadow and around the rounded corners.
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    SetClientSize(184, 96);
    SetAccessibleRole(QAccessible::Notification);

    // Shadow, panel and text are made in this order because later siblings paint over earlier
    // ones.
    RectOmbre = new TRectangle(this, QStringLiteral("RectOmbre"), QRect(4, 4, 185, 97));
    RectOmbre->SetFill(QColor(128, 128, 128, RoundEven(0.35 * 255)));
    RectOmbre->SetStroke(QColor(Qt::lightGray), 1.2);
    RectOmbre->SetCornerRadius(8);
    RectOmbre->setAttribute(Qt::WA_TransparentForMouseEvents);

    RectFond = new TRectangle(this, QStringLiteral("RectFond"), QRect(0, 0, 185, 97));
    RectFond->SetFill(Qt::white);
    RectFond->SetStroke(QColor(105, 105, 105), 1.2);
    RectFond->SetCornerRadius(8);
    RectFond->OnClick = Method(this, &TFUInfos::RectFondClick);

    // The text lets clicks through to the panel below it.
    lbInfo = new TLabel(this, QStringLiteral("lbInfo"), QRect(8, 8, 169, 97));
    lbInfo->setFont(TextFont(12.01));
    lbInfo->SetHAlign(Qt::AlignHCenter);
    lbInfo->SetWordWrap(true);
    lbInfo->setAttribute(Qt::WA_TransparentForMouseEvents);

    tmDispOn = new TTimer(this, QStringLiteral("tmDispOn"), 1, false);
    tmDispOn->OnTimer = Method(this, &TFUInfos::tmDispOnTimer);
}

void TFUInfos::FormCreate(QObject *)
{
    HAlign = QLatin1Char('C');
    VAlign = QLatin1Char('C');
}

void TFUInfos::FormShow(QObject *)
{
    // Room for the shadow's offset of 4.
    SetClientSize(Width > 0 ? Width + 4 : ClientWidth(), Height > 0 ? Height + 4 : ClientHeight());
    // Negative sizes are held at 0. A Width of 200 gives a window of 204, a panel of 200 and a
    // text of 184, with a margin of 8 on either side.
    RectFond->resize(std::max(0, Width), std::max(0, Height));
    RectOmbre->resize(std::max(0, Width), std::max(0, Height));
    lbInfo->resize(std::max(0, Width - 16), std::max(0, Height - 16));

    // Centred first, so an unknown HAlign letter leaves the text centred.
    lbInfo->SetHAlign(Qt::AlignHCenter);
    SetBounds(RoundEven(X), RoundEven(Y));
    lbInfo->SetText(Info);
    // fromRgba keeps the alpha byte, so a BColor whose alpha is 0 makes the panel's fill
    // invisible.
    if (BColor != KeepDesignFill)
        RectFond->SetFill(QColor::fromRgba(BColor));

    if (const Qt::Alignment h = HorizontalOf(HAlign))
        lbInfo->SetHAlign(h);
    if (const Qt::Alignment v = VerticalOf(VAlign))
        lbInfo->SetVAlign(v);

    // Below 1 no timer runs, and the notice stays until a permitted click or the caller closes it.
    if (TLimit >= 1) {
        tmDispOn->SetInterval(TLimit);
        tmDispOn->SetEnabled(true);
    }
}

void TFUInfos::FormClose(QObject *, TCloseAction &)
{
}

void TFUInfos::RectFondClick(QObject *Sender)
{
    if (ClickOn)
        tmDispOnTimer(Sender);
}

void TFUInfos::tmDispOnTimer(QObject *)
{
    // A click can come before the limit; stopping the timer keeps a later tick from closing the
    // form again.
    tmDispOn->SetEnabled(false);
    Close();
}
