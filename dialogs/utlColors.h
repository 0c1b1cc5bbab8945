#pragma once
// Colour values as the dialogs and the journal handle them: 32 bits, alpha
// in the top byte, then red, green and blue.

#include "util/defTypes.h"

#include <QString>

// The red, green and blue bytes in decimal joined by ","; alpha is ignored
// ($FFFF8000 gives "255,128,0").
QString ColorToRGBStr(TAlphaColor c);

// An opaque colour; each component is taken within 0 to 255.
TAlphaColor MakeColor(int r, int g, int b);

// The red, green and blue bytes of `c`.
void SplitColor(TAlphaColor c, int &r, int &g, int &b);

// Hue, saturation and lightness of `c` in the standard HSL model, each from
// 0 to 1; greys have hue 0.
void ColorToHSL(TAlphaColor c, float &h, float &s, float &l);

// The colour of a hue, saturation and lightness (each taken within 0 to 1,
// a hue of 1 being the same as 0), with `alpha` in its top byte.
TAlphaColor HSLToColor(float h, float s, float l, quint8 alpha = 255);
