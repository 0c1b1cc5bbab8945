/*
 * Reads flat packages back as plain data, lists disk trees in a comparable form and builds the
 * sample bundle. ReadXar loads the file, inflates its table and walks the XML through readFile,
 * leaving a member list from which XarFile::member() cuts bytes out of the heap. ReadBom takes a
 * bill of materials as bytes and keys its map as ListDisk does, so records can be set against an
 * unpacked folder entry by entry. Both package readers take their numbers through be(), whose flag
 * stays false after one bad read, so a run of reads needs a single check.
 */
#include "PackageReader.h"

#include "SampleProduct.h"
#include "Sandbox.h"
#include "Unattended.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QXmlStreamReader>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads n bytes from `at` as a big-endian number: 01 2C gives 1 * 256 + 44 = 300. A range outside
// the buffer gives 0 and clears ok, which is never set back to true here, so callers must start it
// true.
quint64 be(const QByteArray &b, qint64 at, int n, bool &ok)
{
    if (at < 0 || at + n > b.size()) {
        ok = false;
        return 0;
    }
    quint64 v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | quint8(b[int(at) + i]);
    return v;
}

// One <file> element of the table and those inside it, which take its
// name as their folder.
void readFile(QXmlStreamReader &xml, const QString &parent, XarFile &x)
{
    // An index is kept across the loop, not a reference: the recursive call appends to the same
    // vector, which may move its elements. The reference is therefore taken anew in each turn.
    const size_t at = x.members.size();
    x.members.emplace_back();
    while (xml.readNextStartElement()) {
        XarMember &m = x.members[at];
        const auto name = xml.name();
        if (name == QLatin1String("name")) {
            m.name = parent + xml.readElementText();
        } else if (name == QLatin1String("type")) {
            m.folder = xml.readElementText() == QLatin1String("directory");
        } else if (name == QLatin1String("data")) {
            while (xml.readNextStartElement()) {
                const auto d = xml.name();
                if (d == QLatin1String("offset"))
                    m.offset = xml.readElementText().toLongLong();
                else if (d == QLatin1String("length"))
                    m.length = xml.readElementText().toLongLong();
                else if (d == QLatin1String("archived-checksum"))
                    m.archivedSha1 = xml.readElementText().toLatin1();
                else
                    xml.skipCurrentElement();
            }
        } else if (name == QLatin1String("file")) {
            // The folder's own name must have been read by now: "Tarvello.pkg" with "Bom" nested
            // in it gives "Tarvello.pkg/Bom".
            readFile(xml, m.name + QLatin1Char('/'), x);
        } else {
            // An element of no interest must be consumed whole, or its children would be taken for
            // this one's.
            xml.skipCurrentElement();
        }
    }
}

} // namespace

// Offsets count from the start of the heap, not of the file. The bytes come out as stored, with
// nothing unpacked; an unknown name or a folder gives an empty array.
QByteArray XarFile::member(const QString &name) const
{
    for (const XarMember &m : members)
        if (m.name == name && !m.folder)
            return bytes.mid(int(heapStart + m.offset), int(m.length));
    return QByteArray();
}

