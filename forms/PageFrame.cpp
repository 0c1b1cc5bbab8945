#include "forms/PageFrame.h"

TPageFrame::TPageFrame(int pictureHeight)
{
    SetClientSize(PageWidth, PageHeight);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    ImageControl1 = new TImage(this, QStringLiteral("ImageControl1"), QRect(-8, -16, 203, pictureHeight),
                               QString::fromLatin1(PagePicture));
    ImageControl1->setAccessibleName(QStringLiteral("Tarvello"));
    Line1 = new TLine(this, QStringLiteral("Line1"), QRect(0, 319, PageWidth, 1));
    Line1->SetStroke(QColor(0x60, 0x60, 0x60), 1);
    rect1 = new TRectangle(this, QStringLiteral("rect1"), QRect(0, 320, PageWidth, 69));
    rect1->SetFill(QColor(0xE6, 0xE6, 0xE6));
    rect1->SetStroke(Qt::transparent, 0);
}

TLabel *TPageFrame::AddText(const QString &name, int y, const QString &text, double size)
{
    auto *label = new TLabel(this, name, QRect(TextLeft, y, TextWidth, RoundEven(size) + 8), text);
    SetFontSize(label, size);
    return label;
}

TButton *TPageFrame::AddButton(const QString &name, int left, const QString &text)
{
    auto *button = new TButton(this, name, QRect(left, ButtonTop, ButtonWidth, ButtonHeight), text);
    // Return goes forward and Escape cancels or quits, as the buttons in
    // those places do on every page.
    button->SetDefault(left == NextLeft);
    button->SetCancel(left == QuitLeft);
    return button;
}
