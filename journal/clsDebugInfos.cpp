// Diagnostic aids of the journal: the debugging level prompt and short
// texts of coordinates, points, rectangles, memory ratios and drawing
// styles for journal lines. Nothing here writes to the journal.

#include "journal/clsDebug.h"

#include "dialogs/utlColors.h"
#include "dialogs/utlDialogs.h"
#include "util/utlStrings.h"

namespace {

// Builds the format for FormatNum: 2 gives "%.2f", and -1 is raised to 0, giving "%.0f".
QString numFormat(int NbDec)
{
    return QStringLiteral("%.") + QString::number(NbDec < 0 ? 0 : NbDec) + QStringLiteral("f");
}

} // namespace

int PlDebug::DbgLevel(int level)
{
    // Holds the current level as the prompt's starting text, then the typed answer; it is read
    // back only when the dialog returns "O".
    QString value = QString::number(level);
    bool checked = false;
    if (ShowInput(QStringLiteral("Niveau de débogage :"), value, u'N', QString(), checked,
                  QString(), true)
        == QLatin1String("O"))
        return StrToInteger(value);
    return level;
}

QString PlDebug::CoordInfos(float Coord, int NbDec) const
{
    return FormatNum(numFormat(NbDec), Coord);
}

// Coordinates are narrowed from double to float, which keeps about seven significant digits:
// 16777217 shows as 16777216 whatever NbDec is.
QString PlDebug::PointInfos(const QPointF &Point, int NbDec) const
{
    return QStringLiteral("X=") + CoordInfos(float(Point.x()), NbDec) + QStringLiteral(" ; Y=")
           + CoordInfos(float(Point.y()), NbDec);
}

// The vertical edge comes before the horizontal one. A rectangle at x 10, y 20, 30 wide and 40
// high reads, without decimals, "Top=20 ; Left=10 ; Bottom=60 ; Right=40".
QString PlDebug::RectInfos(const QRectF &Rect, int NbDec) const
{
    return QStringLiteral("Top=") + CoordInfos(float(Rect.top()), NbDec)
           + QStringLiteral(" ; Left=") + CoordInfos(float(Rect.left()), NbDec)
           + QStringLiteral(" ; Bottom=") + CoordInfos(float(Rect.bottom()), NbDec)
           + QStringLiteral(" ; Right=") + CoordInfos(float(Rect.right()), NbDec);
}

// Corners (10, 50) and (40, 20) give Top=50 and Bottom=20: nothing is swapped or normalized.
QString PlDebug::RectInfos(const QPointF &TopLeft, const QPointF &BottomRight, int NbDec) const
{
    // Taken from the points themselves, so that an inverted rectangle shows
    // its corners as given.
    return QStringLiteral("Top=") + CoordInfos(float(TopLeft.y()), NbDec)
           + QStringLiteral(" ; Left=") + CoordInfos(float(TopLeft.x()), NbDec)
           + QStringLiteral(" ; Bottom=") + CoordInfos(float(BottomRight.y()), NbDec)
           + QStringLiteral(" ; Right=") + CoordInfos(float(BottomRight.x()), NbDec);
}

QString PlDebug::MemPcInfos(float Ratio, int NbDec) const
{
    // Scaled before formatting, so NbDec counts decimals of the percentage; the ratio is not
    // clamped, and 1.5 reads as 150.
    return FormatNum(numFormat(NbDec), Ratio * 100) + QStringLiteral(" % mem.");
}

QString PlDebug::LStyleInfos(const LineStyle &LStyle) const
{
    // The thickness has one decimal whatever its value: 2 shows as "2.0".
    return QStringLiteral("Coul.=") + ColorToRGBStr(LStyle.Color) + QStringLiteral(" ; Ep.=")
           + FormatNum(QStringLiteral("%.1f"), LStyle.Thickness);
}

QString PlDebug::TStyleInfos(const TextStyle &TStyle) const
{
    // Unlike a line's thickness, the size goes through QString::number, with no fixed number of
    // decimals.
    return QStringLiteral("Coul.=") + ColorToRGBStr(TStyle.Color) + QStringLiteral(" ; Pol.=")
           + TStyle.FName + QStringLiteral("/") + QString::number(TStyle.Size);
}
