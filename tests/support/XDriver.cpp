/*
 * Drives a real installer window on an X display by starting one xdotool process per query or
 * action. InstallerProcess owns the installer: started() comes first, then the wait functions poll
 * for windows and return their ids, which the click and geometry functions take. Progress can also
 * be read from the journals under the installer's root. The destructor saves evidence and ends an
 * installer that still runs.
 */
#include "XDriver.h"

#include "FailureEvidence.h"
#include "Sandbox.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

QString xdo(const QStringList &args)
{
    // Failure is not reported: when xdotool cannot start or prints nothing, callers get an empty
    // string.
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(XPatienceMs);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString xDriverUnavailable()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("No X display: run the end-to-end tests through ctest, which gives each an X server of its own.");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        return QStringLiteral("xdotool is not installed.");
    return QString();
}

QRect windowGeometry(const QString &window)
{
    // The lines may come in any order, since moveLeft and moveTop keep the size while setWidth and
    // setHeight keep the corner. X=100 with WIDTH=400 gives left 100 and right 499. Other keys are
    // ignored, and no output leaves a null rectangle.
    QRect r;
    const QString shell = xdo({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    for (const QString &line : shell.split(QLatin1Char('\n'))) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (key == QLatin1String("X"))
            r.moveLeft(value);
        else if (key == QLatin1String("Y"))
            r.moveTop(value);
        else if (key == QLatin1String("WIDTH"))
            r.setWidth(value);
        else if (key == QLatin1String("HEIGHT"))
            r.setHeight(value);
    }
    return r;
}

void clickAt(const QString &window, int x, int y)
{
    // The click names no window and lands wherever the pointer is, so --sync must first wait for
    // the move to take place.
    xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), window,
         QString::number(x), QString::number(y)});
    xdo({QStringLiteral("click"), QStringLiteral("1")});
}

void clickButton(const QString &window, int left, int top)
{
    clickAt(window, left + 42, top + 11);
}

void typeText(const QString &text)
{
    // xdotool types a character missing from the keyboard map on a key it
    // binds for that character and unbinds after the delay. A busy installer
    // could read the key once unbound and get another character, so such
    // characters go one at a time, with time to be read.
    QString run;
    const auto type = [](const QString &keys, const char *delay) {
        xdo({QStringLiteral("type"), QStringLiteral("--delay"), QLatin1String(delay), QStringLiteral("--"), keys});
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].unicode() < 128) {
            run += text[i];
            continue;
        }
        // What has gathered must go out first to keep the order: "aéb" is sent as "a", "é", "b".
        if (!run.isEmpty())
            type(run, "30");
        run.clear();
        // A character outside the basic plane takes two QChars, and splitting the pair would send
        // two invalid halves.
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        type(text.mid(i, n), "1000");
        i += n - 1;
    }
    if (!run.isEmpty())
        type(run, "30");
}

void pressKeys(const QString &keys)
{
    xdo({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30"), keys});
}

InstallerProcess::InstallerProcess(const QString &executable, const QString &root, const QString &home,
                                   const QStringList &args)
    : m_root(root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set here so that the windows open on the X display xdotool talks to, whatever platform the
    // test itself uses.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("SETUP_ROOT"), root);
    env.insert(QStringLiteral("HOME"), home);
    m_proc.setProcessEnvironment(env);
    m_proc.setProcessChannelMode(QProcess::ForwardedChannels);
    m_proc.start(executable, args);
}

InstallerProcess::~InstallerProcess()
{
    // A window that never came may be an installer that ended first.
    QString ending;
    // Read before the kill below, because a killed process also reports CrashExit.
    if (m_proc.state() == QProcess::NotRunning)
        ending = m_proc.exitStatus() == QProcess::CrashExit
            ? QStringLiteral("the installer had crashed")
            : QStringLiteral("the installer had ended with code %1").arg(m_proc.exitCode());
    SaveFailureEvidence(m_root, ending);
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.kill();
        m_proc.waitForFinished(XPatienceMs);
    }
}

bool InstallerProcess::started()
{
    return m_proc.waitForStarted(XPatienceMs);
}

QStringList InstallerProcess::visibleWindows()
{
    // Without a match the output is empty, and SkipEmptyParts turns it into an empty list instead
    // of one empty id.
    return xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                QString::number(m_proc.processId())})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString InstallerProcess::waitWindow(const QString &title, const QString &other)
{
    QDeadlineTimer deadline(XPatienceMs);
    // Only the Running state keeps the loop going, so an installer that ends stops the wait early,
    // and a call made before started() can return empty at once. Passing a known window as `other`
    // lets a second one with the same title be found.
    while (!deadline.hasExpired() && m_proc.state() == QProcess::Running) {
        for (const QString &id : visibleWindows()) {
            if (id != other && xdo({QStringLiteral("getwindowname"), id}) == title) {
                QTest::qWait(300);   // let it finish mapping and painting
                return id;
            }
        }
        // qWait runs the event loop, through which m_proc notices that the installer has ended.
        QTest::qWait(100);
    }
    return QString();
}

QString InstallerProcess::waitOtherWindow(const QStringList &others)
{
    QDeadlineTimer deadline(XPatienceMs);
    while (!deadline.hasExpired() && m_proc.state() == QProcess::Running) {
        for (const QString &id : visibleWindows()) {
            if (!others.contains(id)) {
                QTest::qWait(300);
                return id;
            }
        }
        QTest::qWait(100);
    }
    return QString();
}

QStringList InstallerProcess::visibleTitles()
{
    QStringList titles;
    for (const QString &id : visibleWindows())
        titles << xdo({QStringLiteral("getwindowname"), id});
    return titles;
}

bool InstallerProcess::journalSays(const QString &line) const
{
    const QList<QStringList> journals = journalLines(m_root + QStringLiteral("/Users/Shared/Tarvello"));
    if (journals.isEmpty())
        return false;
    // Two launches within a second share a journal: this one's lines are
    // those after its start.
    const QStringList &lines = journals.last();
    // The whole line must match. With start, A, start, B the last start is at index 2, so B is
    // found and A is not. Without a start line the index is -1 and mid returns the full list.
    return lines.mid(lines.lastIndexOf(QStringLiteral("Lancement Setup_Tarvello"))).contains(line);
}

bool InstallerProcess::finished(int ms)
{
    // The state is checked first because waitForFinished returns false for a process that has
    // already ended.
    return m_proc.state() == QProcess::NotRunning || m_proc.waitForFinished(ms);
}

int InstallerProcess::exitCode() const
{
    // Meaningful only once finished() has returned true; a crash or a kill gives -1.
    return m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -1;
}
