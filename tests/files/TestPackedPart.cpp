// Packed parts: round trips, standard zip tools both ways, damaged and
// hostile parts (nothing outside the destination, nothing changed in it),
// the questions and messages of the file services around them.

#include "dialogs/utlDialogs.h"
#include "files/packed/HexCodec.h"
#include "files/packed/PackedPart.h"
#include "files/clsFiles.h"
#include "support/Sandbox.h"
#include "util/utlStrings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtTest>

#include <unistd.h>
#include <zlib.h>

namespace {

// Everything below a folder: folders, files with their content's hash and
// executable bit, links with their target; links are never followed.
QMap<QString, QString> snapshot(const QString &root)
{
    // Maps each relative path to a short description, so two trees compare equal whatever their
    // roots. Link targets are the exception: symLinkTarget() gives an absolute path, so the same
    // relative link reads differently under two roots.
    QMap<QString, QString> m;
    // QDir::System is needed for links without a target to be listed, and Hidden for names such as
    // .DS_Store. Without the FollowSymlinks flag the iterator doesn't enter linked folders.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        const QString rel = QDir(root).relativeFilePath(fi.filePath());
        // The link test has to come first: isDir() and isExecutable() answer for the target of a
        // link, so a link to a folder would otherwise pass for a folder.
        if (fi.isSymLink())
            m[rel] = QStringLiteral("link ") + fi.symLinkTarget();
        else if (fi.isDir())
            m[rel] = QStringLiteral("folder");
        else
            m[rel] = QString::fromLatin1(QCryptographicHash::hash(readBytes(fi.filePath()),
                                                                  QCryptographicHash::Sha1)
                                             .toHex())
                     + (fi.isExecutable() ? QStringLiteral(" x") : QString());
    }
    return m;
}

// Repeatable bytes that deflate can't shrink: the same length and seed give the same content.
// fillRange() writes whole 32-bit words, so n has to be a multiple of 4 for each byte to be set;
// 70000 bytes take 17500 words.
QByteArray noise(qsizetype n, quint32 seed)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator g(seed);
    g.fillRange(reinterpret_cast<quint32 *>(b.data()), n / 4);
    return b;
}

// Repeatable, highly compressible text. The seed is fixed, so a shorter result is the beginning of
// a longer one: prose(5000) equals the first 5000 bytes of prose(2600000).
QByteArray prose(qsizetype n)
{
    static const char *const words[] = {"planning ", "projet ", "tâche ", "ressource ",
                                        "délai ", "jalon\n", "budget ", "équipe "};
    QByteArray b;
    QRandomGenerator g(42);
    while (b.size() < n)
        b += words[g.bounded(8)];
    // The last word overshoots n and is cut here, possibly in the middle of a two-byte letter. The
    // result is to be compared as bytes, not as text.
    b.truncate(n);
    return b;
}

