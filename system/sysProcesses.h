#pragma once
// The running programs, read in-process (SysPlatform::RunningProcesses): a
// start-up check that is refused must leave no file behind, and one run by
// a user who cannot write the shared folder must still see the list.

#include <QByteArrayList>
#include <QString>

// The paths of the running programs, one an item.
QByteArrayList RunningPrograms();

// How many of `programs` have a path holding "/" + `prog` (a bundle's name
// such as "Tarvello.app").
int CountInstances(const QByteArrayList &programs, const QString &prog);

// Both at once.
int RunningInstances(const QString &prog);