XarFile ReadXar(const QString &path)
{
    XarFile x;
    x.bytes = readBytes(path);
    x.fileSize = x.bytes.size();
    bool ok = x.bytes.startsWith("xar!");
    x.headerSize = quint16(be(x.bytes, 4, 2, ok));
    x.version = quint16(be(x.bytes, 6, 2, ok));
    const quint64 packed = be(x.bytes, 8, 8, ok);
    const quint64 plain = be(x.bytes, 16, 8, ok);
    x.checksumKind = quint32(be(x.bytes, 24, 4, ok));
    // The fields read so far end at byte 24 + 4 = 28, hence the smallest header. The last test
    // keeps the packed table inside the file before it is cut out.
    if (!ok || x.headerSize < 28 || x.headerSize + packed > quint64(x.bytes.size())) {
        x.error = QStringLiteral("header");
        return x;
    }
    const QByteArray z = x.bytes.mid(x.headerSize, int(packed));
    // qUncompress takes the plain size first, big-endian.
    QByteArray sized(4, '\0');
    // A plain size of 1000 is 0x3E8 and becomes 00 00 03 E8.
    for (int i = 0; i < 4; ++i)
        sized[i] = char(plain >> (24 - 8 * i));
    x.toc = qUncompress(sized + z);
    x.heapStart = x.headerSize + qint64(packed);
    // qUncompress reports failure by an empty array, so that shows here as a size other than the
    // declared one.
    if (x.toc.size() != int(plain)) {
        x.error = QStringLiteral("table of contents does not inflate");
        return x;
    }
    QXmlStreamReader xml(x.toc);
    qint64 sumOffset = -1, sumSize = -1;
    // If the root or its first child has another name, nothing is read and both sums stay -1,
    // which the checksum test below refuses.
    if (xml.readNextStartElement() && xml.name() == QLatin1String("xar") && xml.readNextStartElement()
        && xml.name() == QLatin1String("toc")) {
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("checksum")) {
                while (xml.readNextStartElement()) {
                    if (xml.name() == QLatin1String("offset"))
                        sumOffset = xml.readElementText().toLongLong();
                    else if (xml.name() == QLatin1String("size"))
                        sumSize = xml.readElementText().toLongLong();
                    else
                        xml.skipCurrentElement();
                }
            } else if (xml.name() == QLatin1String("file")) {
                readFile(xml, QString(), x);
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    // readNextStartElement() returns false at an element's end and on bad XML alike, so the loops
    // above end the same way in both cases and the error has to be asked for.
    if (xml.hasError()) {
        x.error = QStringLiteral("table of contents: ") + xml.errorString();
        return x;
    }
    if (x.checksumKind != 1 || sumOffset != 0 || sumSize != 20) {
        x.error = QStringLiteral("no SHA-1 of the table at the start of the heap");
        return x;
    }
    // The sum covers the table as packed, not the inflated XML.
    const QByteArray sha1 = QCryptographicHash::hash(z, QCryptographicHash::Sha1);
    if (x.bytes.mid(int(x.heapStart), 20) != sha1) {
        x.error = QStringLiteral("the table's checksum does not match");
        return x;
    }
    // The heap holds at least the 20 bytes of the table's sum. A member at offset 20 with length
    // 300 moves the end to heapStart + 320.
    x.heapEnd = x.heapStart + 20;
    for (const XarMember &m : x.members) {
        x.heapEnd = qMax(x.heapEnd, x.heapStart + m.offset + m.length);
        // toHex() writes lower-case digits, so the table's must be lower-case to match.
        if (!m.folder
            && QCryptographicHash::hash(x.member(m.name), QCryptographicHash::Sha1).toHex() != m.archivedSha1) {
            x.error = m.name + QStringLiteral(": checksum does not match");
            return x;
        }
    }
    return x;
}

// On success `error` is left as it came, so the caller passes it in empty. On failure the map
// returned is empty.
QMap<QByteArray, BomEntry> ReadBom(const QByteArray &bom, QString &error)
{
    QMap<QByteArray, BomEntry> out;
    bool ok = bom.startsWith("BOMStore") && be(bom, 8, 4, ok) == 1;
    const qint64 indexOffset = qint64(be(bom, 16, 4, ok));
    const qint64 varsOffset = qint64(be(bom, 24, 4, ok));
    const quint64 blockCount = be(bom, indexOffset, 4, ok);
    // Blocks are found by number through the index: a count, then an address and a length of four
    // bytes each. With the index at 512, block 3 has its address at 512 + 4 + 24 = 540 and its
    // length at 544. Block 0 is refused, which also covers a missing "Paths" variable.
    auto block = [&](quint64 i) -> QByteArray {
        if (i == 0 || i >= blockCount) {
            ok = false;
            return QByteArray();
        }
        const qint64 at = qint64(be(bom, indexOffset + 4 + qint64(i) * 8, 4, ok));
        const qint64 n = qint64(be(bom, indexOffset + 8 + qint64(i) * 8, 4, ok));
        if (!ok || at + n > bom.size())
            ok = false;
        return ok ? bom.mid(int(at), int(n)) : QByteArray();
    };
    quint64 paths = 0;
    const quint64 vars = be(bom, varsOffset, 4, ok);
    for (qint64 at = varsOffset + 4, v = 0; ok && v < qint64(vars); ++v) {
        const quint64 index = be(bom, at, 4, ok);
        const int n = int(be(bom, at + 4, 1, ok));
        if (bom.mid(int(at + 5), n) == "Paths")
            paths = index;
        // A variable is a 4-byte block number, a length byte and the name, so "Paths" takes 5 + 5
        // = 10 bytes.
        at += 5 + n;
    }
    const QByteArray tree = block(paths);
    if (!ok || !tree.startsWith("tree")) {
        error = QStringLiteral("no Paths tree");
        return out;
    }
    const quint64 count = be(tree, 16, 4, ok);
    QByteArray node = block(be(tree, 8, 4, ok));
    // Down the first branch to the first leaf, then leaf to leaf.
    while (ok && be(node, 0, 2, ok) == 0)
        node = block(be(node, 12, 4, ok));
    QMap<quint32, QPair<quint32, QByteArray>> names;
    QMap<quint32, BomEntry> records;
    // The cap ends the walk if the links between leaves run in a circle.
    for (int leaves = 0; ok && leaves < 100000; ++leaves) {
        const quint64 n = be(node, 2, 2, ok);
        for (quint64 i = 0; ok && i < n; ++i) {
            // Pairs of block numbers start at byte 12, so pair 1 is at 20 and 24. The first block
            // holds the entry's id and the number of its metadata block, the second its parent's
            // id and its name.
            const QByteArray key = block(be(node, 12 + qint64(i) * 8, 4, ok));
            const QByteArray value = block(be(node, 16 + qint64(i) * 8, 4, ok));
            const quint32 id = quint32(be(key, 0, 4, ok));
            const QByteArray meta = block(be(key, 4, 4, ok));
            names[id] = {quint32(be(value, 0, 4, ok)), value.mid(4, value.indexOf('\0', 4) - 4)};
            BomEntry e;
            e.kind = int(be(meta, 0, 1, ok));
            e.mode = quint16(be(meta, 4, 2, ok));
            e.uid = quint32(be(meta, 6, 4, ok));
            e.gid = quint32(be(meta, 10, 4, ok));
            e.size = quint32(be(meta, 18, 4, ok));
            if (e.kind == 1 || e.kind == 3)
                e.checksum = quint32(be(meta, 23, 4, ok));
            if (e.kind == 3) {
                // The stored length counts the closing zero byte: a target of 5 characters has
                // length 6.
                const int len = int(be(meta, 27, 4, ok));
                e.target = meta.mid(31, len - 1);
            }
            records[id] = e;
        }
        const quint64 next = be(node, 4, 4, ok);
        if (next == 0)
            break;
        node = block(next);
    }
    // Records are keyed by id, so a repeated id leaves fewer than the tree's own count and is
    // refused here.
    if (!ok || quint64(records.size()) != count) {
        error = QStringLiteral("the Paths tree does not read whole");
        return out;
    }
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        QByteArray path;
        int depth = 0;
        // Climbs from the entry to the root, whose parent is 0: "b" under "a" under "." grows as
        // "b", "a/b", "./a/b". The depth limit stops a circle of parents.
        for (quint32 id = it.key(); id != 0 && depth < 1000; ++depth) {
            const auto &n = names.value(id);
            path = path.isEmpty() ? n.second : n.second + '/' + path;
            id = n.first;
        }
        out[path] = it.value();
    }
    return out;
}

