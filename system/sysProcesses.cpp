#include "system/sysProcesses.h"

#include "system/sysPlatform.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int ListingWaitMs = 5000;

void reap(pid_t pid)
{
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

ProgramsListing::ProgramsListing()
{
    // The shell hands its process to the tool rather than starting another.
    const QByteArray command = QFile::encodeName(QStringLiteral("exec ") + SysPlatform::ProcessListCommand());
    int fds[2];
    // No other program started meanwhile may hold the pipe open, or its end
    // would not be seen until that program ends.
    if (!SysPlatform::OpenPrivatePipe(fds))
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char sh[] = "sh";
    char dashC[] = "-c";
    char *argv[] = {sh, dashC, const_cast<char *>(command.constData()), nullptr};
    // A group of its own, so that a list given up ends the shell and the
    // tool it started alike.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    // posix_spawn makes no copy of this process, large once the window
    // system is loaded.
    const int failed = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (failed) {
        ::close(fds[0]);
        return;
    }
    m_pid = pid;
    m_fd = fds[0];
}

ProgramsListing::~ProgramsListing()
{
    Stop();
}

void ProgramsListing::Stop()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_pid > 0) {
        ::kill(-pid_t(m_pid), SIGKILL);
        reap(pid_t(m_pid));
    }
    m_pid = -1;
}

QByteArrayList ProgramsListing::Take()
{
    if (m_fd < 0)
        return m_programs;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ListingWaitMs);
    char chunk[16384];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            Stop();   // out of time: no list, as when the tool fails
            return m_programs;
        }
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno != EINTR) {
            Stop();
            return m_programs;
        }
        if (ready <= 0)
            continue;
        const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
        if (got > 0)
            m_output.append(chunk, qsizetype(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(m_fd);
    m_fd = -1;
    // The output is whole once the shell has closed it; the shell itself
    // ends right after, within the same time limit.
    for (;;) {
        const pid_t done = ::waitpid(pid_t(m_pid), nullptr, WNOHANG);
        if (done == pid_t(m_pid) || (done < 0 && errno != EINTR))
            break;
        if (Clock::now() >= deadline) {
            Stop();
            return m_programs;
        }
        ::usleep(1000);
    }
    m_pid = -1;
    m_programs = m_output.split('\n');
    m_output.clear();
    return m_programs;
}

QByteArrayList RunningPrograms()
{
    return ProgramsListing().Take();
}

int CountInstances(const QByteArrayList &programs, const QString &prog)
{
    // The tools print UTF-8 paths.
    const QString needle = QLatin1Char('/') + prog;
    int count = 0;
    for (const QByteArray &line : programs)
        if (QString::fromUtf8(line).contains(needle))
            ++count;
    return count;
}

int RunningInstances(const QString &prog)
{
    return CountInstances(RunningPrograms(), prog);
}
