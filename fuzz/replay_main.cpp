// Replays a fuzz target's corpus without libFuzzer: every file of the
// folders (or the files) named on the command line, in name order, goes
// through the target once. A broken rule aborts; an empty corpus fails too,
// since it would mean the test checks nothing.

#include "FuzzSupport.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char **argv)
{
    QStringList inputs;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const QFileInfo info(arg);
        if (info.isDir()) {
            const QDir dir(arg);
            for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name))
                inputs << dir.filePath(name);
        } else if (info.isFile()) {
            inputs << arg;
        } else {
            std::fprintf(stderr, "replay: no such file or folder: %s\n", argv[i]);
            return 2;
        }
    }
    if (inputs.isEmpty()) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    for (const QString &path : qAsConst(inputs)) {
        const QByteArray bytes = Fuzz::readFile(path);
        std::fprintf(stderr, "replay: %s\n", QFileInfo(path).fileName().toLocal8Bit().constData());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()),
                               size_t(bytes.size()));
    }
    std::printf("replayed %lld inputs\n", static_cast<long long>(inputs.size()));
    return 0;
}