// A product-like tree: nested folders, empty files and an empty folder,
// names with spaces, quotes and accents, a hidden file, an executable, and
// files spanning several blocks of text, noise and both.
void makeTree(const QString &root)
{
    // The sizes of these files are added up by hand in progressReachesTotal(), so a file added or
    // resized here changes the total expected there.
    writeBytes(root + "/Contents/Info.plist", "<plist/>");
    writeBytes(root + "/Contents/MacOS/Tarvello", noise(70000, 1));
    // The execute bits are added to the permissions the file already has. snapshot() shows them as
    // " x", which is how the tests see that modes survive.
    QFile::setPermissions(root + "/Contents/MacOS/Tarvello",
                          QFile::permissions(root + "/Contents/MacOS/Tarvello")
                              | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    writeBytes(root + "/Contents/Resources/vide.dat", QByteArray());
    writeBytes(root + "/Contents/Resources/données partagées/l'été \"chaud\".txt", prose(5000));
    writeBytes(root + "/Contents/Resources/a b/c d/e f/profond.txt", "au fond");
    writeBytes(root + "/.DS_Store", "finder");
    // This file, the next and the mixed one below exceed two blocks of 1048576 bytes without
    // filling a third, so each also has a last partial block.
    writeBytes(root + "/texte long.txt", prose(2600000));
    writeBytes(root + "/bruit.bin", noise(2200000, 2));
    writeBytes(root + "/mêlé.bin", prose(900000) + noise(1300000, 3) + prose(700000));
    QDir().mkpath(root + "/dossier vide");
    // A language a bundle declares by an empty folder, deep in a tree.
    QDir().mkpath(root + "/Contents/Resources/en.lproj");
    QDir().mkpath(root + "/Contents/Resources/a b/vide/plus vide");
}

// Lists the temporary files still present below a folder; an empty list is the expected result
// after success and failure alike. Both patterns start with a dot, hence the Hidden flag.
QStringList leftovers(const QString &root)
{
    QStringList found;
    QDirIterator it(root, {QStringLiteral(".~*"), QStringLiteral(".unpack-*")},
                    QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// Tells whether a file is nothing but pairs of uppercase hexadecimal digits. An empty file, an odd
// length, a lowercase digit or a single line break makes it false.
bool isPackedText(const QString &path)
{
    const QByteArray b = readBytes(path);
    if (b.isEmpty() || b.size() % 2)
        return false;
    for (char c : b)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// Runs a command line through the shell; the tool must exist.
int shell(const QString &command, const QString &dir = QString())
{
    // Returns the exit code of the command, or -1 when the shell was ended by a signal, so
    // comparing with 0 catches both. In a pipeline the shell reports only the last command's
    // status; a failure further up has to be caught by looking at the output.
    QProcess p;
    p.setWorkingDirectory(dir.isEmpty() ? QDir::currentPath() : dir);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // -1 waits without a time limit, as packing or unpacking the larger trees has no fixed
    // duration.
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qWarning("%s: %s", qPrintable(command), p.readAllStandardError().constData());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString q(const QString &path)
{
    return ShellQuote(path);
}

// A zip archive of stored entries, byte by byte, with the extra fields
// given: what other zip tools write and this engine never does.
struct RawEntry {
    // A zip archive holds an entry's extra field twice, in the local header and in the central
    // directory. They are separate here so that a test can spoil one and leave the other sound.
    QByteArray name, data, localExtra, centralExtra;
    // Octal Unix mode of a regular file with rw-r--r--. rawZip() puts it in the upper half of the
    // external attributes.
    quint32 mode = 0100644;
};

// Builds the archive in one pass: local headers and data go to out while the matching directory
// records gather in central, which is appended at the end. Nothing is checked, so that names and
// extra fields which ought to be refused can be written too.
QByteArray rawZip(const QList<RawEntry> &entries)
{
    QByteArray out, central;
    // Appends the low bytes of v, lowest first, as zip stores its numbers: le(out, 20, 2) appends
    // 14 00 in hexadecimal.
    const auto le = [](QByteArray &b, quint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
    };
    for (const RawEntry &e : entries) {
        // Zip wants the CRC-32 of the plain data. It has to be right here, or an entry would be
        // refused for its content and not for the name or extra field under test.
        const quint32 crc = quint32(::crc32(0, reinterpret_cast<const Bytef *>(e.data.constData()),
                                            uInt(e.data.size())));
        // Taken before the local header is appended: the directory record has to point at the
        // header's first byte.
        const quint32 offset = quint32(out.size());
        // Local header: signature, version needed 2.0, no flags, method 0 (stored), then time and
        // date as one zero of four bytes.
        le(out, 0x04034b50, 4), le(out, 20, 2), le(out, 0, 2), le(out, 0, 2), le(out, 0, 4);
        // The packed and plain sizes are the same number, since a stored entry's data is copied as
        // it is.
        le(out, crc, 4), le(out, e.data.size(), 4), le(out, e.data.size(), 4);
        le(out, e.name.size(), 2), le(out, e.localExtra.size(), 2);
        out += e.name + e.localExtra + e.data;
        // Directory record: the upper byte of 0x031e names Unix as the system of origin, which
        // tells a reader that the attributes written below hold a Unix mode.
        le(central, 0x02014b50, 4), le(central, 0x031e, 2), le(central, 20, 2);
        le(central, 0, 2), le(central, 0, 2), le(central, 0, 4), le(central, crc, 4);
        le(central, e.data.size(), 4), le(central, e.data.size(), 4);
        le(central, e.name.size(), 2), le(central, e.centralExtra.size(), 2);
        // No comment, first disk, no internal attributes, then the mode in the upper 16 bits of
        // the external attributes.
        le(central, 0, 2), le(central, 0, 2), le(central, 0, 2), le(central, e.mode << 16, 4);
        le(central, offset, 4);
        central += e.name + e.centralExtra;
    }
    // Read before central is appended, since the end record must give the offset where the
    // directory begins.
    const quint32 cdStart = quint32(out.size());
    out += central;
    // End record: signature, both disk numbers as one zero of four bytes, the entry count twice
    // (this disk and in total), the directory's size and offset, and an empty comment.
    le(out, 0x06054b50, 4), le(out, 0, 4), le(out, entries.size(), 2), le(out, entries.size(), 2);
    le(out, central.size(), 4), le(out, cdStart, 4), le(out, 0, 2);
    return out;
}

QString lastMessage()
{
    // An empty string stands for "nothing was shown", so a startsWith() or contains() test on it
    // fails as it should.
    const auto h = DialGateway::history();
    return h.isEmpty() ? QString() : h.last().mess;
}

} // namespace

// Qt Test runs initTestCase() first, then each slot once per row of the _data slot bearing its
// name. Some tests go through MacFiles, which returns 0 or 1 and speaks to the user through
// DialGateway; others call PackedPart directly to see its Fault or set its Options. Tests that
// need files make their own Sandbox, and share only the parts in m_parts.
class TestPackedPart : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void roundTrip();
    void unpackReplacesAndKeeps();
    void progressReachesTotal();
    void sizeCloseToZip();
    void ourPartOpensWithStandardTools_data();
    void ourPartOpensWithStandardTools();
    void standardPartUnpacks_data();
    void standardPartUnpacks();
    void hostileParts_data();
    void hostileParts();
    void foreignArchives_data();
    void foreignArchives();
    void wholeAndStreamedAgree_data();
    void wholeAndStreamedAgree();
    void storedBlocks_data();
    void storedBlocks();
    void largeEntriesInPieces_data();
    void largeEntriesInPieces();
    void linkPlantedBetweenParts();
    void missingPartQuestions_data();
    void missingPartQuestions();
    void missingDestination();
    void packKeepsLinksAndSkipsItself();
    void packFailures_data();
    void packFailures();
    void entryNames_data();
    void entryNames();
    void foldedNames_data();
    void foldedNames();
    void hexCoding();

private:
    // Filled by initTestCase() and only read afterwards, so the order of the tests doesn't matter.
    // The folder is removed with the object.
    QTemporaryDir m_parts;    // the hostile corpus, made once
};

void TestPackedPart::initTestCase()
{
    // A skip here skips the tests of the whole class, including those that need no hostile part.
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        QSKIP("python3 is needed to make the hostile parts");
    // The script receives the folder to fill as its only argument. The tests later expect the
    // parts there, and cases.json describing them.
    QCOMPARE(shell(QStringLiteral("python3 ") + q(sourcePath("tests/files/make_hostile_parts.py"))
                   + QLatin1Char(' ') + q(m_parts.path())),
             0);
}

void TestPackedPart::roundTrip()
{
    // The whole way through MacFiles: pack, check the text, unpack, compare the trees, pack again.
    Sandbox sb;
    MacFiles files;
    const QString src = sb.file("src"), out = sb.file("parts"), dest = sb.file("dest");
    makeTree(src);
    QDir().mkpath(out);
    QDir().mkpath(dest);
    const QString part = out + "/Prog1.txt";
    QCOMPARE(files.ConvertRepToHexa(src, part), 0);
    QVERIFY(isPackedText(part));
    // The part has a folder of its own, so this listing, hidden files included, also shows that
    // packing left no temporary file beside it.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"Prog1.txt"});

    // The history is looked at after both conversions, so it covers them together: neither may
    // have shown a message or asked a question.
    QCOMPARE(files.ConvertHexaToRep(part, dest), 0);
    QVERIFY(DialGateway::history().isEmpty());
    // Empty folders come back as empty folders.
    QCOMPARE(snapshot(dest), snapshot(src));
    QVERIFY(QDir(dest + "/Contents/Resources/en.lproj").isEmpty());
    QVERIFY(leftovers(dest).isEmpty());
    // One file with the execute bit and one without: the bit has to come back where it was and
    // must not be given to the rest.
    QVERIFY(QFileInfo(dest + "/Contents/MacOS/Tarvello").isExecutable());
    QVERIFY(!QFileInfo(dest + "/texte long.txt").isExecutable());

    // Packing the same tree again gives the same part, byte for byte.
    QCOMPARE(files.ConvertRepToHexa(src, out + "/again.txt"), 0);
    // Equality holds only if neither the order of the entries nor anything written about them
    // depends on the moment of packing.
    QCOMPARE(readBytes(out + "/again.txt"), readBytes(part));
}

void TestPackedPart::unpackReplacesAndKeeps()
{
    // The destination is prepared so that each entry meets something: a.txt an older file, sous an
    // existing folder, lien.txt and raccourci a link leading outside. The two garder files are in
    // no entry and must stay.
    Sandbox sb;
    MacFiles files;
    const QString src = sb.file("src"), dest = sb.file("dest"), outside = sb.file("outside");
    writeBytes(src + "/a.txt", "nouveau");
    writeBytes(src + "/sous/b.txt", "nouveau b");
    writeBytes(src + "/lien.txt", "remplace le lien");
    QVERIFY(QFile::link("a.txt", src + "/raccourci"));
    QCOMPARE(files.ConvertRepToHexa(src, sb.file("p.txt")), 0);

    // The old content has 39 bytes and the new one 7, so writing over it without truncating would
    // leave a visible tail.
    writeBytes(dest + "/a.txt", "ancien contenu plus long que le nouveau");
    writeBytes(dest + "/garder.txt", "autre");
    writeBytes(dest + "/sous/garder aussi.txt", "autre");
    // Both links below lead to this one file, so a write through either of them would show as a
    // change here.
    writeBytes(outside + "/cible.txt", "hors de la destination");
    // The part holds lien.txt as a plain file and raccourci as a link, so both ways of replacing a
    // link are tried.
    QVERIFY(QFile::link(outside + "/cible.txt", dest + "/lien.txt"));
    QVERIFY(QFile::link(outside + "/cible.txt", dest + "/raccourci"));

    QCOMPARE(files.ConvertHexaToRep(sb.file("p.txt"), dest), 0);
    QCOMPARE(readBytes(dest + "/a.txt"), QByteArray("nouveau"));
    QCOMPARE(readBytes(dest + "/sous/b.txt"), QByteArray("nouveau b"));
    QCOMPARE(readBytes(dest + "/garder.txt"), QByteArray("autre"));
    QCOMPARE(readBytes(dest + "/sous/garder aussi.txt"), QByteArray("autre"));
    // The link is replaced by the file, never written through.
    QVERIFY(!QFileInfo(dest + "/lien.txt").isSymLink());
    QCOMPARE(readBytes(dest + "/lien.txt"), QByteArray("remplace le lien"));
    // A link entry replaces the link there, whose target is left alone.
    QCOMPARE(QFileInfo(dest + "/raccourci").symLinkTarget(), dest + "/a.txt");
    // This is the check that matters for the two links: a right content under dest alone could
    // also come from writing through them.
    QCOMPARE(readBytes(outside + "/cible.txt"), QByteArray("hors de la destination"));
    QVERIFY(leftovers(dest).isEmpty());
}

void TestPackedPart::progressReachesTotal()
{
    Sandbox sb;
    makeTree(sb.file("src"));
    QVector<QPair<qint64, qint64>> seen;
    PackedPart::Options options;
    // The same options serve Pack and Unpack, so both append to seen; it is cleared between the
    // two.
    options.progress = [&](qint64 done, qint64 total) { seen.append({done, total}); };
    QVERIFY(PackedPart::Pack(sb.file("src"), sb.file("p.txt"), options).ok());
    // The first turn looks at the calls Pack has already made; the second clears them, unpacks and
    // puts the new calls through the same checks.
    for (bool unpacking : {false, true}) {
        if (unpacking) {
            seen.clear();
            QDir().mkpath(sb.file("dest"));
            QVERIFY(PackedPart::Unpack(sb.file("p.txt"), sb.file("dest"), options).ok());
        }
        QVERIFY(!seen.isEmpty());
        // Progress may repeat a value but never go back.
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY(seen[i].first >= seen[i - 1].first);
        QCOMPARE(seen.last().first, seen.last().second);
        // Plain bytes of makeTree(), in both directions: 2900000 is the mixed file, then 7, 8 and
        // 6 for "au fond", "<plist/>" and "finder", 7775021 in all. The empty file and the folders
        // add nothing.
        QCOMPARE(seen.last().second, qint64(2600000 + 2200000 + 2900000 + 70000 + 5000 + 7 + 8 + 6));
    }
}

void TestPackedPart::sizeCloseToZip()
{
    // Text is deflated as zlib's level 6 does it; noise is stored, not grown.
    Sandbox sb;
    const QByteArray text = prose(3000000), rand = noise(3000000, 9);
    writeBytes(sb.file("t/texte.txt"), text);
    writeBytes(sb.file("n/bruit.bin"), rand);
    // The folder's name also names its part: t is packed into t.txt and n into n.txt.
    for (const auto &[dir, data] : {std::pair{QString("t"), text}, std::pair{QString("n"), rand}}) {
        QVERIFY(PackedPart::Pack(sb.file(dir), sb.file(dir + ".txt")).ok());
        // The part has two digits for each byte of the archive, so half its size is the archive's
        // size.
        const qint64 zipped = QFileInfo(sb.file(dir + ".txt")).size() / 2;
        // qCompress() makes noise slightly larger, so the plain size is the limit there.
        const qint64 level6 = qMin(qCompress(data, 6).size(), data.size());
        // Two percent and 200 bytes are allowed for block boundaries and zip headers. For the
        // noise the limit is 3000000 * 102 / 100 + 200 = 3060200 bytes.
        QVERIFY2(zipped <= level6 * 102 / 100 + 200,
                 qPrintable(QStringLiteral("%1: %2 bytes, zlib %3").arg(dir).arg(zipped).arg(level6)));
    }
}

void TestPackedPart::ourPartOpensWithStandardTools_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("command");   // %1 the archive, %2 the folder
    QTest::addColumn<bool>("keepsModes");
    // unzip makes the target folder itself, while bsdtar's -C needs it to exist, hence the mkdir
    // in the next row.
    QTest::newRow("unzip") << "unzip" << "unzip -q %1 -d %2" << true;
    QTest::newRow("bsdtar") << "bsdtar" << "mkdir -p %2 && bsdtar -xf %1 -C %2" << true;
    // testzip() reads each entry and checks its CRC; it returns None when all agree. extractall()
    // doesn't restore Unix modes, so this row compares trees without the execute bit.
    QTest::newRow("python") << "python3"
                            << "python3 -c 'import sys, zipfile; "
                               "z = zipfile.ZipFile(sys.argv[1]); "
                               "assert z.testzip() is None; z.extractall(sys.argv[2])' %1 %2"
                            << false;
}

void TestPackedPart::ourPartOpensWithStandardTools()
{
    QFETCH(QString, tool);
    QFETCH(QString, command);
    QFETCH(bool, keepsModes);
    if (QStandardPaths::findExecutable(tool).isEmpty() || QStandardPaths::findExecutable("xxd").isEmpty())
        QSKIP("tool not installed");
    Sandbox sb;
    makeTree(sb.file("src"));
    QVERIFY(PackedPart::Pack(sb.file("src"), sb.file("p.txt")).ok());
    // xxd turns the digits back into the archive's bytes, which is all that separates a part from
    // an ordinary zip file.
    QCOMPARE(shell("xxd -r -p " + q(sb.file("p.txt")) + " > " + q(sb.file("p.zip"))), 0);
    // Both paths go in with one arg() call, so a % sign in the first can't be taken for the
    // second's place marker.
    QCOMPARE(shell(command.arg(q(sb.file("p.zip")), q(sb.file("out")))), 0);
    auto expected = snapshot(sb.file("src"));
    auto got = snapshot(sb.file("out"));
    if (!keepsModes) {
        // The loop runs over pointers so that the maps themselves are changed. Only the values are
        // touched: a file name containing " x" is a key and stays whole.
        for (auto *m : {&expected, &got})
            for (QString &v : *m)
                v.remove(" x");
    }
    QCOMPARE(got, expected);
}

void TestPackedPart::standardPartUnpacks_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("command");   // run in the tree, %1 the part
    // -u gives uppercase digits; tr takes out line breaks, which would not count as digits in a
    // part.
    QTest::newRow("zip -r, xxd") << "zip"
                                 << "zip -q -r -6 - . | xxd -p -u -c0 | tr -d '\\n' > %1";
    // od needs -v, or it would replace repeated lines by an asterisk. It prints lowercase digits
    // with spaces, so tr has to remove the spaces and raise the letters.
    QTest::newRow("zip -r stored, od") << "zip"
                                       << "zip -q -r -0 - . | od -An -v -tx1 | tr -d ' \\n' "
                                          "| tr a-f A-F > %1";
    // The walk writes only the files it finds, never the folders themselves, so the archive says
    // nothing of the empty ones.
    QTest::newRow("python zipfile") << "python3"
                                    << "python3 -c 'import os, sys, zipfile, io; b = io.BytesIO(); "
                                       "z = zipfile.ZipFile(b, \"w\", zipfile.ZIP_DEFLATED); "
                                       "[z.write(os.path.join(d, f)) for d, _, fs in os.walk(\".\") for f in fs]; "
                                       "z.close(); open(sys.argv[1], \"w\").write(b.getvalue().hex().upper())' %1";
}

void TestPackedPart::standardPartUnpacks()
{
    QFETCH(QString, tool);
    QFETCH(QString, command);
    if (QStandardPaths::findExecutable(tool).isEmpty() || QStandardPaths::findExecutable("xxd").isEmpty())
        QSKIP("tool not installed");
    Sandbox sb;
    MacFiles files;
    makeTree(sb.file("src"));
    // The command runs inside the tree, so names are relative to it, and the part is written
    // beside the tree so that the archive can't take itself in.
    QCOMPARE(shell(command.arg(q(sb.file("p.txt"))), sb.file("src")), 0);
    // Also stands in for the status of the earlier commands of the pipeline, which shell() can't
    // see: if zip failed and wrote nothing, the part would be empty.
    QVERIFY(isPackedText(sb.file("p.txt")));
    QDir().mkpath(sb.file("dest"));
    QCOMPARE(files.ConvertHexaToRep(sb.file("p.txt"), sb.file("dest")), 0);
    QVERIFY(DialGateway::history().isEmpty());
    auto expected = snapshot(sb.file("src"));
    // Both "a b/vide" and "plus vide" are listed because neither has a file below it. "a b" itself
    // comes back as the parent of profond.txt.
    if (tool == "python3")   // zipfile stores no folder entries
        for (const char *empty : {"dossier vide", "Contents/Resources/en.lproj",
                                  "Contents/Resources/a b/vide", "Contents/Resources/a b/vide/plus vide"})
            expected.remove(empty);
    QCOMPARE(snapshot(sb.file("dest")), expected);
}

void TestPackedPart::hostileParts_data()
{
    // expect is "ok" or a key of the phrase table in hostileParts(). prepare is empty or
    // "kind:name", something to put in the destination first.
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("expect");
    QTest::addColumn<QString>("prepare");
    QFile f(m_parts.filePath("cases.json"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonObject cases = QJsonDocument::fromJson(f.readAll()).object();
    // Unreadable JSON gives an empty object; without this check the test would simply have no rows
    // to run from it.
    QVERIFY(cases.size() > 40);
    // Each key is both the file name of the part and the label of its row.
    for (auto it = cases.begin(); it != cases.end(); ++it) {
        const QJsonObject c = it.value().toObject();
        QTest::newRow(qPrintable(it.key())) << it.key() << c["expect"].toString()
                                            << c["prepare"].toString();
    }
}

void TestPackedPart::hostileParts()
{
    QFETCH(QString, part);
    QFETCH(QString, expect);
    QFETCH(QString, prepare);
    // The piece of the message which tells one refusal from another. An unknown kind is looked up
    // as "?" further down, because contains() with an empty string would be true for whatever was
    // shown.
    static const QMap<QString, QString> phrase{
        {"Empty", "le fichier est vide"},
        {"OddLength", "nombre impair de chiffres hexadécimaux"},
        {"BadDigit", "n'est pas un chiffre hexadécimal majuscule"},
        {"NotZip", "ce n'est pas une archive zip complète et valide"},
        {"BadName", "a un nom refusé"},
        {"Duplicate", "figure plusieurs fois"},
        {"LinkOutside", "ne mène pas à un élément du dossier"},
        {"SameOnMac", "ne diffèrent que par les majuscules ou les accents"},
        {"SpecialEntry", "n'est ni un fichier ni un dossier"},
        {"ThroughLink", "passerait par le lien symbolique « lien »"},
        {"Conflict", "entre en conflit avec"},
        {"Encrypted", "est chiffré"},
        {"Unsupported", "méthode inconnue"},
        {"Corrupt", "le fichier est endommagé (données de l'élément"},
        {"TooLarge", "dépasse la taille annoncée"},
    };
    Sandbox sb;
    MacFiles files;
    // A canary tree beside the destination, and files already in it.
    const QString dest = sb.file("work/dest");
    // The destination lies two levels below the sandbox's root, so entries climbing out by one or
    // two levels land where snapshot(sb.path()) sees them.
    writeBytes(sb.file("work/canary.txt"), "canary");
    writeBytes(sb.file("outside/canary.txt"), "canary");
    writeBytes(dest + "/ok/a.txt", "ancien");
    writeBytes(dest + "/garder.txt", "garder");
    // The name is all that follows the first colon and may itself contain colons: "link:a:b" gives
    // the kind "link" and the name "a:b". With an empty prepare, nothing is made.
    const QString kind = prepare.section(':', 0, 0), name = prepare.section(':', 1);
    if (kind == "link")
        QVERIFY(QFile::link(sb.file("outside"), dest + '/' + name));
    else if (kind == "dir")
        QVERIFY(QDir().mkpath(dest + '/' + name));
    else if (kind == "file")
        QVERIFY(writeBytes(dest + '/' + name, "fichier"));
    const QString partPath = m_parts.filePath(part);
    DialGateway::addRule(QString(), "O", -1);
    // Taken after the preparation, so links, folders and files put there for the case belong to
    // the state to be kept.
    const auto before = snapshot(sb.path());
    const QByteArray partBefore = readBytes(partPath);

    const int rc = files.ConvertHexaToRep(partPath, dest);
    const auto asked = DialGateway::history();
    // Checked for accepted and refused parts alike: unpacking must leave the part itself as it
    // was.
    QCOMPARE(readBytes(partPath), partBefore);
    if (expect == "ok") {
        QCOMPARE(rc, 0);
        QVERIFY(asked.isEmpty());
        auto after = snapshot(sb.path());
        // An accepted part may change only what lies under ok/. value() gives an empty string for
        // a missing path, so a removed file fails the comparison as a changed one does.
        for (auto it = before.begin(); it != before.end(); ++it)
            if (!it.key().startsWith("work/dest/ok/"))
                QCOMPARE(after.value(it.key()), it.value());
        QVERIFY(leftovers(sb.path()).isEmpty());
        return;
    }
    QCOMPARE(rc, 1);
    // One refusal means one message, with no second one from the layers in between.
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].icon, QStringLiteral("E"));
    QVERIFY2(asked[0].mess.startsWith("Le fichier " + partPath + " ne peut pas être décompacté :\r\n"),
             qPrintable(asked[0].mess));
    QVERIFY2(asked[0].mess.contains(phrase.value(expect, "?")), qPrintable(asked[0].mess));
    // Nothing made, changed or removed anywhere, no temporary file left.
    QCOMPARE(snapshot(sb.path()), before);
}

void TestPackedPart::foreignArchives_data()
{
    // Names and extra fields as other zip tools write them; an archive with
    // a sound entry beside the one under test, so that a refusal shows whole.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("localExtra");
    QTest::addColumn<QByteArray>("centralExtra");
    QTest::addColumn<QString>("refusal");   // empty when the part is accepted
    // A well-formed extra record: an identifier of two bytes, the length 5 with its low byte
    // first, and exactly five bytes. Whatever follows it in the field has to be judged as padding
    // or as another record.
    const QByteArray time = QByteArray::fromHex("5554050001") + QByteArray(4, '\0');
    const QByteArray badName = "a un nom refusé";
    const QByteArray damaged = "ce n'est pas une archive zip complète et valide";
    // The length is given for the first name because the literal would otherwise end at its NUL.
    for (const auto &[label, name] : {std::pair{"NUL", QByteArray("te\0t", 4)},
                                      std::pair{"tab", QByteArray("te\tt")},
                                      std::pair{"newline", QByteArray("dossier\n/t")},
                                      std::pair{"DEL", QByteArray("te\x7Ft")},
                                      std::pair{"escape", QByteArray("\x1B[31mt")}})
        QTest::newRow(qPrintable(QStringLiteral("name with %1").arg(label)))
            << name << time << time << QString(badName);
    // Seven zeros read as one record of identifier 0 and length 0, with three bytes left over. The
    // other paddings have at most three bytes, too few for a record's four-byte header.
    const QList<std::pair<const char *, QByteArray>> pads{
        {"zeros", QByteArray(7, '\0')}, {"0xFF bytes", QByteArray(3, '\xFF')},
        {"1 stray byte", "x"}, {"2 stray bytes", "\x01\x02"}, {"3 stray bytes", "abc"}};
    for (const auto &[label, pad] : pads)
        QTest::newRow(qPrintable(QStringLiteral("padded with %1").arg(label)))
            << QByteArray("b.txt") << time + pad << time + pad << QString();
    // Here no sound record comes before the padding. This row and the next try the local and the
    // central field on their own.
    QTest::newRow("padding alone, local") << QByteArray("b.txt") << QByteArray("\xFF\xFF") << QByteArray() << QString();
    QTest::newRow("padding alone, central") << QByteArray("b.txt") << QByteArray() << QByteArray("\xFF\xFF") << QString();
    // The header announces ten bytes (0A00, low byte first) and only two follow, so the record
    // would end eight bytes past its field.
    const QByteArray overrun = QByteArray::fromHex("FECA0A00") + "xx";
    QTest::newRow("record overruns the local field")
        << QByteArray("b.txt") << time + overrun << time << QString(damaged);
    QTest::newRow("record overruns the central field")
        << QByteArray("b.txt") << time << time + overrun << QString(damaged);
    // Four bytes make a full header whose length reads 65535 with nothing behind it. One 0xFF
    // less, and the padding is accepted in a row above.
    QTest::newRow("0xFF padding long enough to be a record")
        << QByteArray("b.txt") << time << time + QByteArray(4, '\xFF') << QString(damaged);
}

void TestPackedPart::foreignArchives()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, localExtra);
    QFETCH(QByteArray, centralExtra);
    QFETCH(QString, refusal);
    Sandbox sb;
    MacFiles files;
    const QString dest = sb.file("dest"), part = sb.file("p.txt");
    writeBytes(dest + "/garder.txt", "garder");
    // The sound entry comes first, so an engine that wrote entries before checking them all would
    // leave a.txt behind a refusal.
    const QByteArray archive = rawZip({{"a.txt", "premier", {}, {}},
                                       {name, "contenu", localExtra, centralExtra}});
    QVERIFY(writeBytes(part, archive.toHex().toUpper()));
    const auto before = snapshot(dest);
    DialGateway::addRule(QString(), "O", -1);
    const int rc = files.ConvertHexaToRep(part, dest);
    const auto asked = DialGateway::history();
    if (refusal.isEmpty()) {
        QCOMPARE(rc, 0);
        QVERIFY(asked.isEmpty());
        // entryList() sorts by name, so the expected list has to be in that order too.
        QCOMPARE(QDir(dest).entryList(QDir::Files | QDir::Hidden), (QStringList{"a.txt", "b.txt", "garder.txt"}));
        QCOMPARE(readBytes(dest + "/b.txt"), QByteArray("contenu"));
        QCOMPARE(readBytes(dest + "/a.txt"), QByteArray("premier"));
        return;
    }
    QCOMPARE(rc, 1);
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked[0].mess.contains(refusal), qPrintable(asked[0].mess));
    // A control character is never shown as it is.
    const QString shown = QString(asked[0].mess).remove("\r\n");
    // Only whole "\r\n" pairs were taken out, so a lone line feed coming from an entry's name is
    // still caught here, as are the escape and DEL (127).
    for (QChar c : shown)
        QVERIFY(c.unicode() >= 32 && c.unicode() != 127);
    QCOMPARE(snapshot(dest), before);
}

