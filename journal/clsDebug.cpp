#include "journal/clsDebug.h"

#include "files/clsFiles.h"
#include "util/utlStrings.h"

namespace {

JnlClockProc &jnlClock()
{
    static JnlClockProc proc;
    return proc;
}

// Unset chronometer entries hold this instant, as the journal's former
// platform did: elapsed times are then measured from it.
QDateTime zeroDateTime()
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

// Wall-clock milliseconds, so that a difference is what the clock face shows
// whatever the time zone did in between.
qint64 wallMs(const QDateTime &t)
{
    return t.date().toJulianDay() * qint64(86400000) + t.time().msecsSinceStartOfDay();
}

const QString CrLf = QStringLiteral("\r\n");

} // namespace

void SetJnlClock(JnlClockProc proc)
{
    jnlClock() = std::move(proc);
}

QDateTime JnlNow()
{
    return jnlClock() ? jnlClock()() : QDateTime::currentDateTime();
}

PlDebug::PlDebug(GenFiles *GF, bool mode, const QString &JnlDir)
    : GFil(GF), DbgMode(mode)
{
    if (mode && !JnlDir.isEmpty())
        SetJnl(JnlDir);
}

PlDebug::~PlDebug() = default;

void PlDebug::Destroy(PlDebug *&Jnl, const QString &mess)
{
    if (!Jnl)
        return;
    if (!mess.isEmpty())
        Jnl->AddToJnl(mess, false, true);
    delete Jnl;
    Jnl = nullptr;
}

void PlDebug::SetMode(bool mode)
{
    DbgMode = mode;
}

QString PlDebug::JnlFileName(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
}

void PlDebug::SetJnl(const QString &JnlDir)
{
    GFil->ValidatePath(JnlDir);
    JnlPath = GFil->BuildPath(JnlDir, JnlFileName(JnlNow()), QStringLiteral("jnl"));
}

int PlDebug::AddToJnl(const QString &Enreg, bool SkipLine, bool InclDate)
{
    if (!DbgMode)
        return 0;
    // Switched on without a file: nothing can be written, and saying so.
    if (JnlPath.isEmpty())
        return 1;
    QString rec;
    if (SkipLine)
        rec += CrLf;
    if (InclDate)
        rec += JnlNow().toString(QStringLiteral("[dd/MM/yyyy HH:mm:ss] "));
    rec += Enreg + CrLf;
    // The folder may have gone with a removed projects folder (the shared
    // data folder): the journal goes on in a new one.
    GFil->ValidatePath(GFil->RemoveLastPathElt(JnlPath));
    return GFil->AppendASCIIFile(JnlPath, rec);
}

bool PlDebug::LaunchChrono(int ind)
{
    if (ind < 1)
        return false;
    while (Chrono.size() < ind)
        Chrono.append(zeroDateTime());
    Chrono[ind - 1] = JnlNow();
    return true;
}

qint64 PlDebug::ElapsedMs(int ind) const
{
    if (ind < 1 || Chrono.size() < ind)
        return -1;
    const qint64 ms = wallMs(JnlNow()) - wallMs(Chrono[ind - 1]);
    // Whole days are dropped; a clock set back reads as no time.
    return ms < 0 ? 0 : ms % qint64(86400000);
}

void PlDebug::GetChrono(int ind, int &ms)
{
    const qint64 e = ElapsedMs(ind);
    ms = e < 0 ? 0 : int(e);
}

QString PlDebug::GetChrono(int ind)
{
    const qint64 e = ElapsedMs(ind);
    if (e < 0)
        return QString();
    const int hours = int(e / 3600000);
    const int minutes = int(e / 60000 % 60);
    const int seconds = int(e / 1000 % 60);
    const int millis = int(e % 1000);
    QString text;
    QString fmt = QStringLiteral("%.3f");
    if (hours != 0)
        text = QString::number(hours) + QStringLiteral(" h");
    if (minutes != 0) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += QString::number(minutes) + QStringLiteral(" mn");
        fmt = QStringLiteral("%.0f");
    }
    if (text.isEmpty() || millis != 0) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += FormatNum(fmt, float(seconds + millis / 1000.0)) + QStringLiteral(" s");
    }
    return text;
}