QMap<QByteArray, DiskEntry> ListDisk(const QString &root)
{
    QMap<QByteArray, DiskEntry> out;
    QStringList paths{root};
    // The iterator yields only what lies below the root, so the root is put in the list
    // beforehand. Without the Hidden and System filters, dot files and broken links would be
    // missed.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    for (const QString &p : paths) {
        struct stat st;
        const QByteArray disk = QFile::encodeName(p);
        if (::lstat(disk.constData(), &st) != 0)
            continue;
        DiskEntry e;
        e.kind = S_ISREG(st.st_mode) ? 1 : S_ISDIR(st.st_mode) ? 2 : S_ISLNK(st.st_mode) ? 3 : 4;
        // The kind's bits are masked off here, while BomEntry keeps them, so a comparison of modes
        // must mask those too.
        e.mode = st.st_mode & 07777;
        e.uid = st.st_uid;
        e.gid = st.st_gid;
        if (e.kind == 1) {
            e.bytes = readBytes(p);
            e.size = e.bytes.size();
        } else if (e.kind == 3) {
            char buf[4096];
            // readlink() adds no zero byte, so the length comes from its result; a failure, -1,
            // becomes an empty target.
            const ssize_t n = ::readlink(disk.constData(), buf, sizeof buf);
            e.target = QByteArray(buf, int(qMax<ssize_t>(n, 0)));
            e.size = e.target.size();
        }
        const QString rel = QDir(root).relativeFilePath(p);
        out[rel == QLatin1String(".") ? QByteArray(".") : "./" + QFile::encodeName(rel)] = e;
    }
    return out;
}