void TestPackedPart::wholeAndStreamedAgree_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<int>("fault");
    using F = PackedPart::Fault;
    // Faults are carried as int, a type that QTest columns and QCOMPARE handle without further
    // declarations.
    QTest::newRow("big_good") << "big_good.txt" << int(F::None);
    QTest::newRow("many_tiny") << "many_tiny.txt" << int(F::None);
    QTest::newRow("flipped_bits") << "big_flipped_bits.txt" << int(F::Corrupt);
    QTest::newRow("wrong_crc") << "big_wrong_crc.txt" << int(F::Corrupt);
    // Too few bytes count as damage; too many have a fault of their own, TooLarge, for compressed
    // and stored entries alike.
    QTest::newRow("shorter") << "big_shorter_than_declared.txt" << int(F::Corrupt);
    QTest::newRow("longer") << "big_longer_than_declared.txt" << int(F::TooLarge);
    QTest::newRow("stored_longer") << "stored_longer.txt" << int(F::TooLarge);
    QTest::newRow("late_bad_digit") << "late_bad_digit.txt" << int(F::BadDigit);
}

void TestPackedPart::wholeAndStreamedAgree()
{
    // Entries are inflated in one piece when they fit the memory allowed,
    // streamed otherwise: both roads give the same files and the same faults.
    QFETCH(QString, part);
    QFETCH(int, fault);
    Sandbox sb;
    const QString partPath = m_parts.filePath(part);
    QMap<QString, QString> trees[2];
    for (int streamed = 0; streamed < 2; ++streamed) {
        const QString dest = sb.file(streamed ? "streamed" : "whole");
        writeBytes(dest + "/garder.txt", "garder");
        PackedPart::Options options;
        // A limit of 1 is next to nothing and forces streaming, while 0 is the setting for the
        // whole road, not a ban on memory.
        options.wholeMemory = streamed ? 1 : 0;
        const PackedPart::Outcome o = PackedPart::Unpack(partPath, dest, options);
        QCOMPARE(int(o.fault), fault);
        trees[streamed] = snapshot(dest);
        QVERIFY(leftovers(dest).isEmpty());
    }
    QCOMPARE(trees[1], trees[0]);
    // Two trees with the same debris would also be equal, so the tree is checked by itself: after
    // a fault only the file that was there before may remain.
    if (fault != int(PackedPart::Fault::None))
        QCOMPARE(trees[0].keys(), QStringList{"garder.txt"});
}

