#include "dialogs/utlColors.h"

#include <algorithm>
#include <cmath>

namespace {

int clampByte(int v)
{
    return std::clamp(v, 0, 255);
}

float clampUnit(float v)
{
    // NaN (from a text no caller should pass) reads as 0.
    return v >= 0 ? std::min(v, 1.0f) : 0.0f;
}

float hueToChannel(float p, float q, float t)
{
    if (t < 0)
        t += 1;
    if (t > 1)
        t -= 1;
    if (t < 1.0f / 6)
        return p + (q - p) * 6 * t;
    if (t < 0.5f)
        return q;
    if (t < 2.0f / 3)
        return p + (q - p) * (2.0f / 3 - t) * 6;
    return p;
}

int toByte(float v)
{
    return clampByte(int(std::lround(v * 255.0f)));
}

} // namespace

QString ColorToRGBStr(TAlphaColor c)
{
    int r, g, b;
    SplitColor(c, r, g, b);
    return QStringLiteral("%1,%2,%3").arg(r).arg(g).arg(b);
}

TAlphaColor MakeColor(int r, int g, int b)
{
    return 0xFF000000u | (TAlphaColor(clampByte(r)) << 16) | (TAlphaColor(clampByte(g)) << 8)
           | TAlphaColor(clampByte(b));
}

void SplitColor(TAlphaColor c, int &r, int &g, int &b)
{
    r = int((c >> 16) & 0xFF);
    g = int((c >> 8) & 0xFF);
    b = int(c & 0xFF);
}

void ColorToHSL(TAlphaColor c, float &h, float &s, float &l)
{
    int ri, gi, bi;
    SplitColor(c, ri, gi, bi);
    const float r = ri / 255.0f, g = gi / 255.0f, b = bi / 255.0f;
    const float mx = std::max({r, g, b});
    const float mn = std::min({r, g, b});
    l = (mx + mn) / 2;
    if (ri == gi && gi == bi) {
        h = 0;
        s = 0;
        return;
    }
    const float d = mx - mn;
    s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
    if (mx == r)
        h = (g - b) / d + (g < b ? 6 : 0);
    else if (mx == g)
        h = (b - r) / d + 2;
    else
        h = (r - g) / d + 4;
    h /= 6;
    if (h >= 1)
        h -= 1;
}

TAlphaColor HSLToColor(float h, float s, float l, quint8 alpha)
{
    h = clampUnit(h);
    s = clampUnit(s);
    l = clampUnit(l);
    float r = l, g = l, b = l;
    if (s > 0) {
        const float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
        const float p = 2 * l - q;
        r = hueToChannel(p, q, h + 1.0f / 3);
        g = hueToChannel(p, q, h);
        b = hueToChannel(p, q, h - 1.0f / 3);
    }
    return (TAlphaColor(alpha) << 24) | (TAlphaColor(toByte(r)) << 16)
           | (TAlphaColor(toByte(g)) << 8) | TAlphaColor(toByte(b));
}
