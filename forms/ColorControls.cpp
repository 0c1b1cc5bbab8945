/*
 * Paints the colour controls and turns mouse positions into colour values. A press or drag on the
 * hue bar sets its hue and passes it to the linked square, which writes the resulting colour into
 * its linked box and then calls OnChange. The links are plain pointers that are not owned here, so
 * a linked control has to live as long as the link is used.
 */
#include "forms/ColorControls.h"

#include "dialogs/utlColors.h"
#include "forms/Controls.h"

#include <QAccessible>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

float unit(float v)
{
    // The test has to come first: std::min(v, 1.0f) alone would hand a NaN back.
    return v >= 0 ? std::min(v, 1.0f) : 0.0f;   // NaN reads as 0
}

QColor toQColor(TAlphaColor c)
{
    // fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb ignores.
    return QColor::fromRgba(c);
}

// Position within a length, from 0 at one end to 1 at the other.
float along(double pos, int length)
{
    // Dividing by length - 1 lets the last pixel reach exactly 1: in a length of 101, position 50
    // gives 0.5 and 120, outside, gives 1. A length of 1 would divide by zero.
    return length > 1 ? unit(float(pos / (length - 1))) : 0.0f;
}

} // namespace

// --- TColorBox ------------------------------------------------------------------

TColorBox::TColorBox(QWidget *parent, const QString &name, const QRect &bounds, TAlphaColor color)
    : QWidget(parent), m_color(color)
{
    PlaceControl(this, name, bounds);
}

void TColorBox::SetColor(TAlphaColor color)
{
    m_color = color;
    update();
    // A screen reader says the colour as the box's name.
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
}

void TColorBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), toQColor(m_color));
}

void TColorBox::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    // The widget that got the press also gets the release, wherever the pointer is by then;
    // dragging out of the box cancels the click.
    if (OnClick && rect().contains(event->position().toPoint()))
        OnClick(this);
}

// --- TColorQuad -----------------------------------------------------------------

TColorQuad::TColorQuad(QWidget *parent, const QString &name, const QRect &bounds)
    : QWidget(parent)
{
    PlaceControl(this, name, bounds);
    setCursor(Qt::CrossCursor);
}

void TColorQuad::SetHue(float hue)
{
    m_hue = unit(hue);
    Changed();
}

void TColorQuad::SetSat(float sat)
{
    m_sat = unit(sat);
    Changed();
}

void TColorQuad::SetLum(float lum)
{
    m_lum = unit(lum);
    Changed();
}

void TColorQuad::SetAlpha(float alpha)
{
    m_alpha = unit(alpha);
    Changed();
}

TAlphaColor TColorQuad::Color() const
{
    // Rounded, not cut: an alpha of 0.5 makes 127.5 and so 128.
    return HSLToColor(m_hue, m_sat, m_lum, quint8(std::lround(m_alpha * 255)));
}

void TColorQuad::SetColorBox(TColorBox *box)
{
    // A newly linked box takes the colour at once, without OnChange; null undoes the link.
    m_box = box;
    if (m_box)
        m_box->SetColor(Color());
}

void TColorQuad::Changed()
{
    // Even a value set again is announced: whoever typed it wants to see
    // the boxes show what the square holds.
    if (m_box)
        m_box->SetColor(Color());
    update();
    if (OnChange)
        OnChange(this);
}

void TColorQuad::PickAt(const QPointF &pos)
{
    // Both values are set before the single Changed, so no handler sees the new saturation with
    // the old lightness.
    m_sat = along(pos.x(), width());
    m_lum = 1 - along(pos.y(), height());
    Changed();
}

void TColorQuad::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        PickAt(event->position());
}

void TColorQuad::mouseMoveEvent(QMouseEvent *event)
{
    // In a move event button() is empty; buttons() tells what is held. A drag past the edge stays
    // at the end value.
    if (event->buttons() & Qt::LeftButton)
        PickAt(event->position());
}

void TColorQuad::paintEvent(QPaintEvent *)
{
    // The image depends on hue and size alone, so moving the mark reuses it. The hue it was made
    // for starts at -1, which unit() never gives, so the first hue is always drawn.
    if (m_image.size() != size() || m_imageHue != m_hue) {
        m_image = QImage(size(), QImage::Format_RGB32);
        for (int y = 0; y < height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(m_image.scanLine(y));
            const float lum = 1 - along(y, height());
            for (int x = 0; x < width(); ++x)
                line[x] = HSLToColor(m_hue, along(x, width()), lum);
        }
        m_imageHue = m_hue;
    }
    QPainter p(this);
    p.drawImage(0, 0, m_image);
    p.setRenderHint(QPainter::Antialiasing);
    // The reverse of PickAt, so the mark lands where the user pressed.
    const QPointF mark(m_sat * (width() - 1), (1 - m_lum) * (height() - 1));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(m_lum > 0.5f ? Qt::black : Qt::white, 1.5));
    p.drawEllipse(mark, 4, 4);
}

// --- TColorPicker ---------------------------------------------------------------

TColorPicker::TColorPicker(QWidget *parent, const QString &name, const QRect &bounds)
    : QWidget(parent)
{
    PlaceControl(this, name, bounds);
}

void TColorPicker::SetHue(float hue)
{
    m_hue = unit(hue);
    update();
    if (m_quad)
        m_quad->SetHue(m_hue);
}

void TColorPicker::SetColorQuad(TColorQuad *quad)
{
    // Only stores the link: the square keeps its own hue until the next SetHue.
    m_quad = quad;
}

void TColorPicker::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        SetHue(along(event->position().y(), height()));
}

void TColorPicker::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        SetHue(along(event->position().y(), height()));
}

void TColorPicker::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    for (int y = 0; y < height(); ++y) {
        // Full saturation at half lightness shows each hue at its purest.
        p.setPen(toQColor(HSLToColor(along(y, height()), 1, 0.5f)));
        p.drawLine(0, y, width() - 1, y);
    }
    // With a height of 201, hue 0.5 is row 100. The frame starts at 99 and, as an outline is one
    // pixel taller than its rectangle, ends at 101; the max keeps its top edge visible at hue 0.
    const int mark = int(std::lround(m_hue * (height() - 1)));
    p.setPen(Qt::black);
    p.drawRect(0, std::max(0, mark - 1), width() - 1, 2);
}