void TestPackedPart::storedBlocks_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("damaged");
    const QByteArray n = noise(3000000, 11), p = prose(1000000);
    // 3000000 bytes are two full blocks of 1048576 and a partial one, so the last stored block is
    // shorter than the others.
    QTest::newRow("noise") << n << false;
    // The change from noise to prose, at byte 3000000, falls inside the third block and not on a
    // boundary.
    QTest::newRow("noise then prose") << n + p << false;
    // Three whole blocks of noise, then a block of a few words: larger packed
    // than plain, as stored blocks alone would be.
    QTest::newRow("noise then a few words") << noise(3 * 1048576, 12) + prose(200) << false;
    QTest::newRow("prose then noise") << p + n << false;
    QTest::newRow("noise, one digit changed") << n << true;
}

void TestPackedPart::storedBlocks()
{
    // Incompressible data is packed as stored blocks and unpacked without an
    // inflater; a stream that turns to compressed blocks half-way takes the
    // other road from its start. A replaced file is whole, old or new.
    QFETCH(QByteArray, content);
    QFETCH(bool, damaged);
    Sandbox sb;
    const QString src = sb.file("src"), dest = sb.file("dest"), part = sb.file("p.txt");
    writeBytes(src + "/d/f.bin", content);
    QVERIFY(PackedPart::Pack(src, part).ok());
    if (damaged) {
        QByteArray hex = readBytes(part);
        // Counted from the start of the part: 30 bytes of local header, 7 for the name "d/f.bin",
        // 5 for the header of a stored block and 40000 of data make byte 40042, thus digit 80084.
        const qsizetype at = 2 * (30 + 7 + 5 + 40000);   // well inside the first block's data
        // One hexadecimal digit is exchanged for a different one, so the text stays a valid part
        // and the fault found is Corrupt, not BadDigit.
        hex[at] = hex[at] == '0' ? '1' : '0';
        QVERIFY(writeBytes(part, hex));
    }
    // The older file shows what a failure leaves: its content must still be there, not an empty or
    // half-written file.
    writeBytes(dest + "/d/f.bin", "ancien");
    const PackedPart::Outcome o = PackedPart::Unpack(part, dest);
    QCOMPARE(int(o.fault), int(damaged ? PackedPart::Fault::Corrupt : PackedPart::Fault::None));
    QCOMPARE(readBytes(dest + "/d/f.bin"), damaged ? QByteArray("ancien") : content);
    QVERIFY(leftovers(dest).isEmpty());
}

