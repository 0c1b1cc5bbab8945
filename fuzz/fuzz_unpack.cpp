// ConvertHexaToRep on any part, into a destination that already holds files
// (and, by the mode, links to a canary tree beside it).
//
// Input: a mode byte, then the payload. Mode bit 0 clear: the payload is the
// archive, written as hexadecimal by the target (so that the fuzzer works on
// the zip structure); set: the payload is the part's text itself (digits,
// letter case, odd lengths). Bits 1-3 plant links in the destination: "lnk"
// to the canary folder, "flink" to a canary file, "sub/deep" to a canary
// sub-folder. Bit 4 leaves no memory to inflate an entry whole, so each
// goes a piece at a time, when its record of pieces says how, or streams.
//
// Link entries are made as links when they lead inside the destination.
// Whatever the part: nothing outside the destination changes; a failure
// leaves the destination exactly as it was and shows one message; a success
// shows none and leaves every entry whole, as the archive holds it, under
// the name it is stored under, with nothing else new in the destination.

#include "FuzzSupport.h"

#include "dialogs/utlDialogs.h"
#include "files/packed/PackedPart.h"
#include "files/clsFiles.h"
#include "util/utlStrings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <zip.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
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
// folder; "L" and the target for a link). False when libzip cannot read it
// all. `dataInFolder` tells that a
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
        const bool unixMode = zip_file_get_external_attributes(za, zip_uint64_t(i), 0, &opsys, &attr) == 0
                              && opsys == ZIP_OPSYS_UNIX;
        const bool folderMode = unixMode && ((attr >> 16) & 0170000) == 0040000;
        const bool linkMode = unixMode && ((attr >> 16) & 0170000) == 0120000;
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
        entries[name] = (linkMode ? "L" : "F") + data;
    }
    zip_discard(za);
    return ok;
}

quint32 le(const QByteArray &b, qint64 at, int bytes)
{
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

// The central directory as stored: each entry's name as its bytes stand,
// in order. The stray bytes that end an extra field (too few for a record)
// are blanked in `archive`: other readers skip them, libzip wants zeros
// there. False when the directory cannot be walked.
bool centralNames(QByteArray &archive, QList<QByteArray> &names)
{
    const qint64 n = archive.size();
    qint64 eocd = n - 22;
    while (eocd >= 0 && !(le(archive, eocd, 4) == 0x06054b50 && eocd + 22 + le(archive, eocd + 20, 2) <= n))
        --eocd;
    if (eocd < 0)
        return false;
    quint64 count = le(archive, eocd + 10, 2), pos = le(archive, eocd + 16, 4);
    if (eocd >= 20 && le(archive, eocd - 20, 4) == 0x07064b50) {
        const quint64 z = le(archive, eocd - 12, 4) | (quint64(le(archive, eocd - 8, 4)) << 32);
        if (z + 56 > quint64(n))
            return false;
        count = le(archive, qint64(z) + 32, 4) | (quint64(le(archive, qint64(z) + 36, 4)) << 32);
        pos = le(archive, qint64(z) + 48, 4) | (quint64(le(archive, qint64(z) + 52, 4)) << 32);
    }
    for (quint64 k = 0; k < count; ++k) {
        if (pos + 46 > quint64(n) || le(archive, qint64(pos), 4) != 0x02014b50)
            return false;
        const qint64 p = qint64(pos);
        const qint64 nameLen = le(archive, p + 28, 2), extraLen = le(archive, p + 30, 2);
        if (p + 46 + nameLen + extraLen > n)
            return false;
        names.append(archive.mid(p + 46, nameLen));
        qint64 x = 0;
        while (x + 4 <= extraLen)
            x += 4 + le(archive, p + 46 + nameLen + x + 2, 2);
        for (; x < extraLen; ++x)
            archive[p + 46 + nameLen + x] = '\0';
        pos += 46 + nameLen + extraLen + le(archive, p + 32, 2);
    }
    return true;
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
    int rc = 0;
    QVector<DialRequest> asked;
    if (in.mode() & 16) {
        PackedPart::Options options;
        options.wholeMemory = 1;
        const PackedPart::Outcome o = PackedPart::Unpack(part, dest, options);
        rc = o.ok() ? 0 : 1;
        if (!o.ok()) {
            DialRequest shown;
            shown.mess = PackedPart::UnpackMessage(part, o);
            asked.append(shown);
        }
    } else {
        MacFiles files;
        rc = files.ConvertHexaToRep(part, dest);
        asked = DialGateway::history();
    }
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
    // Names exactly as stored: no control character in any, and a name
    // written as UTF-8 lands under those very bytes.
    QList<QByteArray> stored;
    FUZZ_CHECK(centralNames(archive, stored), what + QStringLiteral("\n  accepted, but its directory cannot be walked"));
    for (const QByteArray &raw : stored) {
        for (char c : raw)
            FUZZ_CHECK(quint8(c) >= 32 && c != 127,
                       what + QStringLiteral("\n  accepted the name ") + QString::fromLatin1(raw.toHex()));
        QByteArray name = raw.endsWith('/') ? raw.chopped(1) : raw;
        if (QString::fromUtf8(name).toUtf8() == name)
            FUZZ_CHECK(destAfter.contains(QString::fromUtf8(name)),
                       what + QStringLiteral("\n  no file under the stored name ") + QString::fromUtf8(name));
    }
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
    // A link made by the part leads inside the destination, or nowhere yet.
    const QByteArray destReal = QFile::encodeName(QFileInfo(dest).canonicalFilePath());
    for (auto it = destAfter.begin(); it != destAfter.end(); ++it) {
        if (!it.value().startsWith('L') || destBefore.value(it.key()) == it.value())
            continue;
        char real[PATH_MAX];
        if (::realpath(QFile::encodeName(dest + QLatin1Char('/') + it.key()).constData(), real))
            FUZZ_CHECK(QByteArray(real) == destReal || QByteArray(real).startsWith(destReal + '/'),
                       what + QStringLiteral("\n  the link ") + it.key() + QStringLiteral(" leads to ")
                           + QFile::decodeName(real));
    }
    for (auto it = destAfter.begin(); it != destAfter.end(); ++it)
        if (!expected.contains(it.key()))
            FUZZ_CHECK(destBefore.value(it.key()) == it.value(),
                       what + QStringLiteral("\n  unexpected or changed: ") + it.key());
    return 0;
}
