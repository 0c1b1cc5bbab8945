#pragma once
// The running programs, read from the process list's output directly: a
// start-up check that is refused must leave no file behind, and one run by
// a user who cannot write the shared folder must still see the list.

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

// The process list, asked for when the object is made and read by Take():
// the caller goes on meanwhile (the tool takes a while to start and to read
// every process). Needs no application object, so it can be asked for
// before the window system is reached. A list nobody took is dropped with
// the object, its tool ended and waited for.
class ProgramsListing {
public:
    ProgramsListing();
    ~ProgramsListing();
    ProgramsListing(const ProgramsListing &) = delete;
    ProgramsListing &operator=(const ProgramsListing &) = delete;

    // The paths of the running programs, one a line, once the tool has
    // ended; empty when it could not be run or has not ended within 5 s of
    // this call. The first call only waits; later ones give the same list.
    QByteArrayList Take();

private:
    void Stop();

    long long m_pid = -1;
    int m_fd = -1;
    QByteArray m_output;
    QByteArrayList m_programs;
};

// The paths of the running programs, one a line; empty when the list
// cannot be had in time.
QByteArrayList RunningPrograms();

// How many of `programs` have a path holding "/" + `prog` (a bundle's name
// such as "Tarvello.app").
int CountInstances(const QByteArrayList &programs, const QString &prog);

// Both at once: 0 when the list cannot be had in time.
int RunningInstances(const QString &prog);