void TestPackedPart::largeEntriesInPieces_data()
{
    // What the record of the pieces says is only a way to inflate faster:
    // when it lies, the entry's own stream decides.
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("fault");
    using F = PackedPart::Fault;
    QTest::newRow("as packed") << "" << int(F::None);
    QTest::newRow("a piece's bounds moved") << "bounds" << int(F::None);
    QTest::newRow("another piece size") << "size" << int(F::None);
    QTest::newRow("data damaged") << "data" << int(F::Corrupt);
}

void TestPackedPart::largeEntriesInPieces()
{
    QFETCH(QString, change);
    QFETCH(int, fault);
    Sandbox sb;
    const QString src = sb.file("src"), dest = sb.file("dest"), part = sb.file("p.txt");
    // Compressed pieces and stored ones.
    const QByteArray content = prose(2500000) + noise(1200000, 5) + prose(1000000);
    writeBytes(src + "/d/f.bin", content);
    QVERIFY(PackedPart::Pack(src, part).ok());

    QByteArray hex = readBytes(part);
    // Gives a number as it stands in a part, lowest byte first in uppercase digits: 1048576 over
    // four bytes becomes "00001000".
    const auto hexOf = [](quint32 v, int bytes) {
        QByteArray b;
        for (int i = 0; i < bytes; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
        return b.toHex().toUpper();
    };
    // Rounded up, so a partial last piece counts: 4700000 bytes make 5 pieces.
    const int pieces = int((content.size() + 1048575) / 1048576);
    // The record starts with its identifier, its length and the piece size. For 5 pieces the
    // length is 20: 4 bytes of piece size and four numbers of 4 bytes, one fewer than the pieces.
    // lastIndexOf() takes the copy nearest the end of the archive.
    const qsizetype record = hex.lastIndexOf("5456" + hexOf(4 * pieces, 2) + hexOf(1048576, 4));
    // The offset is -1 when nothing is found. It must also be even, or the match would start in
    // the middle of a byte and be a coincidence.
    QVERIFY(record > 0 && record % 2 == 0);
    // The header takes 8 bytes, thus 16 digits, and each number 8 digits: number 1 begins at
    // record + 24. Valid indexes go from 0 to pieces - 2.
    const auto piece = [&](int i) { return QByteArray::fromHex(hex.mid(record + 16 + 8 * i, 8)); };
    // Replaces eight digits by eight, so no offset elsewhere in the archive moves.
    const auto setPiece = [&](int i, quint32 v) { hex.replace(record + 16 + 8 * i, 8, hexOf(v, 4)); };
    // The casts to quint8 matter where char is signed: a byte above 127 would otherwise spread its
    // sign over the upper bits.
    const auto le32 = [](const QByteArray &b) {
        return quint32(quint8(b[0])) | quint32(quint8(b[1])) << 8 | quint32(quint8(b[2])) << 16
               | quint32(quint8(b[3])) << 24;
    };
    if (change == "bounds") {
        // One number gains what the next loses, so their sum stays right and only the place of the
        // cut is wrong.
        setPiece(1, le32(piece(1)) + 1);
        setPiece(2, le32(piece(2)) - 1);
    } else if (change == "size") {
        // The piece size follows the identifier and the length, four digits each. It is halved to
        // 524288 while the numbers after it stay as they were.
        hex.replace(record + 8, 8, hexOf(512 * 1024, 4));
    } else if (change == "data") {
        // Header, name and the first piece's packed length are skipped, then 100 bytes more, which
        // lands in compressed data. No digit becomes invalid, so the fault has to be Corrupt.
        const qsizetype at = 2 * (30 + 7 + le32(piece(0)) + 100);   // inside the second piece
        hex[at] = hex[at] == '0' ? '1' : '0';
    }
    QVERIFY(writeBytes(part, hex));

    writeBytes(dest + "/d/f.bin", "ancien");
    PackedPart::Options options;
    options.wholeMemory = 1;   // too large to inflate whole
    const PackedPart::Outcome o = PackedPart::Unpack(part, dest, options);
    QCOMPARE(int(o.fault), fault);
    // The condition relies on Fault::None being 0. After a fault the older file must be there
    // unchanged, after success the whole new content.
    QVERIFY(readBytes(dest + "/d/f.bin") == (fault ? QByteArray("ancien") : content));
    QVERIFY(leftovers(dest).isEmpty());
}

void TestPackedPart::linkPlantedBetweenParts()
{
    // A first part with a link is refused, so it plants nothing; a link put
    // there by something else still stops the next part writing through it.
    Sandbox sb;
    MacFiles files;
    const QString dest = sb.file("dest");
    QDir().mkpath(dest);
    QCOMPARE(files.ConvertHexaToRep(m_parts.filePath("symlink_then_file.txt"), dest), 1);
    // System is among the filters so that a link without a target would be seen too; an ordinary
    // listing would leave it out.
    QVERIFY(QDir(dest).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    QVERIFY(QFile::link(sb.file("outside"), dest + "/d"));
    QDir().mkpath(sb.file("outside"));
    // In the source, d is a real folder, so packing succeeds and the refusal can only come from
    // the link in the destination.
    writeBytes(sb.file("src/d/lien/x.txt"), "x");
    QCOMPARE(files.ConvertRepToHexa(sb.file("src"), sb.file("second.txt")), 0);
    QCOMPARE(files.ConvertHexaToRep(sb.file("second.txt"), dest), 1);
    QVERIFY(lastMessage().contains("passerait par le lien symbolique « d »"));
    QVERIFY(QDir(sb.file("outside")).isEmpty());
}

void TestPackedPart::missingPartQuestions_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("dispErr");
    QTest::addColumn<QStringList>("starts");   // how each question begins
    // The place markers are filled in by the test: %1 is the path without its trailing blank, %2
    // the path exactly as given.
    const QString missing = "Fichier %1 inexistant.\r\n\r\nRéessayer ?";
    QTest::newRow("give up at once") << QStringList{"N"} << true << QStringList{missing};
    // Yes to the first question leads to an attempt to open the part; that fails and asks the
    // second question, where no ends the matter.
    QTest::newRow("retry, then give up")
        << QStringList{"Y", "N"} << true
        << QStringList{missing, "ReadBinaryFile : erreur ouverture\r\n(Impossible d'ouvrir le fichier « %2 »"};
    // Yes to the error question goes back to the first one, so the two alternate until a no.
    QTest::newRow("retry twice")
        << QStringList{"Y", "Y", "N"} << true
        << QStringList{missing, "ReadBinaryFile : erreur ouverture\r\n(", missing};
    // One yes still leads to the failing attempt, but with DispErr off it ends there without a
    // second question.
    QTest::newRow("no error question without DispErr")
        << QStringList{"Y"} << false << QStringList{missing};
}

void TestPackedPart::missingPartQuestions()
{
    QFETCH(QStringList, answers);
    QFETCH(bool, dispErr);
    QFETCH(QStringList, starts);
    Sandbox sb;
    MacFiles files;
    files.DispErr = dispErr;
    QDir().mkpath(sb.file("dest"));
    const QString part = sb.file("InstData/Prog1.txt ");   // shown without the blank
    // One rule for each answer, in the order the questions are expected.
    for (const QString &a : answers)
        DialGateway::addRule(QString(), a, 1);
    QCOMPARE(files.ConvertHexaToRep(part, sb.file("dest")), 1);
    const auto asked = DialGateway::history();
    // The count is compared before the loop, which uses the same index in both lists.
    QCOMPARE(asked.size(), starts.size());
    for (int i = 0; i < asked.size(); ++i) {
        QString start = starts[i];
        start.replace("%1", part.trimmed()).replace("%2", part);
        QVERIFY2(asked[i].mess.startsWith(start), qPrintable(asked[i].mess));
        QCOMPARE(asked[i].mtype, QStringLiteral("YN"));
    }
    QVERIFY(QDir(sb.file("dest")).isEmpty());
}

void TestPackedPart::missingDestination()
{
    Sandbox sb;
    MacFiles files;
    writeBytes(sb.file("src/a.txt"), "a");
    QCOMPARE(files.ConvertRepToHexa(sb.file("src"), sb.file("p.txt")), 0);
    QCOMPARE(files.ConvertHexaToRep(sb.file("p.txt"), sb.file("nulle part")), 1);
    QVERIFY(lastMessage().contains("le dossier « " + sb.file("nulle part") + " » n'existe pas"));
    // The refusal must not make the missing folder either.
    QVERIFY(!QFileInfo::exists(sb.file("nulle part")));
}

void TestPackedPart::packKeepsLinksAndSkipsItself()
{
    Sandbox sb;
    MacFiles files;
    const QString src = sb.file("src");
    writeBytes(src + "/a.txt", "a");
    writeBytes(src + "/sous/b.txt", "b");
    QVERIFY(QFile::link("a.txt", src + "/lien.txt"));
    QVERIFY(QFile::link("sous", src + "/dossier lié"));
    // This link reaches b.txt through another link, "dossier lié", which leads to sous. Its target
    // stays inside the tree, so it is kept as a link.
    QVERIFY(QFile::link("../dossier lié/b.txt", src + "/sous/par le lien"));
    // The part is written inside the folder it packs, twice.
    QCOMPARE(files.ConvertRepToHexa(src, src + "/part.txt"), 0);
    // The second run finds the part of the first one in the folder. If it were packed, it would
    // come back in dest and the list of names below would differ.
    QCOMPARE(files.ConvertRepToHexa(src, src + "/part.txt"), 0);
    QDir().mkpath(sb.file("dest"));
    QCOMPARE(files.ConvertHexaToRep(src + "/part.txt", sb.file("dest")), 0);
    auto expected = snapshot(src);
    expected.remove("part.txt");
    // Only the names are compared: for links the values hold absolute targets, under src on one
    // side and dest on the other. The lines below check where the links lead.
    QCOMPARE(snapshot(sb.file("dest")).keys(), expected.keys());
    QCOMPARE(QFile::symLinkTarget(sb.file("dest/lien.txt")), sb.file("dest/a.txt"));
    QCOMPARE(QFile::symLinkTarget(sb.file("dest/dossier lié")), sb.file("dest/sous"));
    // Reading goes through both links in turn, so it works only if each came back with its
    // relative target.
    QCOMPARE(readBytes(sb.file("dest/sous/par le lien")), QByteArray("b"));
}

void TestPackedPart::packFailures_data()
{
    QTest::addColumn<QString>("setup");      // what is wrong
    QTest::addColumn<QString>("message");    // how the one message or question begins
    QTest::newRow("broken link")
        << "broken" << "Le dossier %1 ne peut pas être compacté dans %2 :\r\nla lecture de « cassé » "
                       "a échoué (lien symbolique sans cible).";
    QTest::newRow("link loop") << "loop" << "Le dossier %1 ne peut pas être compacté dans %2 :\r\n"
                                            "la lecture de « sous/boucle » a échoué";
    // A template with four markers. The arg() calls below put "%1" and "%2" back as themselves and
    // fill the link and its target, leaving the two paths to the test.
    const QString outside = "Le dossier %1 ne peut pas être compacté dans %2 :\r\nle lien symbolique « %3 » "
                            "ne mène pas à un élément du dossier (sa cible : « %4 »).";
    QTest::newRow("absolute link") << "absolute" << outside.arg("%1", "%2", "système", "/etc/hostname");
    // From sous/haut, "../.." goes above the packed folder. The target doesn't exist either, but
    // the message is about leading outside, not about a broken link.
    QTest::newRow("link climbing out") << "climbing" << outside.arg("%1", "%2", "sous/haut", "../../absent");
    // The link named is the first of the chain, with its own target "second", though it is the
    // second link that climbs out.
    QTest::newRow("chain of links climbing out")
        << "chain" << outside.arg("%1", "%2", "sous/premier", "second");
    // Both names must be able to exist side by side, so this row and the next need a file system
    // that tells them apart.
    QTest::newRow("names differing by case")
        << "case" << "Le dossier %1 ne peut pas être compacté dans %2 :\r\nles éléments « A.TXT » et "
                     "« a.txt » ne diffèrent que par les majuscules ou les accents";
    // The first name is built from plain letters followed by a combining accent, the second from
    // composed letters; on screen they look the same.
    QTest::newRow("folders differing by normalisation")
        << "nfd" << "Le dossier %1 ne peut pas être compacté dans %2 :\r\nles éléments « e\u0301te\u0301 » et "
                    "« \u00e9t\u00e9 » ne diffèrent que par les majuscules ou les accents";
    QTest::newRow("no folder") << "nofolder" << "Le dossier %1 ne peut pas être compacté dans %2 :\r\n"
                                                "le dossier n'existe pas.";
    QTest::newRow("part cannot be written")
        << "nowrite" << "WriteBinaryFile : erreur création\r\n(Impossible de créer le fichier « %2 »";
}

void TestPackedPart::packFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    Sandbox sb;
    MacFiles files;
    QString src = sb.file("src"), part = sb.file("out/p.txt");
    writeBytes(src + "/a.txt", "a");
    writeBytes(part, "00");   // an older part, which must survive a failure
    // Each branch brings about one obstacle in a folder that could otherwise be packed. The chosen
    // paths are put into the message afterwards, since two of the branches change src or part.
    if (setup == "broken")
        QVERIFY(QFile::link("absent", src + "/cassé"));
    else if (setup == "loop")
        QVERIFY(QDir().mkpath(src + "/sous") && QFile::link("../sous/boucle", src + "/sous/boucle"));
    else if (setup == "absolute")
        QVERIFY(QFile::link("/etc/hostname", src + "/système"));
    else if (setup == "climbing")
        QVERIFY(QDir().mkpath(src + "/sous") && QFile::link("../../absent", src + "/sous/haut"));
    else if (setup == "chain")
        QVERIFY(QDir().mkpath(src + "/sous") && QFile::link("second", src + "/sous/premier")
                && QFile::link("../..", src + "/sous/second"));
    else if (setup == "case")
        QVERIFY(writeBytes(src + "/A.TXT", "A"));
    else if (setup == "nfd")
        QVERIFY(writeBytes(src + "/\u00e9t\u00e9/x", "1") && writeBytes(src + "/e\u0301te\u0301/y", "2"));
    else if (setup == "nofolder")
        src = sb.file("absent");
    else if (setup == "nowrite")
        part = sb.file("absent/p.txt");
    // Answers the question about the file that can't be created with no, so that row ends after
    // one question like the others.
    DialGateway::addRule(QString(), "N", -1);
    QCOMPARE(files.ConvertRepToHexa(src, part), 1);
    QCOMPARE(DialGateway::history().size(), 1);
    message.replace("%1", src).replace("%2", part);
    QVERIFY2(lastMessage().startsWith(message), qPrintable(lastMessage()));
    // Names the older part's path in full because the "nowrite" row has pointed part elsewhere.
    QCOMPARE(readBytes(sb.file("out/p.txt")), QByteArray("00"));
    QVERIFY(leftovers(sb.path()).isEmpty());
}

