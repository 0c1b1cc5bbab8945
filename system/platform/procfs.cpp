/*
 * Answers questions about processes by reading /proc afresh on each call; nothing is kept in
 * between, so a process can end between two calls. Pids lists the ids, and the other calls take
 * one id and report an ended process through an empty string, -1 or false. Parent and Sizes both
 * work on the stat line cut after the name, while Comm tries the exe link, then the command line,
 * then the short name.
 */
#include "system/platform/procfs.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace {

std::string dirOf(long pid)
{
    return "/proc/" + std::to_string(pid);
}

// /proc files report a size of zero: read until the end.
std::string readFile(const std::string &path)
{
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    ::close(fd);
    return out;
}

// The fields of /proc/<pid>/stat after the name, which may hold anything:
// the state first. Empty when the process has ended.
std::string statFields(long pid)
{
    const std::string stat = readFile(dirOf(pid) + "/stat");
    // The name may itself hold a `)`, so the last one ends it: `7 (a) b) S 1` leaves ` S 1`.
    const size_t close = stat.rfind(')');
    return close == std::string::npos ? std::string() : stat.substr(close + 1);
}

std::string printable(std::string s)
{
    // Compared as unsigned, because UTF-8 bytes above 0x7f would be negative as signed char and
    // turn into `?`.
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return s;
}

} // namespace

namespace ProcFs {

std::vector<long> Pids()
{
    std::vector<long> pids;
    if (DIR *d = opendir("/proc")) {
        while (const dirent *e = readdir(d)) {
            char *end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            // `self` converts to 0 and `12ab` stops before its end; neither is a process.
            if (pid > 0 && end && *end == '\0')
                pids.push_back(pid);
        }
        closedir(d);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::string Comm(long pid)
{
    const std::string dir = dirOf(pid);
    char buf[4096];
    // readlink writes no terminator, so the string is built from the length it returns.
    const ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0)
        return printable(std::string(buf, size_t(n)));
    // Another user's process: its first argument is the best path left.
    const std::string cmdline = readFile(dir + "/cmdline");
    const std::string arg0 = cmdline.substr(0, cmdline.find('\0'));
    if (!arg0.empty())
        return printable(arg0);
    std::string comm = readFile(dir + "/comm");
    if (comm.empty())
        return comm;
    if (comm.back() == '\n')
        comm.pop_back();
    return printable("(" + comm + ")");
}

long Parent(long pid)
{
    std::istringstream in(statFields(pid));
    std::string state;
    long parent = -1;
    in >> state >> parent;
    return in ? parent : -1;
}

bool Sizes(long pid, unsigned long long &vszKb, unsigned long long &rssKb)
{
    const std::string fields = statFields(pid);
    if (fields.empty())
        return false;
    std::istringstream in(fields);
    std::string field;
    // Fields after the name: state is field 3; vsize is 23, rss 24.
    unsigned long long vsize = 0;
    long long rssPages = 0;
    // A line that ends early leaves the missing sizes at 0 and still counts as success.
    for (int i = 3; i <= 24 && (in >> field); ++i) {
        if (i == 23)
            vsize = std::strtoull(field.c_str(), nullptr, 10);
        else if (i == 24)
            rssPages = std::strtoll(field.c_str(), nullptr, 10);
    }
    vszKb = vsize / 1024;
    // The resident size is counted in pages: 500 pages of 4096 bytes give 2000 KB.
    rssKb = rssPages > 0 ? static_cast<unsigned long long>(rssPages) * sysconf(_SC_PAGESIZE) / 1024 : 0;
    return true;
}

} // namespace ProcFs