CommandRun RunCommand(const QString &program, const QStringList &args, const QString &cwd, const QStringList &env)
{
    QProcess p;
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    if (!env.isEmpty()) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // "A=b=c" sets A to "b=c", and a bare "A" removes it from the inherited environment.
        for (const QString &kv : env) {
            const int eq = kv.indexOf(QLatin1Char('='));
            if (eq < 0)
                e.remove(kv);
            else
                e.insert(kv.left(eq), kv.mid(eq + 1));
        }
        p.setProcessEnvironment(e);
    }
    p.start(program, args);
    CommandRun r;
    // A program that cannot start, or still runs after 120 s, gives the default status -1 and no
    // output.
    if (!p.waitForFinished(120000))
        return r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

bool ExtractCpio(const QString &package, const QString &member, const QString &dir)
{
    QDir().mkpath(dir);
    // The word "sh" after the script becomes $0, so package, member and folder are $1 to $3.
    // Passed this way and quoted, paths with spaces stay whole.
    const CommandRun r = RunCommand(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("set -e; bsdtar -xOf \"$1\" \"$2\" | gzip -dc | "
                                              "(cd \"$3\" && cpio -i -d -m -u --quiet)"),
         QStringLiteral("sh"), package, member, dir});
    return r.status == 0;
}

bool MakePackagedBundle(const QString &sources, int version, const QString &identifier,
                        const QString &shortVersion, const QString &bundle)
{
    // This must come first: it writes its own prog1/Contents/Info.plist, which the property list
    // below then replaces.
    writeSampleProduct(sources, version);
    QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
                       "<key>CFBundleExecutable</key><string>Tarvello</string>\n"
                       "<key>CFBundleVersion</key><string>"
                       + shortVersion.toUtf8() + "</string>\n";
    if (!identifier.isEmpty())
        plist += "<key>CFBundleIdentifier</key><string>" + identifier.toUtf8() + "</string>\n";
    if (!shortVersion.isEmpty())
        plist += "<key>CFBundleShortVersionString</key><string>" + shortVersion.toUtf8() + "</string>\n";
    plist += "</dict></plist>\n";
    if (!writeBytes(sources + QStringLiteral("/prog1/Contents/Info.plist"), plist)
        || !makeBundle(sources, QStringLiteral("1.0"), bundle))
        return false;
    const QString notes = bundle + QStringLiteral("/Contents/Resources/notes.txt");
    // The mode is 0640. The link's target is relative to Contents/Resources, so it still resolves
    // when the bundle is moved. QFile::link() does not overwrite, so an existing link makes the
    // call fail.
    return writeBytes(notes, "réservé\n")
           && QFile::setPermissions(notes, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup)
           && QFile::link(QStringLiteral("../MacOS/tarvello-setup"),
                          bundle + QStringLiteral("/Contents/Resources/tarvello-setup"));
}