void TestPackedPart::entryNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("safe");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("isDir");
    QTest::newRow("file") << QByteArray("a/b.txt") << true << QByteArray("a/b.txt") << false;
    QTest::newRow("folder") << QByteArray("a/b/") << true << QByteArray("a/b") << true;
    // Only an element that is exactly "." or ".." is refused; dots within a name, or three of
    // them, make an ordinary name.
    QTest::newRow("dots inside names") << QByteArray("a..b/...") << true << QByteArray("a..b/...") << false;
    QTest::newRow("hidden") << QByteArray(".DS_Store") << true << QByteArray(".DS_Store") << false;
    QTest::newRow("colon after the first element") << QByteArray("a/b:c") << true << QByteArray("a/b:c") << false;
    QTest::newRow("accents") << QByteArray("données/été.txt") << true << QByteArray("données/été.txt") << false;
    // The refused rows fix the outputs as well: the path stays empty, and isDir still follows the
    // trailing slash, true for "/" and "a//", false for "a/..".
    QTest::newRow("root") << QByteArray("/") << false << QByteArray() << true;
    QTest::newRow("dot folder") << QByteArray("a/./b") << false << QByteArray() << false;
    QTest::newRow("dotdot at end") << QByteArray("a/..") << false << QByteArray() << false;
    QTest::newRow("two trailing slashes") << QByteArray("a//") << false << QByteArray() << true;
}

