// The unpack's stages, each on its own. The layout: its records are
// libzip's, entry for entry, every reader of a part shares them, a damaged
// directory is refused. The plan: what it refuses, without writing anything,
// and what it decides. The inflaters: every road that takes an entry gives
// the same bytes, a damaged entry is refused on every road. The commit: it
// puts everything in place, or leaves the destination as it was.

#include "PartFixtures.h"

#include "files/packed/Commit.h"
#include "files/packed/InflateRoads.h"
#include "files/packed/Layout.h"
#include "files/packed/Output.h"
#include "files/packed/Plan.h"
#include "files/clsFilesIntern.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

using namespace PackedPart;
using namespace Fixtures;

namespace {

// ---- Layout ----


Outcome readLayout(const QString &part, HexText &text, Directory &dir)
{
    // A failure to open is returned as it is, and `dir` is then left untouched. The caller owns
    // both objects, so the text stays open for whoever goes on to read the entries' data.
    const Outcome o = text.open(part);
    return o.ok() ? ReadUnpackLayout(text, dir, {}, {}) : o;
}

quint16 le16(const QByteArray &b, qsizetype at)
{
    // The casts to quint8 matter: where char is signed, a byte such as 0xFF would extend to a
    // negative number and spoil the upper half. The caller makes sure that `at + 1` is still
    // inside the array.
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}


// ---- Plan ----


// An entry as the layout gives it, from "kind:path[:size]" or "l:path>target";
// kinds f (file), d (folder), l (link), e (encrypted file), u (a method that
// cannot be read).
EntryRecord record(const QString &desc)
{
    // Fields are split at colons; a missing path reads as empty through value(1), but an empty
    // description has no kind character to read.
    const QStringList parts = desc.split(QLatin1Char(':'));
    EntryRecord e;
    const QChar kind = parts[0][0];
    QString path = parts.value(1);
    if (kind == QLatin1Char('l')) {
        e.kind = EntryRecord::Link;
        e.link = path.section(QLatin1Char('>'), 1).toUtf8();
        path = path.section(QLatin1Char('>'), 0, 0);
        // A link's data is its target, so its size is the target's length in bytes: 7 for
        // "../../x".
        e.size = e.link.size();
    } else if (kind == QLatin1Char('d')) {
        e.kind = EntryRecord::Folder;
    } else {
        e.size = 10;
    }
    // Kinds e and u are ordinary files with one flag turned: they take the branch above for their
    // size and differ from f just here.
    e.encrypted = kind == QLatin1Char('e');
    e.readable = kind != QLatin1Char('u');
    if (parts.size() > 2)
        e.size = parts[2].toLongLong();
    e.path = e.name = path.toUtf8();
    return e;
}

// The checks and the plan, as an unpack makes them.
Outcome makePlan(const QStringList &descs, const QString &dest, bool fresh, Plan &plan)
{
    std::vector<EntryRecord> entries;
    EntryChecks checks;
    for (const QString &s : descs) {
        entries.push_back(record(s));
        // The checks on single entries stop at the first refusal, so `together` and MakePlan see
        // lists whose entries each passed alone.
        if (const Outcome o = checks(entries.back()); !o.ok())
            return o;
    }
    if (const Outcome o = checks.together(entries); !o.ok())
        return o;
    // The destination has to exist already, since nothing here creates it; O_DIRECTORY makes the
    // open fail on anything but a folder.
    const int fd = ::open(QFile::encodeName(dest).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const Outcome o = MakePlan(fd, fresh, std::move(entries), plan);
    ::close(fd);
    return o;
}

// The destination from "f:path", "d:path" or "l:path>target".
void makeTree(const QString &root, const QStringList &descs)
{
    QDir().mkpath(root);
    for (const QString &s : descs) {
        const QString path = root + QLatin1Char('/') + s.mid(2).section(QLatin1Char('>'), 0, 0);
        // Parents are made first for all three kinds, so a description may name a deep path
        // without listing its folders.
        QDir().mkpath(QFileInfo(path).path());
        if (s.startsWith(QLatin1String("f:")))
            writeBytes(path, "déjà là");
        else if (s.startsWith(QLatin1String("d:")))
            QDir().mkpath(path);
        else
            QFile::link(s.section(QLatin1Char('>'), 1), path);
    }
}

QStringList listing(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // Paths come in no fixed order and are sorted below, so two listings of an unchanged folder
    // are equal.
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}


// ---- Inflate ----


const EntryRecord *find(const Directory &dir, const QByteArray &path)
{
    // The pointer leads into `dir.entries` and holds as long as that vector is neither changed nor
    // destroyed. An absent path gives null, which `runRoad` checks before use.
    for (const EntryRecord &e : dir.entries)
        if (e.path == path)
            return &e;
    return nullptr;
}

// What one road makes of one entry, into a file at `out`.
struct Result {
    Outcome outcome;
    // False with a good outcome means that the road declined the entry and left it to another one,
    // which is not a failure.
    bool taken = false;
};

// Opens the part, reads its layout and sends one entry down one road. Each call builds its own
// text, directory and buffers, so nothing carries over from one row to the next.
Result runRoad(const QString &part, const QByteArray &path, Inflater::Road road, const QString &out)
{
    Result r;
    HexText text;
    Directory dir;
    r.outcome = text.open(part);
    if (r.outcome.ok())
        r.outcome = ReadUnpackLayout(text, dir, {}, {});
    const EntryRecord *e = find(dir, path);
    if (!r.outcome.ok() || !e) {
        // An entry that is not in the layout becomes an Internal fault, so a misspelt name in a
        // row cannot pass for a road that declined. A fault from reading the layout is kept.
        r.outcome.fault = r.outcome.ok() ? Fault::Internal : r.outcome.fault;
        return r;
    }
    // `run` and `buffers` are declared before the inflater that receives them, so they are
    // destroyed after it.
    InflateRun run(text, Options());
    Buffers buffers;
    const std::unique_ptr<Inflater> inflater = Inflater::make(road, run, buffers);
    const QByteArray name = QFile::encodeName(out);
    // O_EXCL refuses a file that already exists, so each run needs an `out` of its own and cannot
    // be judged on bytes left by another one.
    EntryOutput output([&] { return ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); },
                       buffers.earlier);
    r.outcome = inflater->inflate(*e, output, r.taken);
    // A road that took the entry must have an open file and close it without error, as some write
    // errors show up no earlier than the close. A declined entry needs no file.
    if (r.outcome.ok() && r.taken && (output.file() < 0 || !output.close()))
        r.outcome.fault = Fault::WriteFailed;
    return r;
}

const char *roadName(Inflater::Road road)
{
    // Indexed by the value of Road, so the names must stay in the order of that enumeration, and a
    // new road needs its name here. They also end up in the row tags and in the output files'
    // names.
    static const char *const names[] = {"whole", "stored", "stored blocks", "pieces", "stream", "libzip"};
    return names[road];
}


// ---- Commit ----


EntryRecord recordOf(const char *path, EntryRecord::Kind kind = EntryRecord::File, const char *link = "")
{
    // Builds a record directly from its values, without the description syntax of `record`, for
    // plans that are going to be carried out.
    EntryRecord e;
    e.path = e.name = path;
    e.kind = kind;
    e.link = link;
    // The 7 bytes are the length of "nouveau", which `writeFiles` puts in each file, so the plan's
    // sizes match what is written. A link counts its target and a folder nothing.
    e.size = kind == EntryRecord::Link ? e.link.size() : kind == EntryRecord::File ? 7 : 0;
    return e;
}

// Everything below a folder: files with their content, links with their
// target, folders; links are not followed.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    // The map is ordered by path, so two snapshots compare equal whatever order the folder was
    // read in. Hidden entries are included, which makes a forgotten temporary file or folder show
    // up.
    QMap<QString, QByteArray> m;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        const QString rel = QDir(root).relativeFilePath(fi.filePath());
        // The link test has to come first: isDir() follows links and would report a link to a
        // folder as a folder. symLinkTarget() gives an absolute path even for a relative link,
        // hence the full paths in `commitCompletes`.
        m[rel] = fi.isSymLink() ? "-> " + fi.symLinkTarget().toUtf8()
                 : fi.isDir()   ? QByteArray("folder")
                                : readBytes(fi.filePath());
    }
    return m;
}

