// ConvertHexaToRep on any part, into a destination that already holds files
// (and, by the mode, links to a canary tree beside it).
//
// Input: a mode byte, then the payload. Mode bit 0 clear: the payload is the
// archive, written as hexadecimal by the target (so that the fuzzer works on
// the zip structure); set: the payload is the part's text itself (digits,
// letter case, odd lengths). Bits 1-3 plant links in the destination: "lnk"
// to the canary folder, "flink" to a canary file, "sub/deep" to a canary
// sub-folder.
//
// Whatever the part: nothing outside the destination changes; a failure
// leaves the destination exactly as it was and shows one message; a success
// shows none and leaves every entry whole, as the archive holds it, with
// nothing else new in the destination.

#include "FuzzSupport.h"

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "util/utlStrings.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <zip.h>

#include <cstdio>
#include <unistd.h>

namespace {

QString describe(const QMap<QString, QByteArray> &tree)
{
    QString out;
    for (auto it = tree.begin(); it != tree.end(); ++it)
        out += QStringLiteral("\n    ") + it.key() + QStringLiteral(" ")
               + QString::fromLatin1(it.value().left(1)) + QStringLiteral(" %1 bytes").arg(it.value().size() - 1);
    return out;
}

// The archive's entries as libzip reads them from memory: name -> contents
// ("D" for a folder entry: a name ending in "/", or Unix attributes saying
// folder). False when libzip cannot read it all. `dataInFolder` tells that a
// folder entry carries data, which no sound part has.
bool readArchive(const QByteArray &archive, QMap<QByteArray, QByteArray> &entries,
                 bool &dataInFolder)
{
    dataInFolder = false;
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t *src = zip_source_buffer_create(archive.constData(), zip_uint64_t(archive.size()), 0, &err);
    if (!src)
        return false;
    zip_t *za = zip_open_from_source(src, ZIP_RDONLY, &err);
    zip_error_fini(&err);
    if (!za) {
        zip_source_free(src);
        return false;
    }
    bool ok = true;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; ok && i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)
            || !(st.valid & ZIP_STAT_SIZE) || st.size > (64u << 20)) {
            ok = false;
            break;
        }
        QByteArray name(st.name);
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        const bool folderMode = zip_file_get_external_attributes(za, zip_uint64_t(i), 0, &opsys, &attr) == 0
                                && opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & 0170000) == 0040000;
        if (name.endsWith('/') || folderMode) {
            if (name.endsWith('/'))
                name.chop(1);
            entries[name] = "D";
            dataInFolder = dataInFolder || st.size > 0;
            continue;
        }
        zip_file_t *zf = zip_fopen_index(za, zip_uint64_t(i), 0);
        if (!zf) {
            ok = false;
            break;
        }
        QByteArray data(qsizetype(st.size), '\0');
        const zip_int64_t r = st.size ? zip_fread(zf, data.data(), st.size) : 0;
        ok = r == zip_int64_t(st.size);
        zip_fclose(zf);
        entries[name] = "F" + data;
    }
    zip_discard(za);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Fuzz::Input in(data, size);
    const bool rawText = in.mode() & 1;
    const QByteArray payload = in.rest();
    const QByteArray partText = rawText ? payload : BytesToHexa(payload).toLatin1();

    const QString work = Fuzz::scratchFolder() + QStringLiteral("/unpack");
    const QString canary = work + QStringLiteral("/canary");
    const QString dest = work + QStringLiteral("/dest");
    const QString part = work + QStringLiteral("/part.txt");
    Fuzz::removeTree(work);
    QDir().mkpath(canary + QStringLiteral("/cd"));
    QDir().mkpath(dest + QStringLiteral("/sub"));
    Fuzz::writeFile(canary + QStringLiteral("/c1"), "canary one");
    Fuzz::writeFile(canary + QStringLiteral("/cd/c2"), "canary two");
    Fuzz::writeFile(dest + QStringLiteral("/keep.txt"), "old keep");
    Fuzz::writeFile(dest + QStringLiteral("/sub/old.bin"), "old sub");
    if (in.mode() & 2)
        ::symlink("../canary", QFile::encodeName(dest + QStringLiteral("/lnk")).constData());
    if (in.mode() & 4)
        ::symlink(QFile::encodeName(canary + QStringLiteral("/c1")).constData(),
                  QFile::encodeName(dest + QStringLiteral("/flink")).constData());
    if (in.mode() & 8)
        ::symlink("../../canary/cd", QFile::encodeName(dest + QStringLiteral("/sub/deep")).constData());
    FUZZ_CHECK(Fuzz::writeFile(part, partText), part);

    const auto canaryBefore = Fuzz::snapshot(canary);
    const auto destBefore = Fuzz::snapshot(dest);

    DialGateway::clearRules();
    DialGateway::clearHistory();
    DialGateway::addRule(QString(), QStringLiteral("N"), -1);
    MacFiles files;
    const int rc = files.ConvertHexaToRep(part, dest);
    const QVector<DialRequest> asked = DialGateway::history();
    DialGateway::clearRules();
    DialGateway::clearHistory();

    // With FUZZ_VERBOSE set, each input's outcome is printed: what the
    // robustness table reports for the corpus.
    static const bool verbose = qEnvironmentVariableIsSet("FUZZ_VERBOSE");
    if (verbose)
        std::fprintf(stderr, "  -> %s\n",
                     rc == 0 ? "unpacked"
                             : qPrintable(QStringLiteral("refused: ") + asked.value(0).mess.replace(QLatin1String("\r\n"), QLatin1String(" "))));

    const auto canaryAfter = Fuzz::snapshot(canary);
    const auto destAfter = Fuzz::snapshot(dest);
    const QString what = QStringLiteral("rc %1, part of %2 characters, destination after:").arg(rc).arg(partText.size())
                         + describe(destAfter);

    FUZZ_CHECK(canaryAfter == canaryBefore, what + QStringLiteral("\n  canary after:") + describe(canaryAfter));
    FUZZ_CHECK(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                   == (QStringList{QStringLiteral("canary"), QStringLiteral("dest"), QStringLiteral("part.txt")}),
               what + QStringLiteral("\n  beside it: ")
                   + QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).join(QLatin1Char(' ')));
    FUZZ_CHECK(Fuzz::readFile(part) == partText, what);

    if (rc != 0) {
        FUZZ_CHECK(asked.size() == 1 && !asked[0].mess.isEmpty() && asked[0].mess.contains(QStringLiteral("part.txt")),
                   what + QStringLiteral("\n  %1 messages").arg(asked.size()));
        FUZZ_CHECK(destAfter == destBefore, what + QStringLiteral("\n  before:") + describe(destBefore));
        return 0;
    }

    FUZZ_CHECK(asked.isEmpty(), what + QStringLiteral("\n  message: ") + asked.value(0).mess);
    // An accepted part is a valid archive; its entries are all there, whole.
    TBytes archive = rawText ? HexaToBytes(QString::fromLatin1(payload)) : payload;
    FUZZ_CHECK(!archive.isEmpty(), what);
    QMap<QByteArray, QByteArray> entries;
    bool dataInFolder = false;
    const bool readable = readArchive(archive, entries, dataInFolder);
    FUZZ_CHECK(!dataInFolder, what + QStringLiteral("\n  accepted a folder entry that carries data"));
    FUZZ_CHECK(readable, what + QStringLiteral("\n  accepted, but libzip cannot read it"));
    QSet<QString> expected;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QString name = QFile::decodeName(it.key());
        expected.insert(name);
        for (int s = name.indexOf(QLatin1Char('/')); s >= 0; s = name.indexOf(QLatin1Char('/'), s + 1))
            expected.insert(name.left(s));
        FUZZ_CHECK(destAfter.value(name) == it.value(),
                   what + QStringLiteral("\n  entry ") + name + QStringLiteral(" differs"));
    }
    for (auto it = destAfter.begin(); it != destAfter.end(); ++it)
        if (!expected.contains(it.key()))
            FUZZ_CHECK(destBefore.value(it.key()) == it.value(),
                       what + QStringLiteral("\n  unexpected or changed: ") + it.key());
    return 0;
}
