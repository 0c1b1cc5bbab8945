#pragma once
// Whether every text of a window shows whole: each label, button, check box
// and radio button measured in its own font against the room its control
// gives it, and each control within its parent. Header only, for tests that
// link the user interface.

#include "forms/Controls.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <cmath>

namespace TextFit {

inline QString plain(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// The size a text takes in a font, wrapped at `width` when it is not 0.
inline QSizeF textSize(const QFont &font, const QString &text, int width = 0)
{
    const QFontMetricsF fm(font);
    if (width <= 0) {
        qreal w = 0;
        const QStringList lines = plain(text).split(QLatin1Char('\n'));
        for (const QString &line : lines)
            w = std::max(w, fm.horizontalAdvance(line));
        return QSizeF(w, fm.height() + (lines.size() - 1) * fm.lineSpacing());
    }
    return fm.boundingRect(QRectF(0, 0, width, 10000), Qt::TextWordWrap, plain(text)).size();
}

// The room beside a check box's or radio button's indicator.
inline QRect captionRoom(const QAbstractButton *b, bool radio)
{
    QStyleOptionButton opt;
    opt.initFrom(b);
    const QRect box = b->style()->subElementRect(radio ? QStyle::SE_RadioButtonIndicator
                                                       : QStyle::SE_CheckBoxIndicator, &opt, b);
    const int gap = b->style()->pixelMetric(radio ? QStyle::PM_RadioButtonLabelSpacing
                                                  : QStyle::PM_CheckBoxLabelSpacing, &opt, b);
    return QRect(box.right() + 1 + gap, 0, b->width() - box.right() - 1 - gap, b->height());
}

// What of one control does not show: "" when all of it does.
inline QString clipped(const QWidget *c)
{
    const auto too = [c](const QString &text, const QSizeF &need, const QSize &room) {
        return QStringLiteral("%1 \"%2\": needs %3 × %4, has %5 × %6")
            .arg(c->objectName(), text)
            .arg(std::ceil(need.width())).arg(std::ceil(need.height()))
            .arg(room.width()).arg(room.height());
    };
    if (auto *lb = qobject_cast<const TLabel *>(c)) {
        const QRect room = lb->contentsRect();
        const QSizeF need = textSize(lb->font(), lb->Text(), lb->wordWrap() ? room.width() + 2 : 0);
        if (lb->Text().isEmpty() || (need.width() <= room.width() + (lb->wordWrap() ? 2 : 0)
                                     && need.height() <= room.height() + 1))
            return QString();
        return too(lb->Text(), need, room.size());
    }
    if (auto *cb = qobject_cast<const TCheckBox *>(c)) {
        const QRect room = captionRoom(cb, false);
        const bool wraps = cb->height() >= 2 * QFontMetricsF(cb->font()).lineSpacing();
        const QSizeF need = textSize(cb->font(), cb->text(), wraps ? room.width() : 0);
        if (need.width() <= room.width() && need.height() <= room.height() + 1)
            return QString();
        return too(cb->text(), need, room.size());
    }
    if (auto *rb = qobject_cast<const TRadioButton *>(c)) {
        const QRect room = captionRoom(rb, true);
        const QSizeF need = textSize(rb->font(), rb->text());
        if (need.width() <= room.width() && need.height() <= room.height() + 1)
            return QString();
        return too(rb->text(), need, room.size());
    }
    if (auto *b = qobject_cast<const TButton *>(c)) {
        if (b->text().isEmpty())
            return QString();
        // The frame and a little air on each side.
        const QSizeF need = textSize(b->font(), b->text()) + QSizeF(8, 2);
        if (need.width() <= b->width() && need.height() <= b->height())
            return QString();
        return too(b->text(), need, b->size());
    }
    return QString();
}

// Every text of a window that does not show whole, and every control that
// sticks out of its parent; hidden controls count as they will show.
inline QStringList clippedTexts(const QWidget *window)
{
    QStringList out;
    for (const QWidget *c : window->findChildren<QWidget *>()) {
        if (c->isHidden() && c->isWindow())
            continue;
        const QString why = clipped(c);
        if (!why.isEmpty())
            out << why;
        const QWidget *parent = c->parentWidget();
        const bool text = qobject_cast<const QLabel *>(c) || qobject_cast<const QAbstractButton *>(c);
        // The page picture reaches past the window's edge by design.
        if (text && parent && !parent->rect().contains(c->geometry()))
            out << QStringLiteral("%1 sticks out of %2").arg(c->objectName(), parent->objectName());
    }
    return out;
}

} // namespace TextFit