// A destination, the plan of a part for it, and the files the workers
// would write.
struct World {
    Sandbox sb;
    // Initialised from `sb`, so it must stay declared after it.
    QString dest = sb.file("dest");
    int fd = -1;
    Plan plan;

    World()
    {
        // "garde.txt" is not in the part and has to survive, "remplace.txt" is to be replaced, and
        // "zz" is an existing folder that gains new content.
        writeBytes(dest + "/garde.txt", "ancien");
        writeBytes(dest + "/remplace.txt", "ancien");
        QDir().mkpath(dest + "/zz");
        fd = ::open(QFile::encodeName(dest).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The entries cover a replaced file, a new folder with a file and a link in it, a new
        // folder inside an existing one, and a link at the top. "neuf/sous" and "zz/x" are not
        // listed, so they follow from the files below them.
        std::vector<EntryRecord> entries{
            recordOf("remplace.txt"), recordOf("neuf", EntryRecord::Folder), recordOf("neuf/a.txt"),
            recordOf("neuf/sous/b.txt"), recordOf("zz/x/c.txt"), recordOf("lien", EntryRecord::Link, "remplace.txt"),
            recordOf("neuf/lien", EntryRecord::Link, "a.txt"),
        };
        const Outcome o = MakePlan(fd, false, std::move(entries), plan);
        // A QVERIFY here would just leave the constructor, and the test would go on with a plan
        // that was never made; qFatal ends the program instead.
        if (!o.ok())
            qFatal("%s", qPrintable(o.reason()));
    }
    // The commit and the walker work through this descriptor. The tests declare the Commit after
    // the World, so it is destroyed first, while the descriptor is still open.
    ~World() { ::close(fd); }

    // Each file made as a worker makes it: under its own name in a hidden
    // folder, else under a temporary one beside its target.
    bool writeFiles(Commit &commit)
    {
        // The walker is given the commit's hidden folders so that a path below "neuf" leads to
        // where that folder is being prepared. makeFolders() must therefore have run before.
        FolderWalker walker(fd, 1, &commit.hidden());
        for (size_t i : plan.files) {
            QByteArray leaf;
            // Gives the descriptor of the parent folder and puts the last element in `leaf`:
            // "neuf/sous/b.txt" leaves "b.txt". The descriptor is not closed here.
            const int dfd = walker.parentOf(plan.entries[i].path, leaf);
            const QByteArray name = plan.direct[i] ? leaf : FilesIntern::TempName(leaf);
            const int file = ::openat(dfd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            // O_EXCL in the open, a short write and a failed close each end the work with false,
            // and the files after this one are not made.
            if (file < 0 || ::write(file, "nouveau", 7) != 7 || ::close(file) != 0)
                return false;
            // Tells the commit the name the file really has, temporary or final, once it is
            // written and closed; this is how complete() can find it.
            commit.made(i, name);
        }
        return true;
    }
};

} // namespace

class TestUnpackStages : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other slots, so the parts it makes are shared by them. The
    // _data slots run before the test of the same name and fill its rows.
    void initTestCase();