void TestPackedPart::entryNames()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, safe);
    QFETCH(QByteArray, path);
    QFETCH(bool, isDir);
    QByteArray got;
    bool dir = false;
    QCOMPARE(PackedPart::SafeEntryName(name, got, dir), safe);
    QCOMPARE(got, path);
    QCOMPARE(dir, isDir);
}

void TestPackedPart::foldedNames_data()
{
    // Plain ASCII names take a shorter road than the others: both must
    // land on the same key wherever macOS sees one name.
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("letter case") << QByteArray("Lisez-moi.TXT") << QByteArray("lisez-moi.txt") << true;
    // "~" and "^" differ by 0x20, just as "a" and "A" do. Folding case by that bit without
    // checking for a letter would wrongly join the two names.
    QTest::newRow("other ASCII kept") << QByteArray("a_1[@]~") << QByteArray("a_1[@]^") << false;
    QTest::newRow("composed and decomposed") << QByteArray("\xc3\xa9t\xc3\xa9") << QByteArray("e\xcc\x81te\xcc\x81")
                                             << true;
    QTest::newRow("accent and case") << QByteArray("\xc3\x89T\xc3\x89") << QByteArray("\xc3\xa9t\xc3\xa9") << true;
    // The Kelvin sign isn't ASCII but its lowercase is the plain letter k, so here a name on the
    // longer road must meet one on the shorter.
    QTest::newRow("Kelvin sign and k") << QByteArray("\xe2\x84\xaa") << QByteArray("k") << true;
    QTest::newRow("accent against none") << QByteArray("\xc3\xa9") << QByteArray("e") << false;
}

