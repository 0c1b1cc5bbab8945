#pragma once
// Driving the real installer from outside, as a person would, on an X
// display (Xvfb in the test suite): the process in its sandbox, its windows
// found by title, clicks at a page's positions, typed text and keys. Every
// wait has a generous limit, for loaded machines.

#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

// Patience for any one thing to happen on screen.
constexpr int XPatienceMs = 60000;

// Runs xdotool; its standard output, trimmed.
QString xdo(const QStringList &args);

// Empty when the end-to-end tests can run here, else why not.
QString xDriverUnavailable();

// The window's place and size on the screen.
QRect windowGeometry(const QString &window);

// A click at a point of the window (window coordinates), the pointer staying there.
void clickAt(const QString &window, int x, int y);
// A click in the middle of a page button (84 × 22) whose top-left is given.
void clickButton(const QString &window, int left, int top);
// Text typed and keys pressed where the pointer is (the X focus follows it
// when no window manager runs).
void typeText(const QString &text);
void pressKeys(const QString &keys);

// A failed case leaves its evidence (FailureEvidence.h) when the process
// is ended.
class InstallerProcess {
public:
    InstallerProcess(const QString &executable, const QString &root, const QString &home,
                     const QStringList &args = {});
    ~InstallerProcess();
    InstallerProcess(const InstallerProcess &) = delete;
    InstallerProcess &operator=(const InstallerProcess &) = delete;

    bool started();
    // The visible window of the installer with that title, other than
    // `other`, once it shows; "" when none came.
    QString waitWindow(const QString &title, const QString &other = QString());
    // Any visible window of the installer but those listed, once one shows
    // (for a window whose title is not known, such as an untitled message).
    QString waitOtherWindow(const QStringList &others);
    // The titles of the installer's visible windows.
    QStringList visibleTitles();
    bool running() const { return m_proc.state() != QProcess::NotRunning; }
    // The journal of this launch (the last one below its sandbox, when the
    // journal is on) holds `line`.
    bool journalSays(const QString &line) const;
    bool finished(int ms = XPatienceMs);
    int exitCode() const;

private:
    QStringList visibleWindows();
    QProcess m_proc;
    QString m_root;
};

// The removal page's caption, and the places of the pages' controls, in
// window coordinates.
inline const char *const RemovalTitle = "Désinstallation Tarvello";
inline const QPoint NextButton(336, 336), PrecButton(244, 336), QuitButton(464, 336);
inline const QPoint ProjectsBox(208 + 120, 244 + 10);                 // edRepDoss
inline const QPoint ProductLinkBox(276 + 12 + 10, 104 + 35 + 15);     // cbInstRacc
inline const QPoint HelpLinkBox(276 + 12 + 10, 104 + 72 + 15);        // cbInstHelp
inline const QPoint ProjectsInstallBox(276 + 12 + 10, 104 + 108 + 9);  // cbInstDoss
inline const QPoint RemovalOption(320 + 10, 201 + 9);                 // rbUninstall
inline const QPoint ProjectsRemovalBox(284 + 12 + 10, 140 + 43 + 9);   // cbInstDoss of the removal page