    void layoutSameAsLibzip();
    void layoutSharedByEveryReader();
    void layoutDamaged_data();
    void layoutDamaged();

    void planRefusals_data();
    void planRefusals();
    void planDecisions_data();
    void planDecisions();

    void inflateRoads_data();
    void inflateRoads();
    void inflateRefusals_data();
    void inflateRefusals();

    void commitCompletes();
    void commitRollsBack_data();
    void commitRollsBack();
    void commitPublishingReplacesNothing();

private:
    // Lives as long as the test object, unlike the sandboxes local to some tests, so names used in
    // it must not collide between rows.
    Sandbox m_sb;
    QString m_part;                           // a part of every kind of entry
    QByteArray m_archive;                     // its archive
    QMap<QByteArray, QByteArray> m_content;   // its files and the stored one -> their bytes
};

void TestUnpackStages::initTestCase()
{
    // Pieces (text over a block), stored blocks (noise), one block (a
    // short text): the packer's three kinds of Deflate entry; an executable,
    // an empty file, an empty folder and a link.
    m_content["long.txt"] = prose(2300000);
    m_content["bruit.bin"] = noise(300000, 7);
    m_content["court.txt"] = prose(5000);
    const QString src = m_sb.file("src");
    // At this point the map holds just the three files to pack. "stocke.txt" is added after Pack,
    // which keeps it out of this part.
    for (auto it = m_content.cbegin(); it != m_content.cend(); ++it)
        QVERIFY(writeBytes(src + "/" + QString::fromUtf8(it.key()), it.value()));
    QVERIFY(writeBytes(src + "/Contents/MacOS/prog", noise(5000, 3)));
    // The owner's execute right is added to the present permissions, since setPermissions replaces
    // the whole set. The layout test expects `exec` to come from it.
    QVERIFY(QFile::setPermissions(src + "/Contents/MacOS/prog",
                                  QFile::permissions(src + "/Contents/MacOS/prog") | QFile::ExeOwner));
    QVERIFY(writeBytes(src + "/Contents/vide.dat", QByteArray()));
    QVERIFY(QDir().mkpath(src + "/dossier vide"));
    // The target is relative to the link's own folder, "Contents", and the layout test expects the
    // archive to keep it in just this form.
    QVERIFY(QFile::link(QStringLiteral("MacOS/prog"), src + "/Contents/lien"));
    m_part = m_sb.file("packed.hex");
    QVERIFY(Pack(src, m_part).ok());
    m_archive = readArchive(m_part);
    // Stored entries are libzip's.
    m_content["stocke.txt"] = prose(70000);
    QVERIFY(writePart(m_sb.file("stored.hex"),
                      libzipArchive(m_sb.file("stored.zip"), {{"stocke.txt", m_content["stocke.txt"]}},
                                    ZIP_CM_STORE)));
    // Damaged copies: a wrong checksum, a declared size one byte short.
    for (const char *part : {"packed", "stored"}) {
        const QByteArray archive = readArchive(m_sb.file(part + QStringLiteral(".hex")));
        // Two parts times two fields give four files: packed-crc, packed-size, stored-crc and
        // stored-size, the names that the refusal rows use.
        for (const auto &[field, suffix] : {std::pair{Field::Crc, "-crc"}, std::pair{Field::Size, "-size"}}) {
            QByteArray damaged = archive;
            // `m_content` covers both parts, so each archive holds just some of its names and the
            // others are skipped. As a 32-bit number, quint32(-1) takes one away by wrapping
            // round: a declared 5000 becomes 4999.
            for (auto it = m_content.cbegin(); it != m_content.cend(); ++it)
                if (centralRecord(damaged, it.key()) >= 0)
                    patchEntry(damaged, it.key(), field, field == Field::Crc ? 1 : quint32(-1));
            QVERIFY(writePart(m_sb.file(part + QString::fromLatin1(suffix) + ".hex"), damaged));
        }
    }
}

// ---- Layout ----

