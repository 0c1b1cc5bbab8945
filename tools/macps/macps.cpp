// Lists the running processes as macOS "ps -A -o <columns>" does, for the
// columns the installer asks for: comm (the executable's full path), vsz and
// rss (kilobytes), pid. Reads /proc as the installer's own checks do
// (system/platform/procfs.h); its own process is left out, since it runs
// from the installer's bundle and must not count as an installer.
//
//   macps -Ao comm
//   macps -Ao vsz,rss,comm

#include "system/platform/procfs.h"

#include <cstdio>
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

    std::string header;
    for (Col c : cols) {
        if (!header.empty())
            header += ' ';
        header += c == Col::Comm ? "COMM" : c == Col::Vsz ? "   VSZ" : c == Col::Rss ? "   RSS" : "  PID";
    }
    std::printf("%s\n", header.c_str());

    const long self = long(getpid());
    for (long pid : ProcFs::Pids()) {
        if (pid == self)
            continue;
        unsigned long long vsz = 0, rss = 0;
        // A process that ended while we looked is simply not listed.
        if (!ProcFs::Sizes(pid, vsz, rss))
            continue;
        std::string line;
        for (Col c : cols) {
            if (!line.empty())
                line += ' ';
            char num[32];
            switch (c) {
            case Col::Comm:
                line += ProcFs::Comm(pid);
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
