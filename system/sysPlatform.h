#pragma once
// The platform half of the system services: where the running program lives
// and the command lines of the tools that the shell runs. One source file per
// system (system/platform/), chosen by the build; nothing else in the
// installer knows which system it runs on.
//
// Every path is handed over raw; the command line returned quotes it as one
// shell argument and keeps it from being read as an option.

#include <QByteArrayList>
#include <QList>
#include <QString>
#include <QStringList>

namespace SysPlatform {

// Full path of the running executable.
QString ExecutablePath();

// A running process: its id and its executable's full path.
struct RunningProcess {
    long pid = 0;
    QByteArray path;
};

// The running processes, each by its executable's full path as "ps -Ao comm"
// prints it on macOS (no header line), the caller's own process included.
// Read in-process: at start-up a command would cost the first window a
// quarter of its time. Left out: a child of the caller still running the
// caller's executable, a fork on its way to run another program (Qt's D-Bus
// thread starts dbus-launch so while the window comes up), which would count
// as a second instance.
QList<RunningProcess> RunningProcesses();

// The account (effective user id) a process runs as; -1 when it has ended.
long ProcessAccount(long pid);

// The machine's folder for every user's temporary files (sticky, open to
// all), and the one where only the superuser keeps the files of running
// services; each as the system names it, without a link on the way, and
// ending in "/".
QString SharedTempFolder();
QString RootRunFolder();

// Lists one line per running process ending with its executable's full path
// after a header line, with the virtual and resident sizes in kilobytes
// first (as "ps -Ao vsz,rss,comm" does on macOS).
QString ProcessMemoryCommand();

// Prints the entries of the property list `plistPath` as `defaults read`
// does: `    CFBundleVersion = "1.2.3";`.
QString BundleInfoCommand(const QString &plistPath);

// Opens a document, folder or application with the desktop's default
// handler, without waiting for it.
QString OpenCommand(const QString &path);

// The folders where a file system is mounted, as the system lists them.
QStringList MountPoints();

// Raises the limit of open files to the highest the system allows this
// process, as macOS applications do at start: one started from the Finder
// gets 256, too few for unpacking a large product quickly. Harmless when
// the limit cannot be raised.
void RaiseOpenFileLimit();

// Names the system's own time zone for the C library once, at the start
// of the program, before any thread: unnamed, Linux's C library checks its
// file again for each date it converts, and libzip converts the date of
// every entry of a part (3,000 checks, 4 % of a large unpack). The same
// zone either way; nothing where the system does not check.
void SettleTimeZone();

// Tests only: pretend the running executable is `path` ("" to stop).
void OverrideExecutablePath(const QString &path);

// `path` as one shell argument that no tool can take for an option: quoted,
// and behind "./" when it begins with "-". For tools that know no "--".
QString PathArgument(const QString &path);

// Implemented by each system's file.
QString NativeExecutablePath();

} // namespace SysPlatform