void TestUnpackStages::layoutSameAsLibzip()
{
    HexText text;
    Directory dir;
    const Outcome o = readLayout(m_part, text, dir);
    QVERIFY2(o.ok(), qPrintable(o.reason()));

    zip_error_t err;
    zip_error_init(&err);
    // The 0 tells libzip not to free the buffer: it still belongs to `m_archive`, which has to
    // stay unchanged until the archive is closed. Once the open succeeds, the source belongs to
    // the archive and goes with it.
    zip_source_t *src = zip_source_buffer_create(m_archive.constData(), zip_uint64_t(m_archive.size()), 0, &err);
    zip_t *za = zip_open_from_source(src, ZIP_RDONLY, &err);
    QVERIFY(za);
    QCOMPARE(zip_get_num_entries(za, 0), zip_int64_t(dir.entries.size()));
    // Guards against a test that proves too little: at least one entry must carry pieces,
    // otherwise the comparison would pass on a part without them.
    bool pieces = false;
    for (size_t i = 0; i < dir.entries.size(); ++i) {
        const EntryRecord &e = dir.entries[i];
        zip_stat_t st;
        QCOMPARE(zip_stat_index(za, i, 0, &st), 0);
        // libzip numbers its entries in the order of the central directory, so the same index must
        // give the same entry on both sides.
        QCOMPARE(e.name, QByteArray(st.name));
        QCOMPARE(quint64(e.size), st.size);
        QCOMPARE(quint64(e.compSize), st.comp_size);
        QCOMPARE(e.crc, st.crc);
        QCOMPARE(e.method, quint16(st.comp_method));
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        QCOMPARE(zip_file_get_external_attributes(za, i, 0, &opsys, &attr), 0);
        QCOMPARE(e.unixMode, opsys == ZIP_OPSYS_UNIX);
        // For an entry made on Unix, the upper 16 bits of the external attributes hold the file
        // mode, type bits included.
        QCOMPARE(e.mode, attr >> 16);
        // The data follows the local header, its name and extra field.
        const qsizetype local = localHeader(m_archive, e.name);
        QCOMPARE(e.header, qint64(local));
        // A local header has 30 fixed bytes, with the name's length at offset 26 and the extra
        // field's at 28. For "long.txt" with no extra field, the data would begin at 30 + 8 = 38
        // bytes past the header. The lengths are read from the local header because its extra
        // field may differ from the directory's.
        QCOMPARE(e.data, qint64(local + 30 + le16(m_archive, local + 26) + le16(m_archive, local + 28)));
        // The end is exclusive: it is the first byte after the compressed data.
        QCOMPARE(e.end, e.data + e.compSize);
        pieces = pieces || !e.pieces.empty();
    }
    zip_close(za);
    QVERIFY(pieces);

    QMap<QByteArray, EntryRecord> byPath;
    // Entries are looked up by path from here on, because the checks below concern particular
    // entries and not their place in the archive.
    for (const EntryRecord &e : dir.entries)
        byPath.insert(e.path, e);
    QCOMPARE(byPath.value("Contents/lien").kind, EntryRecord::Link);
    QCOMPARE(byPath.value("Contents/lien").link, QByteArray("MacOS/prog"));
    QVERIFY(byPath.value("Contents/MacOS/prog").exec);
    QVERIFY(!byPath.value("long.txt").exec);
    QCOMPARE(byPath.value("dossier vide").kind, EntryRecord::Folder);
}

void TestUnpackStages::layoutSharedByEveryReader()
{
    HexText text;
    Directory dir;
    QVERIFY(readLayout(m_part, text, dir).ok());
    qint64 files = 0;
    QList<QByteArray> paths;
    for (const EntryRecord &e : dir.entries) {
        paths << e.path;
        // Folders are left out, while links count with the length of their target: "Contents/lien"
        // adds 10 for "MacOS/prog".
        if (e.kind != EntryRecord::Folder)
            files += e.size;
    }
    qint64 declared = 0;
    QVERIFY(DeclaredSize(m_part, declared).ok());
    QCOMPARE(declared, files);
    QList<QByteArray> names;
    QVERIFY(EntryNames(m_part, names).ok());
    // Compared as lists, so the readers must agree on the order as well as on the names.
    QCOMPARE(names, paths);
    std::vector<PartEntry> listed;
    QVERIFY(ListEntries(m_part, listed).ok());
    // Has to come before the loop, which uses the index of one list to read the other; QCOMPARE
    // leaves the test if the lengths differ.
    QCOMPARE(listed.size(), dir.entries.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        const EntryRecord &e = dir.entries[i];
        QCOMPARE(listed[i].path, e.path);
        // The two kinds are compared as numbers, so both enumerations must keep their values in
        // step.
        QCOMPARE(int(listed[i].kind), int(e.kind));
        QCOMPARE(listed[i].size, e.size);
        QCOMPARE(listed[i].crc, e.crc);
        QCOMPARE(listed[i].exec, e.exec);
        QCOMPARE(listed[i].link, e.link);
    }
}

