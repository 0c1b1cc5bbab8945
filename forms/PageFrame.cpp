#include "forms/PageFrame.h"

#include <algorithm>
#include <cmath>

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
    // The frame and a little air on each side of the caption; the places
    // lie 8 apart at least, so a few pixels more on each side meet nothing.
    const int need = int(std::ceil(MeasureText(button, text).width())) + 8;
    if (need > ButtonWidth) {
        const int grow = (need - ButtonWidth + 1) / 2 * 2;
        button->setGeometry(left - grow / 2, ButtonTop, ButtonWidth + grow, ButtonHeight);
    }
    return button;
}

void TPageFrame::FitCheckBoxes(TRectangle *holder)
{
    int right = 0;   // the room the boxes need, with the holder's margin on the right
    for (TCheckBox *cb : holder->findChildren<TCheckBox *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!cb->WordWrap() && cb->NeededWidth() > cb->width())
            cb->resize(cb->NeededWidth(), cb->height());
        right = std::max(right, cb->x() + cb->width() + cb->x());
    }
    if (right <= holder->width())
        return;
    const int grow = right - holder->width();
    const int left = std::max<int>(TextLeft, holder->x() - (grow + 1) / 2);
    holder->setGeometry(left, holder->y(), std::min<int>(right, TextLeft + TextWidth - left),
                        holder->height());
}
