// packsetup pkg: the flat package read back by tools that did not write it
// (bsdtar, 7-Zip, cpio, xmllint, cksum, libplist) and by readers of our own
// written from the formats; the identifier and version it takes or
// refuses; the Munki item.

#include "support/PackageReader.h"
#include "support/Sandbox.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <plist/plist.h>

#include <cstdlib>

namespace {

const char *const Members[] = {"Distribution", "Tarvello.pkg/Bom", "Tarvello.pkg/Payload",
                               "Tarvello.pkg/Scripts", "Tarvello.pkg/PackageInfo"};

CommandRun packsetup(const QStringList &args)
{
    return RunCommand(buildPath(QStringLiteral("packsetup")), args);
}

// The attributes of every element of an XML text, by element name.
QMultiMap<QString, QMap<QString, QString>> elements(const QByteArray &xml)
{
    // A multimap because an element name can repeat: the Distribution has two pkg-ref. For a
    // repeated name value() gives the one inserted last.
    QMultiMap<QString, QMap<QString, QString>> out;
    QXmlStreamReader r(xml);
    // The reader also counts an error as the end, so a damaged text yields the elements before the
    // fault and no complaint. descriptions() runs xmllint first, which catches that.
    while (!r.atEnd())
        if (r.readNext() == QXmlStreamReader::StartElement) {
            QMap<QString, QString> a;
            for (const auto &at : r.attributes())
                a[at.name().toString()] = at.value().toString();
            out.insert(r.name().toString(), a);
        }
    return out;
}

plist_t readPlist(const QString &file)
{
    const QByteArray xml = readBytes(file);
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    return root;
}

// Takes null and nodes of other types and returns an empty text for them, so a missing key fails a
// comparison instead of crashing the test. The string libplist returns is a copy, freed here; s
// stays null when there was none, which fromUtf8 and free both accept.
QString plistText(plist_t node)
{
    char *s = nullptr;
    if (node && plist_get_node_type(node) == PLIST_STRING)
        plist_get_string_val(node, &s);
    const QString v = QString::fromUtf8(s);
    free(s);
    return v;
}

} // namespace