void TestUnpackStages::layoutDamaged_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("inDirectory");   // the directory alone shows it
    // Each row starts again from this intact copy and damages one thing, so the fault it gets can
    // be put down to that change.
    const QByteArray good = m_archive;
    const qsizetype central = centralRecord(good, "long.txt"), local = localHeader(good, "long.txt");
    // Searched from the end, because the same four bytes could also occur earlier, inside
    // compressed data.
    const qsizetype eocd = good.lastIndexOf("PK\x05\x06");
    // The offsets are used as subscripts below, so a record that was not found must stop the rows
    // here.
    QVERIFY(central > 0 && local >= 0 && eocd > central);

    QTest::newRow("no end record") << good.left(eocd) << int(Fault::NotZip) << true;
    QByteArray b = good;
    // A central record begins with "PK", 1, 2; this spoils its third byte.
    b[central + 2] = 9;
    QTest::newRow("central record's signature") << b << int(Fault::NotZip) << true;
    b = good;
    // A local header begins with "PK", 3, 4; this spoils its fourth byte. The directory is left
    // intact, so reading it alone shows nothing.
    b[local + 3] = 9;
    QTest::newRow("local header's signature") << b << int(Fault::NotZip) << false;
    b = good;
    // The name starts 30 bytes into the local header. It now reads "Long.txt" there while the
    // directory still says "long.txt".
    b[local + 30] = 'L';
    QTest::newRow("local name differs") << b << int(Fault::NotZip) << false;
    b = good;
    // Offset 16 of the end record says where the directory starts. It now points beyond the end
    // record itself, although the directory must lie before it.
    setLe32(b, eocd + 16, quint32(eocd + 100));
    QTest::newRow("directory past its end") << b << int(Fault::NotZip) << true;
    b = good;
    // The pieces record's length runs past the extra field.
    const qsizetype extra = central + 46 + le16(good, central + 28);
    const qsizetype pieces = good.indexOf("\x54\x56", extra);
    // Makes sure that the two bytes were found inside this entry's own extra field and not
    // somewhere later in the archive.
    QVERIFY(pieces > 0 && pieces < extra + le16(good, central + 30));
    // The length follows the two identifying bytes, low byte first: 0xFF, 0x7F reads as 32767, far
    // more than the field holds.
    b[pieces + 2] = char(0xFF), b[pieces + 3] = char(0x7F);
    QTest::newRow("extra record overruns") << b << int(Fault::NotZip) << true;
    b = good;
    // A second entry on the first one's bytes.
    const qsizetype other = centralRecord(good, "Contents/vide.dat");
    // Offset 42 of a central record holds the position of the local header, so "Contents/vide.dat"
    // now claims the place of "long.txt".
    setLe32(b, other + 42, quint32(local));
    QTest::newRow("entries overlap") << b << int(Fault::NotZip) << false;
    b = good;
    // The name is changed in both places alike; otherwise the two would differ and the part would
    // be refused as NotZip before the bad name counted.
    b[central + 46] = '\x01';
    b[local + 30] = '\x01';
    QTest::newRow("control character in a name") << b << int(Fault::BadName) << false;
}

void TestUnpackStages::layoutDamaged()
{
    QFETCH(QByteArray, archive);
    QFETCH(int, fault);
    QFETCH(bool, inDirectory);
    const QString part = m_sb.file("damaged.hex");
    QVERIFY(writePart(part, archive));
    HexText text;
    Directory dir;
    QCOMPARE(int(readLayout(part, text, dir).fault), fault);
    // The size check reads the directory alone, and refuses what it
    // refuses.
    if (inDirectory) {
        qint64 bytes = 0;
        // Both readers must give the same fault, not merely fail. Rows whose damage lies outside
        // the directory's own checks skip this.
        QCOMPARE(int(DeclaredSize(part, bytes).fault), fault);
    }
}


// ---- Plan ----

void TestUnpackStages::planRefusals_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("destination");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("other");
    // Keeps the rows to one or two lines each: the fault is turned into the int its column holds,
    // and `other` may be left out when no second entry is involved.
    const auto row = [](const char *name, QStringList entries, QStringList dest, Fault fault,
                        const char *entry, const char *other = "") {
        QTest::newRow(name) << entries << dest << int(fault) << QString::fromUtf8(entry)
                            << QString::fromUtf8(other);
    };
    // The entries among themselves.
    row("same path twice", {"f:a.txt", "f:a.txt"}, {}, Fault::Duplicate, "a.txt");
    row("names a Mac takes as one", {"f:Notes.txt", "f:notes.txt"}, {}, Fault::Duplicate, "notes.txt",
        "Notes.txt");
    // The reported entry is the one that needs "a" to be a folder; the file already standing at
    // that path is given as `other`.
    row("entry below a file", {"f:a", "f:a/b"}, {}, Fault::Conflict, "a/b", "a");
    row("entry below a link", {"l:l>x", "f:l/y"}, {}, Fault::ThroughLink, "l/y", "l");
    row("folder with data", {"d:dossier:5"}, {}, Fault::Corrupt, "dossier");
    row("empty link", {"l:lien>"}, {}, Fault::Corrupt, "lien");
    row("encrypted", {"e:secret.txt"}, {}, Fault::Encrypted, "secret.txt");
    row("unreadable method", {"u:bz.txt"}, {}, Fault::Unsupported, "bz.txt");
    // Against what the destination holds.
    row("link on the way", {"f:sous/x"}, {"l:sous>/tmp"}, Fault::ThroughLink, "sous/x", "sous");
    row("file where a folder goes", {"f:sous/x"}, {"f:sous"}, Fault::Conflict, "sous/x", "sous");
    row("folder where a file goes", {"f:a.txt"}, {"d:a.txt"}, Fault::Conflict, "a.txt", "a.txt");
    row("link leading outside", {"f:a/b", "l:a/l>../../x"}, {}, Fault::LinkOutside, "a/l", "../../x");
    // Nothing in the part alone is wrong here: the link becomes a way out through the link that
    // the destination already holds.
    row("link through the destination's link", {"l:l>dehors/x"}, {"l:dehors>/tmp"},
        Fault::LinkOutside, "l", "dehors/x");
    row("no room", {"f:petit", "f:grand:1152921504606846976"}, {}, Fault::NoSpace, "");
}

