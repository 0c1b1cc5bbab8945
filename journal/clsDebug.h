#pragma once
// PlDebug: the dated journal of a run (one file per run, lines stamped with
// the local date and time, one byte per character) and numbered chronometers.
// Switched off, it writes nothing, so callers never test the mode.

#include "util/defTypes.h"

#include <QDateTime>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVector>

#include <functional>

class GenFiles;

// The clock the journal reads; tests set their own. An empty one restores
// the system's local clock.
using JnlClockProc = std::function<QDateTime()>;
void SetJnlClock(JnlClockProc clock);
QDateTime JnlNow();

class PlDebug {
public:
    // With `mode` on and a folder, the folder is created when missing and a
    // journal file named after the current instant is chosen in it.
    PlDebug(GenFiles *GF, bool mode, const QString &JnlDir);
    ~PlDebug();
    PlDebug(const PlDebug &) = delete;
    PlDebug &operator=(const PlDebug &) = delete;

    // Journals `mess` (when not empty), frees the journal and forgets it.
    static void Destroy(PlDebug *&Jnl, const QString &mess);

    void SetMode(bool mode);
    // Starts a new journal file in `JnlDir`, whatever the mode.
    void SetJnl(const QString &JnlDir);
    // 0 when written or when the journal is off; non-zero when the append
    // failed, or when the journal is on without a file.
    int AddToJnl(const QString &Enreg, bool SkipLine, bool InclDate);

    // Chronometers are numbered from 1; false for a number below 1.
    bool LaunchChrono(int ind);
    // Time since LaunchChrono(ind) within a day, in milliseconds; 0 when the
    // chronometer was never launched.
    void GetChrono(int ind, int &ms);
    // The same as "2.500 s", "3 mn 4 s", "1 h 5 mn"; "" when never launched.
    QString GetChrono(int ind);

    // --- diagnostic aids (journal/clsDebugInfos.cpp) -------------------------
    // Asks for a debugging level; `level` again when cancelled, 0 for an
    // answer that is not an integer.
    int DbgLevel(int level);
    // Numbers with NbDec decimals (none for a negative NbDec), "." as the
    // decimal separator.
    QString CoordInfos(float Coord, int NbDec) const;
    // "X=1.5 ; Y=2.0"
    QString PointInfos(const QPointF &Point, int NbDec) const;
    // "Top=… ; Left=… ; Bottom=… ; Right=…"
    QString RectInfos(const QRectF &Rect, int NbDec) const;
    QString RectInfos(const QPointF &TopLeft, const QPointF &BottomRight, int NbDec) const;
    // "25.6 % mem." for 0.256 with one decimal.
    QString MemPcInfos(float Ratio, int NbDec) const;
    // "Coul.=255,128,0 ; Ep.=1.5"
    QString LStyleInfos(const LineStyle &LStyle) const;
    // "Coul.=0,0,0 ; Pol.=Helvetica/12"
    QString TStyleInfos(const TextStyle &TStyle) const;

    bool Mode() const { return DbgMode; }
    QString JnlFile() const { return JnlPath; }

    // "YYYY-MM-DD-hhnnss", the journal file name of an instant.
    static QString JnlFileName(const QDateTime &when);

private:
    // Elapsed time of chronometer `ind`, or -1 when it was never launched.
    qint64 ElapsedMs(int ind) const;

    GenFiles *GFil;
    QVector<QDateTime> Chrono;
    bool DbgMode;
    QString JnlPath;
};