// initTestCase() builds the bundles and packages once and the tests read them from there, so no
// test may change them; one that needs a changed bundle makes its own in a temporary folder. The
// folder m_dir goes with the object.
class TestPacksetupPkg : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set by initTestCase(). bomListsPayload_data() names the two packages again by their paths
    // under m_dir, so those must be changed together.
    QString m_bundle, m_pkg, m_munki, m_bigPkg, m_payload;

    QString file(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_bundle = file("Setup_Tarvello.app");
        // The product's identity, com.example.Tarvello 1.4, differs from that of the installer
        // bundle, com.tarvello.setup 1.0, so descriptions() can tell which of the two went where.
        QVERIFY(MakePackagedBundle(file("src"), 1, "com.example.Tarvello", "1.4", m_bundle));
        m_pkg = file("out/Tarvello.pkg");
        m_munki = file("out/Tarvello.plist");
        const CommandRun r = packsetup({"pkg", m_bundle, m_pkg, "--munki", m_munki});
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY(r.out.isEmpty() && r.err.isEmpty());
        m_payload = file("payload");
        QVERIFY(ExtractCpio(m_pkg, "Tarvello.pkg/Payload", m_payload));
        // A bundle with more paths than one node of the list holds.
        const QString big = file("Big.app");
        QVERIFY(MakePackagedBundle(file("src-big"), 1, "com.example.Tarvello", "1.4", big));
        // The files are added before the package is made. Each holds its own number, so a checksum
        // listed under the wrong path would show.
        for (int i = 0; i < 1200; ++i)
            QVERIFY(writeBytes(big + QString("/Contents/Resources/many/f%1.txt").arg(i), QByteArray::number(i)));
        m_bigPkg = file("out/Big.pkg");
        QCOMPARE(packsetup({"pkg", big, m_bigPkg}).status, 0);
    }

    // Other readers of xar list the same members, and ours finds the
    // table's SHA-1 at the heap's start and nothing after the heap.
    void containerReadBack()
    {
        const CommandRun tar = RunCommand("bsdtar", {"-tvf", m_pkg});
        QCOMPARE(tar.status, 0);
        QStringList listed;
        // The name is the last word of a line of the listing, which works because no member's name
        // has a space in it.
        for (const QString &line : QString::fromUtf8(tar.out).split('\n', Qt::SkipEmptyParts))
            listed << line.section(' ', -1);
        listed.sort();
        QStringList expected{"Tarvello.pkg"};
        for (const char *m : Members)
            expected << m;
        expected.sort();
        QCOMPARE(listed, expected);

        const CommandRun sevenZip = RunCommand("7z", {"l", m_pkg});
        QCOMPARE(sevenZip.status, 0);
        for (const char *m : Members)
            QVERIFY2(sevenZip.out.contains(m), m);
        QVERIFY2(!sevenZip.out.contains("WARNING") && !sevenZip.out.contains("Warnings"), sevenZip.out.constData());

        const XarFile x = ReadXar(m_pkg);
        QVERIFY2(x.error.isEmpty(), qPrintable(x.error));
        // The xar header is 28 bytes long: 4 of magic, 2 of size, 2 of version, 8 and 8 for the
        // lengths of the table compressed and not, and 4 for the checksum's kind.
        QCOMPARE(x.headerSize, quint16(28));
        QCOMPARE(x.version, quint16(1));
        QCOMPARE(x.fileSize, x.heapEnd);
        // Every member but the payload's archives is XML or a BOM, stored.
        QVERIFY(x.member("Distribution").startsWith("<?xml"));
        QVERIFY(x.member("Tarvello.pkg/Bom").startsWith("BOMStore"));
        QVERIFY(x.member("Tarvello.pkg/Payload").startsWith("\x1f\x8b"));
    }

    // cpio unpacks the payload to the bundle's own tree: kinds, modes,
    // bytes and link targets, owned by root and group 80.
    void payloadIsTheBundle()
    {
        const auto bundle = ListDisk(m_bundle);
        const auto payload = ListDisk(m_payload + "/Setup_Tarvello.app");
        QCOMPARE(payload.keys(), bundle.keys());
        // Two empty lists would be equal too, so one known path must be there.
        QVERIFY(bundle.contains("./Contents/Resources/tarvello-setup"));
        for (auto it = bundle.cbegin(); it != bundle.cend(); ++it) {
            const DiskEntry &got = payload[it.key()];
            QVERIFY2(got.kind == it->kind && got.target == it->target && got.bytes == it->bytes, it.key());
            QVERIFY2(got.uid == 0 && got.gid == 80, it.key());
            // Kind 3 is a symbolic link. Its permission bits are left out, since systems set them
            // in their own way; its target is compared above.
            if (it->kind != 3)
                QVERIFY2(got.mode == it->mode, it.key());
        }
        // A mode other than the usual 0644 and 0755 shows that the modes come from the files and
        // are not filled in.
        QCOMPARE(payload["./Contents/Resources/notes.txt"].mode, 0640u);
    }

    // The bill of materials lists exactly what cpio unpacked, with modes,
    // owners, sizes, link targets and the checksums `cksum` gives.
    void bomListsPayload_data()
    {
        QTest::addColumn<QString>("package");
        QTest::newRow("bundle") << QString("out/Tarvello.pkg");
        QTest::newRow("more paths than a node holds") << QString("out/Big.pkg");
    }
    void bomListsPayload()
    {
        QFETCH(QString, package);
        const QString pkg = file(package);
        const QString dir = file("bom-" + QFileInfo(pkg).baseName());
        QVERIFY(ExtractCpio(pkg, "Tarvello.pkg/Payload", dir));
        QString error;
        const auto bom = ReadBom(ReadXar(pkg).member("Tarvello.pkg/Bom"), error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const auto disk = ListDisk(dir);
        // Equal key lists rule out both a path the bill lacks and one it invents, and let the loop
        // look up each path.
        QCOMPARE(bom.keys(), disk.keys());
        QStringList files;
        for (auto it = disk.cbegin(); it != disk.cend(); ++it) {
            const BomEntry &b = bom[it.key()];
            // File type bits by kind: 1 a regular file, 2 a folder, 3 a symbolic link; 0 holds no
            // type. A regular file of mode 0640 must be listed as 0100640.
            static const unsigned Types[] = {0, 0100000, 0040000, 0120000};
            QVERIFY2(b.kind == it->kind && b.target == it->target && b.uid == 0 && b.gid == 80, it.key());
            QVERIFY2(b.mode == (Types[it->kind] | (it.key() == "." ? 0755 : it->mode)), it.key());
            // What a folder's size is depends on the file system, so it is not compared.
            if (it->kind != 2)
                QVERIFY2(b.size == quint32(it->size), it.key());
            if (it->kind == 1)
                files << dir + "/" + QString::fromUtf8(it.key());
        }
        const CommandRun sums = RunCommand("cksum", files);
        QCOMPARE(sums.status, 0);
        for (const QByteArray &line : sums.out.split('\n')) {
            if (line.isEmpty())
                continue;
            const QList<QByteArray> f = line.split(' ');
            // A line reads sum, size, path. The path is cut out by the lengths of the first two
            // words and their two spaces, not taken as the third word, so spaces in it survive: in
            // "123 45 /d/a b" it starts at 3 + 2 + 2 = 7. It is then made relative, with the "./"
            // that the bill's keys carry.
            const QByteArray rel = "./" + QDir(dir).relativeFilePath(QString::fromUtf8(line.mid(f[0].size() + f[1].size() + 2))).toUtf8();
            QVERIFY2(bom[rel].checksum == f[0].toUInt(), rel);
        }
    }

    // Both files are well-formed XML, name one identifier and version, and
    // count what the payload holds.
    void descriptions()
    {
        const XarFile x = ReadXar(m_pkg);
        const QString dist = file("Distribution"), info = file("PackageInfo");
        QVERIFY(writeBytes(dist, x.member("Distribution")));
        QVERIFY(writeBytes(info, x.member("Tarvello.pkg/PackageInfo")));
        const CommandRun lint = RunCommand("xmllint", {"--noout", dist, info});
        QVERIFY2(lint.status == 0, lint.err.constData());

        const auto d = elements(x.member("Distribution"));
        const auto p = elements(x.member("Tarvello.pkg/PackageInfo"));
        const auto disk = ListDisk(m_payload);
        qint64 bytes = 0;
        for (const DiskEntry &e : disk)
            bytes += e.kind == 2 ? 0 : e.size;
        // Rounded up to whole units of 1024 bytes: 1024 bytes give 1, 1025 give 2, and an empty
        // payload gives 0.
        const QString kbytes = QString::number((bytes + 1023) / 1024);

        QCOMPARE(d.values("pkg-ref").size(), 2);   // the choice's, and the one with the package
        // The test relies on no order between the two pkg-ref; the one with the package is known
        // by its version attribute.
        const auto ref = d.values("pkg-ref").first().contains("version") ? d.values("pkg-ref").first()
                                                                        : d.values("pkg-ref").last();
        const auto pkgInfo = p.value("pkg-info");
        // Without --identifier the package takes the product's identifier with ".setup" added, and
        // without --version the product's version.
        QCOMPARE(pkgInfo["identifier"], QString("com.example.Tarvello.setup"));
        QCOMPARE(pkgInfo["version"], QString("1.4"));
        QCOMPARE(ref["id"], pkgInfo["identifier"]);
        QCOMPARE(ref["version"], pkgInfo["version"]);
        QCOMPARE(ref["installKBytes"], kbytes);
        QCOMPARE(p.value("payload")["installKBytes"], kbytes);
        // The count covers folders, links and the root "." as well as regular files.
        QCOMPARE(p.value("payload")["numberOfFiles"], QString::number(disk.size()));
        QCOMPARE(pkgInfo["install-location"], QString("/Library/Application Support/Tarvello"));
        QCOMPARE(pkgInfo["auth"], QString("root"));
        QCOMPARE(d.value("options")["hostArchitectures"], QString("arm64,x86_64"));
        QCOMPARE(d.value("domains")["enable_localSystem"], QString("true"));
        QCOMPARE(d.value("domains")["enable_currentUserHome"], QString("false"));
        QCOMPARE(d.value("domains")["enable_anywhere"], QString("false"));
        QVERIFY(!d.value("os-version")["min"].isEmpty());
        // The lowest system version the package accepts must appear as a string in the bundle's
        // own list, so the two cannot drift apart. The check for an empty value goes first, since
        // an empty string element could match it.
        QVERIFY(readBytes(m_bundle + "/Contents/Info.plist")
                    .contains("<string>" + d.value("os-version")["min"].toUtf8() + "</string>"));
        const auto bundle = p.value("bundle");
        QCOMPARE(bundle["path"], QString("./Setup_Tarvello.app"));
        QCOMPARE(bundle["CFBundleIdentifier"], QString("com.tarvello.setup"));
        QCOMPARE(bundle["CFBundleShortVersionString"], QString("1.0"));
        QCOMPARE(p.value("preinstall")["file"], QString("./preinstall"));
        QCOMPARE(p.value("postinstall")["file"], QString("./postinstall"));
    }

    // The identifier and the version: the product's by default, given ones
    // checked, and a refusal that writes nothing.
    void identity_data()
    {
        QTest::addColumn<QString>("productId");
        QTest::addColumn<QString>("productVersion");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("identifier");   // or the message's words
        QTest::addColumn<QString>("version");
        // Given values are used as they are: no ".setup" is added to the identifier.
        QTest::newRow("given") << "com.example.Tarvello" << "1.4"
                               << QStringList{"--identifier", "org.fleet.tarvello", "--version", "7.2b1"} << 0
                               << "org.fleet.tarvello" << "7.2b1";
        QTest::newRow("no product identifier") << "" << "1.4" << QStringList{} << 1 << "--identifier" << "";
        QTest::newRow("no product version") << "com.example.Tarvello" << "" << QStringList{} << 1 << "--version" << "";
        // A version of zero is refused both when it comes from the product and, in the next row,
        // when it is given.
        QTest::newRow("product version 0") << "com.example.Tarvello" << "0" << QStringList{} << 1 << "jamais" << "";
        QTest::newRow("version 0.0") << "com.example.Tarvello" << "1.4" << QStringList{"--version", "0.0"} << 1
                                     << "jamais" << "";
        QTest::newRow("identifier with a slash") << "com.example.Tarvello" << "1.4"
                                                 << QStringList{"--identifier", "com.x/../../etc"} << 1
                                                 << "identifiant invalide" << "";
        QTest::newRow("version with a quote") << "com.example.Tarvello" << "1.4"
                                              << QStringList{"--version", "1\"<x"} << 1 << "version invalide" << "";
        QTest::newRow("unknown option") << "com.example.Tarvello" << "1.4" << QStringList{"--force"} << 2
                                        << "usage" << "";
        QTest::newRow("option twice") << "com.example.Tarvello" << "1.4"
                                      << QStringList{"--version", "1", "--version", "2"} << 2 << "usage" << "";
        // --version covers the package, but the Munki item needs the product's own version, so the
        // run is refused all the same.
        QTest::newRow("munki without a product version")
            << "com.example.Tarvello" << "" << QStringList{"--version", "3", "--munki", "m.plist"} << 1 << "Munki" << "";
    }
    void identity()
    {
        QFETCH(QString, productId);
        QFETCH(QString, productVersion);
        QFETCH(QStringList, options);
        QFETCH(int, status);
        QFETCH(QString, identifier);
        QFETCH(QString, version);
        QTemporaryDir dir;
        QString app = m_bundle;
        const QString pkg = dir.filePath("T.pkg");
        QStringList made{"T.pkg"};
        if (productId != "com.example.Tarvello" || productVersion != "1.4") {
            app = dir.filePath("Setup_Tarvello.app");
            QVERIFY(MakePackagedBundle(dir.filePath("src"), 1, productId, productVersion, app));
            made << "Setup_Tarvello.app" << "src";
        }
        // An earlier package stays whole when the new one is refused.
        QVERIFY(writeBytes(pkg, "xar!earlier"));
        // The rows cannot know the temporary folder, so the bare m.plist gets its full path here;
        // the check below that it does not exist looks at the same path.
        options.replaceInStrings(QRegularExpression("^m.plist$"), dir.filePath("m.plist"));
        const CommandRun r = packsetup(QStringList{"pkg", app, pkg} + options);
        QCOMPARE(r.status, status);
        if (status != 0) {
            QVERIFY2(r.err.contains(identifier.toUtf8()), r.err.constData());
            QCOMPARE(r.err.count('\n'), 1);
            QCOMPARE(readBytes(pkg), QByteArray("xar!earlier"));
            QVERIFY(!QFileInfo::exists(dir.filePath("m.plist")));
            QStringList left = QDir(dir.path()).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot);
            left.sort();
            made.sort();
            QCOMPARE(left, made);
            return;
        }
        const auto info = elements(ReadXar(pkg).member("Tarvello.pkg/PackageInfo")).value("pkg-info");
        QCOMPARE(info["identifier"], identifier);
        QCOMPARE(info["version"], version);
    }

    // What stands at the package's place is replaced only when it is an
    // earlier package; a damaged part is refused before anything is written.
    void refusedPlaces()
    {
        QTemporaryDir dir;
        const QString notPkg = dir.filePath("notes.pkg");
        QVERIFY(writeBytes(notPkg, "mes notes"));
        CommandRun r = packsetup({"pkg", m_bundle, notPkg});
        QCOMPARE(r.status, 1);
        QCOMPARE(readBytes(notPkg), QByteArray("mes notes"));
        // A package inside the bundle it is made from. The folder "new" must not be created before
        // the refusal either; m_bundle is shared, so anything left there would reach other tests.
        r = packsetup({"pkg", m_bundle, m_bundle + "/Contents/new/T.pkg"});
        QCOMPARE(r.status, 1);
        QVERIFY(!QFileInfo::exists(m_bundle + "/Contents/new"));

        const QString damaged = dir.filePath("Damaged.app");
        QVERIFY(RunCommand("cp", {"-a", m_bundle, damaged}).status == 0);
        QByteArray part = readBytes(damaged + "/Contents/InstData/Data.txt");
        // One byte is overwritten in the middle and the length stays the same, so a check of the
        // size alone would not notice.
        part[part.size() / 2] = 'Z';
        QVERIFY(writeBytes(damaged + "/Contents/InstData/Data.txt", part));
        r = packsetup({"pkg", damaged, dir.filePath("D.pkg")});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("Data.txt"), r.err.constData());
        QVERIFY(!QFileInfo::exists(dir.filePath("D.pkg")));
    }

    // The Munki item: the product's installs entry, the receipt, the
    // package's own size and hash, and a removal script the shell reads.
    void munkiItem()
    {
        plist_t root = readPlist(m_munki);
        QVERIFY(root);
        QCOMPARE(plistText(plist_dict_get_item(root, "name")), QString("Tarvello"));
        QCOMPARE(plistText(plist_dict_get_item(root, "version")), QString("1.4"));
        QCOMPARE(plistText(plist_dict_get_item(root, "installer_item_location")), QString("Tarvello.pkg"));
        const QByteArray sha = QCryptographicHash::hash(readBytes(m_pkg), QCryptographicHash::Sha256).toHex();
        QCOMPARE(plistText(plist_dict_get_item(root, "installer_item_hash")), QString::fromLatin1(sha));
        plist_t installs = plist_array_get_item(plist_dict_get_item(root, "installs"), 0);
        QCOMPARE(plistText(plist_dict_get_item(installs, "path")), QString("/Applications/Tarvello.app"));
        QCOMPARE(plistText(plist_dict_get_item(installs, "CFBundleIdentifier")), QString("com.example.Tarvello"));
        QCOMPARE(plistText(plist_dict_get_item(installs, "CFBundleShortVersionString")), QString("1.4"));
        plist_t receipt = plist_array_get_item(plist_dict_get_item(root, "receipts"), 0);
        // The receipt must carry the package's identifier, not the product's; the removal script
        // forgets the receipt by the same one.
        QCOMPARE(plistText(plist_dict_get_item(receipt, "packageid")), QString("com.example.Tarvello.setup"));
        QCOMPARE(plistText(plist_dict_get_item(root, "uninstall_method")), QString("uninstall_script"));
        const QString script = plistText(plist_dict_get_item(root, "uninstall_script"));
        QVERIFY(script.contains("/Library/Application Support/Tarvello/Setup_Tarvello.app"));
        QVERIFY(script.contains("\"$setup\" uninstall"));
        QVERIFY(script.contains("pkgutil --forget 'com.example.Tarvello.setup'"));
        plist_free(root);
        const QString scriptFile = file("uninstall.sh");
        QVERIFY(writeBytes(scriptFile, script.toUtf8()));
        // -n makes the shell read the script for syntax without running it, so nothing is removed
        // on the machine that runs the tests.
        QCOMPARE(RunCommand("sh", {"-n", scriptFile}).status, 0);
    }
};

// No window system is needed: this main creates a QCoreApplication. The moc output follows because
// the class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestPacksetupPkg)
#include "TestPacksetupPkg.moc"