void TestUnpackStages::planRefusals()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, destination);
    QFETCH(int, fault);
    QFETCH(QString, entry);
    QFETCH(QString, other);
    Sandbox sb;
    const QString dest = sb.file("dest");
    makeTree(dest, destination);
    const QStringList before = listing(dest);
    Plan plan;
    const Outcome o = makePlan(entries, dest, false, plan);
    QCOMPARE(int(o.fault), fault);
    QCOMPARE(o.entry, entry);
    QCOMPARE(o.other, other);
    // Compared after the fault, so a row passes just when the part was refused for the expected
    // reason and the destination still has the same paths.
    QCOMPARE(listing(dest), before);
}

void TestUnpackStages::planDecisions_data()
{
    QTest::addColumn<bool>("fresh");
    QTest::addColumn<QStringList>("destination");
    QTest::addColumn<bool>("planFresh");
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<QStringList>("direct");
    // The expected lists are spelt as in `entries` of `planDecisions`, minus the two-character
    // prefix, and have to change along with it.
    const QStringList all{"petit.txt", "neuf", "neuf/a:300", "neuf/sous/b:200", "garde/c:100"};
    QTest::newRow("fresh and empty") << true << QStringList() << true << QStringList() << all;
    QTest::newRow("fresh asked, not empty") << true << QStringList{"f:petit.txt", "d:garde"} << false
                                            << QStringList{"neuf"}
                                            << QStringList{"neuf", "neuf/a:300", "neuf/sous/b:200"};
    QTest::newRow("an update") << false << QStringList{"d:garde"} << false << QStringList{"neuf"}
                               << QStringList{"neuf", "neuf/a:300", "neuf/sous/b:200"};
}

void TestUnpackStages::planDecisions()
{
    QFETCH(bool, fresh);
    QFETCH(QStringList, destination);
    QFETCH(bool, planFresh);
    QFETCH(QStringList, hidden);
    QFETCH(QStringList, direct);
    Sandbox sb;
    const QString dest = sb.file("dest");
    makeTree(dest, destination);
    const QStringList before = listing(dest);
    const QStringList entries{"f:petit.txt", "d:neuf", "f:neuf/a:300", "f:neuf/sous/b:200", "f:garde/c:100"};
    Plan plan;
    const Outcome o = makePlan(entries, dest, fresh, plan);
    QVERIFY2(o.ok(), qPrintable(o.reason()));
    // A plan that is accepted writes nothing either: the folders it lists are not made until a
    // commit does so.
    QCOMPARE(listing(dest), before);
    QCOMPARE(plan.fresh, planFresh);
    QStringList hiddenTops;
    for (const QByteArray &top : plan.hiddenTops)
        hiddenTops << QString::fromUtf8(top);
    QCOMPARE(hiddenTops, hidden);
    QStringList directEntries;
    // `entries[i]` describes `plan.entries[i]` just because the plan keeps the order it was given;
    // sorting is done in the separate index list `files`.
    for (size_t i = 0; i < plan.entries.size(); ++i)
        if (plan.direct[i])
            directEntries << entries[int(i)].mid(2);
    QCOMPARE(directEntries, direct);
    // Folders missing from the destination, parents first; the files
    // largest first.
    QStringList toMake;
    for (const QByteArray &dir : plan.toMake)
        toMake << QString::fromUtf8(dir);
    QCOMPARE(toMake, destination.contains(QStringLiteral("d:garde"))
                         ? QStringList({"neuf", "neuf/sous"})
                         : QStringList({"garde", "neuf", "neuf/sous"}));
    // The largest first: entry 2 has 300 bytes, entry 3 has 200, entry 4 has 100 and entry 0 the
    // default 10.
    QCOMPARE(plan.files, (std::vector<size_t>{2, 3, 4, 0}));
    QCOMPARE(plan.total, 610);
}


// ---- Inflate ----

