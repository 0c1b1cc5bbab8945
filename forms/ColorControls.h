#pragma once
// Colour controls of the form layer: a swatch, a saturation and lightness
// square, and a vertical hue bar that drives the square. Colours are
// TAlphaColor values (alpha, red, green, blue); the square's values are
// floats from 0 to 1 in the standard HSL model.

#include "forms/Forms.h"
#include "util/defTypes.h"

#include <QImage>
#include <QWidget>

// A box filled with one colour; it answers a click.
class TColorBox : public QWidget {
    Q_OBJECT
public:
    TColorBox(QWidget *parent, const QString &name, const QRect &bounds, TAlphaColor color = 0);

    TNotifyEvent OnClick;

    TAlphaColor Color() const { return m_color; }
    void SetColor(TAlphaColor color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    TAlphaColor m_color;
};

// Saturation from left (0) to right (1), lightness from bottom (0) to top
// (1), for one hue. Every change of a value, from code or from the mouse,
// writes the colour into the linked swatch and then raises OnChange.
class TColorQuad : public QWidget {
    Q_OBJECT
public:
    TColorQuad(QWidget *parent, const QString &name, const QRect &bounds);

    TNotifyEvent OnChange;

    float Hue() const { return m_hue; }
    float Sat() const { return m_sat; }
    float Lum() const { return m_lum; }
    float Alpha() const { return m_alpha; }
    // Each value is taken within 0 to 1.
    void SetHue(float hue);
    void SetSat(float sat);
    void SetLum(float lum);
    void SetAlpha(float alpha);
    // The colour the values make.
    TAlphaColor Color() const;

    TColorBox *ColorBox() const { return m_box; }
    void SetColorBox(TColorBox *box);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void Changed();
    void PickAt(const QPointF &pos);

    float m_hue = 0;
    float m_sat = 0;
    float m_lum = 0;
    float m_alpha = 1;
    TColorBox *m_box = nullptr;
    QImage m_image;
    float m_imageHue = -1;
};

// Hues from top (0) to bottom (1); a move sets the hue of the linked square.
class TColorPicker : public QWidget {
    Q_OBJECT
public:
    TColorPicker(QWidget *parent, const QString &name, const QRect &bounds);

    float Hue() const { return m_hue; }
    // Taken within 0 to 1, and handed to the linked square.
    void SetHue(float hue);

    TColorQuad *ColorQuad() const { return m_quad; }
    void SetColorQuad(TColorQuad *quad);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    float m_hue = 0;
    TColorQuad *m_quad = nullptr;
};