void TestPackedPart::foldedNames()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, same);
    // Only the equality of the two keys is tested, so the form of a key can change freely.
    QCOMPARE(PackedPart::FoldedName(a) == PackedPart::FoldedName(b), same);
}

void TestPackedPart::hexCoding()
{
    // The fast coding must agree with the shared one at every length and
    // catch a bad character wherever it sits.
    const QByteArray bytes = noise(100, 5);
    // Lengths from 0 to 90 include the empty input, multiples of 16 and 32, and every remainder
    // between them, where coding in wide steps has to hand over to single bytes.
    for (int n = 0; n <= 90; ++n) {
        // "?" is no hexadecimal digit, so a position the fast coding fails to write differs from
        // the digit the shared one puts there.
        QByteArray fast(2 * n, '?'), shared(2 * n, '?');
        PackedPart::EncodeHex(reinterpret_cast<const unsigned char *>(bytes.constData()), n, fast.data());
        HexaEncode(reinterpret_cast<const unsigned char *>(bytes.constData()), n, shared.data());
        QCOMPARE(fast, shared);
        QByteArray back(n, '\0');
        QVERIFY(PackedPart::DecodeHex(fast.constData(), 2 * n, reinterpret_cast<unsigned char *>(back.data())));
        QCOMPARE(back, bytes.left(n));
        // Each digit in turn is spoilt by characters chosen at the edges: "/" and ":" surround the
        // digits, "@" and "G" surround A to F, and the rest are a lowercase letter, NUL and a byte
        // above 127.
        for (int i = 0; i < 2 * n; ++i)
            for (char bad : {'a', 'G', '/', ':', '@', '\0', '\xC9'}) {
                // Starts from the sound text each time, so exactly one character is wrong and has
                // to be noticed alone.
                QByteArray t = fast;
                t[i] = bad;
                QVERIFY2(!PackedPart::DecodeHex(t.constData(), 2 * n, reinterpret_cast<unsigned char *>(back.data())),
                         qPrintable(QStringLiteral("length %1, position %2").arg(n).arg(i)));
            }
    }
    // With a null output, the odd length has to be refused before anything is written.
    QVERIFY(!PackedPart::DecodeHex("ABC", 3, nullptr));
}

// The guiless main makes a QCoreApplication, so the tests run without a display. The moc file is
// included below because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestPackedPart)
#include "TestPackedPart.moc"