void TestUnpackStages::inflateRoads_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<int>("road");
    QTest::addColumn<bool>("taken");
    const struct {
        const char *part, *entry;
        Inflater::Road road;
        // False where the entry is not of the kind the road handles: "court.txt" is a single
        // block, so there are no pieces to work on.
        bool taken;
    } rows[] = {
        {"packed", "long.txt", Inflater::Whole, true},
        {"packed", "long.txt", Inflater::Pieces, true},
        {"packed", "long.txt", Inflater::Stream, true},
        {"packed", "long.txt", Inflater::Libzip, true},
        {"packed", "long.txt", Inflater::StoredBlocks, false},
        {"packed", "bruit.bin", Inflater::StoredBlocks, true},
        {"packed", "bruit.bin", Inflater::Whole, true},
        {"packed", "bruit.bin", Inflater::Stream, true},
        {"packed", "bruit.bin", Inflater::Libzip, true},
        {"packed", "court.txt", Inflater::Whole, true},
        {"packed", "court.txt", Inflater::Stream, true},
        {"packed", "court.txt", Inflater::Pieces, false},
        {"packed", "court.txt", Inflater::StoredBlocks, false},
        {"stored", "stocke.txt", Inflater::Stored, true},
        {"stored", "stocke.txt", Inflater::Libzip, true},
    };
    // The tag joins entry and road, as in "long.txt stored blocks". It must be unique, because
    // `inflateRoads` uses it as the output file's name.
    for (const auto &r : rows)
        QTest::addRow("%s %s", r.entry, roadName(r.road)) << r.part << QByteArray(r.entry) << int(r.road) << r.taken;
}

void TestUnpackStages::inflateRoads()
{
    QFETCH(QString, part);
    QFETCH(QByteArray, entry);
    QFETCH(int, road);
    QFETCH(bool, taken);
    const QString out = m_sb.file("out/") + QString::fromUtf8(QTest::currentDataTag());
    QVERIFY(QDir().mkpath(m_sb.file("out")));
    // The result is compared with the bytes that went into the part, so the roads that take an
    // entry are held to the same content without being compared with each other.
    const Result r = runRoad(m_sb.file(part + ".hex"), entry, Inflater::Road(road), out);
    QVERIFY2(r.outcome.ok(), qPrintable(r.outcome.reason()));
    QCOMPARE(r.taken, taken);
    // A road that declines must also leave no bytes behind, as another road would then have to
    // write the entry from its start.
    if (taken)
        QVERIFY(readBytes(out) == m_content[entry]);
    else
        QVERIFY(readBytes(out).isEmpty());
}

void TestUnpackStages::inflateRefusals_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<int>("road");
    QTest::addColumn<int>("fault");
    const struct {
        const char *part, *entry;
        Inflater::Road road;
        // With the checksum changed, the bytes come out right but do not match the record, hence
        // Corrupt. With the size one short, "court.txt" gives 5000 bytes where 4999 are declared,
        // hence TooLarge.
        Fault fault;
    } rows[] = {
        {"packed-crc", "court.txt", Inflater::Whole, Fault::Corrupt},
        {"packed-crc", "long.txt", Inflater::Stream, Fault::Corrupt},
        {"packed-crc", "long.txt", Inflater::Libzip, Fault::Corrupt},
        {"packed-crc", "bruit.bin", Inflater::StoredBlocks, Fault::Corrupt},
        // Pieces that do not make up the entry leave it to the stream.
        {"packed-crc", "long.txt", Inflater::Pieces, Fault::None},
        {"stored-crc", "stocke.txt", Inflater::Stored, Fault::Corrupt},
        {"stored-crc", "stocke.txt", Inflater::Libzip, Fault::Corrupt},
        {"packed-size", "court.txt", Inflater::Whole, Fault::TooLarge},
        {"packed-size", "long.txt", Inflater::Stream, Fault::TooLarge},
        {"packed-size", "bruit.bin", Inflater::StoredBlocks, Fault::TooLarge},
        {"stored-size", "stocke.txt", Inflater::Stored, Fault::TooLarge},
    };
    for (const auto &r : rows)
        QTest::addRow("%s %s %s", r.part, r.entry, roadName(r.road))
            << r.part << QByteArray(r.entry) << int(r.road) << int(r.fault);
}

void TestUnpackStages::inflateRefusals()
{
    QFETCH(QString, part);
    QFETCH(QByteArray, entry);
    QFETCH(int, road);
    QFETCH(int, fault);
    QVERIFY(QDir().mkpath(m_sb.file("refused")));
    const QString out = m_sb.file("refused/") + QString::fromUtf8(QTest::currentDataTag());
    const Result r = runRoad(m_sb.file(part + ".hex"), entry, Inflater::Road(road), out);
    QCOMPARE(int(r.outcome.fault), fault);
    // None stands for the pieces road giving up without an error: the outcome is good, but the
    // entry is not taken and nothing is written.
    if (fault == int(Fault::None)) {
        QVERIFY(!r.taken);
        QVERIFY(readBytes(out).isEmpty());
    } else {
        QCOMPARE(r.outcome.entry, QString::fromUtf8(entry));
    }
}


// ---- Commit ----

