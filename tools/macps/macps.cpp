// Lists the running processes as macOS "ps -A -o <columns>" does, for the
// columns the installer asks for: comm (the executable's full path), vsz and
// rss (kilobytes), pid. Reads /proc; its own process is left out, since it
// runs from the installer's bundle and must not count as an installer.
//
//   macps -Ao comm
//   macps -Ao vsz,rss,comm

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

enum class Col { Comm, Vsz, Rss, Pid };

bool parseColumns(const std::string &list, std::vector<Col> &cols)
{
    std::stringstream in(list);
    std::string name;
    while (std::getline(in, name, ',')) {
        if (name == "comm" || name == "command" || name == "ucomm")
            cols.push_back(Col::Comm);
        else if (name == "vsz")
            cols.push_back(Col::Vsz);
        else if (name == "rss")
            cols.push_back(Col::Rss);
        else if (name == "pid")
            cols.push_back(Col::Pid);
        else {
            std::fprintf(stderr, "macps: colonne inconnue : %s\n", name.c_str());
            return false;
        }
    }
    return !cols.empty();
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// ps shows what cannot be printed as "?", so that one process is one line.
std::string printable(std::string s)
{
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return s;
}

std::string commOf(const std::string &dir)
{
    std::vector<char> buf(4096);
    const ssize_t n = readlink((dir + "/exe").c_str(), buf.data(), buf.size() - 1);
    if (n > 0)
        return std::string(buf.data(), size_t(n));
    // Another user's process: its first argument is the best path left.
    const std::string cmdline = readFile(dir + "/cmdline");
    const std::string arg0 = cmdline.substr(0, cmdline.find('\0'));
    if (!arg0.empty())
        return arg0;
    std::string comm = readFile(dir + "/comm");
    if (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    return "(" + comm + ")";
}

// Virtual size and resident size in kilobytes, from /proc/<pid>/stat.
bool sizesOf(const std::string &dir, unsigned long long &vszKb, unsigned long long &rssKb)
{
    const std::string stat = readFile(dir + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream in(stat.substr(close + 1));
    std::string field;
    // Fields after the name: state is field 3; vsize is 23, rss 24.
    unsigned long long vsize = 0;
    long long rssPages = 0;
    for (int i = 3; i <= 24 && (in >> field); ++i) {
        if (i == 23)
            vsize = std::strtoull(field.c_str(), nullptr, 10);
        else if (i == 24)
            rssPages = std::strtoll(field.c_str(), nullptr, 10);
    }
    vszKb = vsize / 1024;
    rssKb = rssPages > 0 ? static_cast<unsigned long long>(rssPages) * sysconf(_SC_PAGESIZE) / 1024 : 0;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<Col> cols;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string list;
        if (a == "-o" || a == "-Ao") {
            if (i + 1 >= argc)
                break;
            list = argv[++i];
        } else if (a.rfind("-Ao", 0) == 0) {
            list = a.substr(3);
        } else if (a.rfind("-o", 0) == 0) {
            list = a.substr(2);
        } else if (a == "-A" || a == "-e") {
            continue;
        } else {
            std::fprintf(stderr, "macps: option inconnue : %s\n", a.c_str());
            return 1;
        }
        if (!parseColumns(list, cols))
            return 1;
    }
    if (cols.empty()) {
        std::fprintf(stderr, "usage : macps -Ao comm | -Ao vsz,rss,comm\n");
        return 1;
    }

    std::vector<long> pids;
    if (DIR *d = opendir("/proc")) {
        while (const dirent *e = readdir(d)) {
            char *end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (pid > 0 && end && *end == '\0')
                pids.push_back(pid);
        }
        closedir(d);
    }
    std::sort(pids.begin(), pids.end());

    std::string header;
    for (Col c : cols) {
        if (!header.empty())
            header += ' ';
        header += c == Col::Comm ? "COMM" : c == Col::Vsz ? "   VSZ" : c == Col::Rss ? "   RSS" : "  PID";
    }
    std::printf("%s\n", header.c_str());

    const long self = long(getpid());
    for (long pid : pids) {
        if (pid == self)
            continue;
        const std::string dir = "/proc/" + std::to_string(pid);
        unsigned long long vsz = 0, rss = 0;
        // A process that ended while we looked is simply not listed.
        if (!sizesOf(dir, vsz, rss))
            continue;
        std::string line;
        for (Col c : cols) {
            if (!line.empty())
                line += ' ';
            char num[32];
            switch (c) {
            case Col::Comm:
                line += printable(commOf(dir));
                break;
            case Col::Vsz:
                std::snprintf(num, sizeof num, "%6llu", vsz);
                line += num;
                break;
            case Col::Rss:
                std::snprintf(num, sizeof num, "%6llu", rss);
                line += num;
                break;
            case Col::Pid:
                std::snprintf(num, sizeof num, "%5ld", pid);
                line += num;
                break;
            }
        }
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