void TestUnpackStages::commitCompletes()
{
    // Declared before the commit, so that the commit is destroyed first and can still use the
    // World's descriptor and plan.
    World w;
    Commit commit(w.fd, w.plan);
    commit.clearLeftovers();
    // The order is fixed: the folders come first because `writeFiles` opens its files in them, and
    // complete() comes last because it puts in place what was reported to it through made().
    QVERIFY(commit.makeFolders().ok());
    QVERIFY(w.writeFiles(commit));
    const Outcome o = commit.complete(false, true);
    QVERIFY2(o.ok(), qPrintable(o.reason()));
    const QMap<QString, QByteArray> after = snapshot(w.dest);
    // "garde.txt" keeps its old content, being no part of the plan. The snapshot takes in hidden
    // names too, so this list also proves that no temporary file or folder remains.
    const QMap<QString, QByteArray> expected{
        {"garde.txt", "ancien"}, {"remplace.txt", "nouveau"}, {"neuf", "folder"},
        {"neuf/a.txt", "nouveau"}, {"neuf/sous", "folder"}, {"neuf/sous/b.txt", "nouveau"},
        {"zz", "folder"}, {"zz/x", "folder"}, {"zz/x/c.txt", "nouveau"},
        {"lien", "-> " + QFile::encodeName(w.dest) + "/remplace.txt"},
        {"neuf/lien", "-> " + QFile::encodeName(w.dest) + "/neuf/a.txt"},
    };
    QCOMPARE(after, expected);
}

void TestUnpackStages::commitRollsBack_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("a worker failed") << "workers";
    QTest::newRow("a folder cannot be made") << "folder";
    QTest::newRow("a file cannot be put in place") << "placing";
    QTest::newRow("a link cannot be made") << "link";
}

void TestUnpackStages::commitRollsBack()
{
    QFETCH(QString, failure);
    World w;
    // What stands in a folder's way is there before the part.
    if (failure == "folder")
        QVERIFY(writeBytes(w.dest + "/zz/x", "dans le chemin"));
    // Taken after the obstacle is laid and before the commit exists, so it is the very state that
    // a rollback has to restore.
    const QMap<QString, QByteArray> before = snapshot(w.dest);
    {
        // The braces matter: the commit is destroyed at the closing one, and the snapshot below
        // sees what is left after that. With "workers", complete() is not called at all, so the
        // undoing rests on the destructor.
        Commit commit(w.fd, w.plan);
        commit.clearLeftovers();
        const Outcome made = commit.makeFolders();
        // In the "folder" case the file "zz/x" stands where the folder for "zz/x/c.txt" should go,
        // so the commit fails before a file is written.
        QCOMPARE(made.ok(), failure != "folder");
        if (made.ok()) {
            QVERIFY(w.writeFiles(commit));
            // "remplace.txt" is not direct, so it waits under a name that begins with
            // ".~remplace". Removing that file leaves complete() nothing to put in place.
            if (failure == "placing") {
                // The first file to place is gone from under its temporary name.
                const QFileInfoList temps = QDir(w.dest).entryInfoList({".~remplace*"}, QDir::Files | QDir::Hidden);
                QCOMPARE(temps.size(), 1);
                QVERIFY(QFile::remove(temps[0].filePath()));
            }
            // A folder with content takes the link's place after the plan was made, so the plan
            // could not refuse it and the failure comes in the commit.
            if (failure == "link")
                QVERIFY(QDir().mkpath(w.dest + "/lien/plein") && writeBytes(w.dest + "/lien/plein/f", "x"));
            if (failure != "workers") {
                const Outcome o = commit.complete(false, false);
                QCOMPARE(o.fault, Fault::WriteFailed);
                QCOMPARE(o.entry, failure == "placing" ? QStringLiteral("remplace.txt") : QStringLiteral("lien"));
            }
        }
    }
    QMap<QString, QByteArray> expected = before;
    // A file put in place before the link failed stays in place.
    if (failure == "link") {
        // "neuf" is missing from this list on purpose: it was still hidden when the link failed,
        // so it must neither appear nor leave its hidden form behind. The lines for "lien" are the
        // obstacle that the test itself made.
        expected["remplace.txt"] = "nouveau";
        expected["zz/x"] = "folder";
        expected["zz/x/c.txt"] = "nouveau";
        expected["lien"] = "folder";
        expected["lien/plein"] = "folder";
        expected["lien/plein/f"] = "x";
    }
    QCOMPARE(snapshot(w.dest), expected);
}

void TestUnpackStages::commitPublishingReplacesNothing()
{
    World w;
    Commit commit(w.fd, w.plan);
    QVERIFY(commit.makeFolders().ok());
    QVERIFY(w.writeFiles(commit));
    // Another program makes the same folder meanwhile.
    QVERIFY(writeBytes(w.dest + "/neuf/autre.txt", "autre"));
    // The plan saw no "neuf" and prepared it hidden. Now that a folder of that name exists,
    // publishing must fail and name it, not replace it or merge into it.
    const Outcome o = commit.complete(false, false);
    QCOMPARE(o.fault, Fault::WriteFailed);
    QCOMPARE(o.entry, QStringLiteral("neuf"));
    // The commit is still alive here, unlike in `commitRollsBack`, so the temporary names must be
    // gone once complete() returns and not just after the destructor.
    const QMap<QString, QByteArray> after = snapshot(w.dest);
    QCOMPARE(after.value("neuf/autre.txt"), QByteArray("autre"));
    QVERIFY(!after.contains("neuf/a.txt"));
    // Nothing is left under a temporary name.
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        QVERIFY2(!it.key().contains(".~"), qPrintable(it.key()));
}

QTEST_GUILESS_MAIN(TestUnpackStages)
#include "TestUnpackStages.moc"
