// packsetup bundle: the installer bundle it lays out (the installer and
// what runs beside it, the property list, the icon, the four parts that
// unpack to their folders), the replacement of an earlier bundle, and the
// refusals that leave nothing behind. The build's own bundle carries the
// same property list and icon.

#include "support/SampleProduct.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>

namespace {

// What a run of packsetup leaves for the tests: its exit code and what it wrote to standard error.
// The status is -1 after a crash, so a crash cannot pass for the 1 or 2 of a refusal.
struct Run {
    int status = -1;
    QString err;
};

Run packsetup(const QStringList &args)
{
    QProcess p;
    p.start(buildPath("packsetup"), args);
    p.waitForFinished(-1);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardError())};
}

// The files under root, hidden ones included, by their path relative to root, so that two trees in
// different places compare equal when names and bytes agree. Folders leave no entry, which is why
// refusals() also compares a list of entries.
QMap<QString, QByteArray> contents(const QString &root)
{
    QMap<QString, QByteArray> m;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        m[QDir(root).relativeFilePath(path)] = readBytes(path);
    }
    return m;
}

// A string entry of a property list file, read back with libplist.
QString plistString(const QString &file, const char *key)
{
    const QByteArray xml = readBytes(file);
    plist_t root = nullptr;
    // root stays null when the text does not parse, and the function then returns an empty string,
    // as it does for a missing key.
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    QString value;
    if (root) {
        if (plist_t node = plist_dict_get_item(root, key)) {
            char *s = nullptr;
            // libplist hands out a copy of the string that the caller must free. node itself
            // belongs to root and goes with plist_free, so it is read before that call.
            plist_get_string_val(node, &s);
            value = QString::fromUtf8(s);
            free(s);
        }
        plist_free(root);
    }
    return value;
}

// The whole property list as libplist reads it: each key with its value as
// text ("true"/"false" for booleans); empty when the file does not parse.
QMap<QString, QString> plistEntries(const QString &file)
{
    const QByteArray xml = readBytes(file);
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    QMap<QString, QString> m;
    if (!root)
        return m;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root, &it);
    for (;;) {
        char *key = nullptr;
        plist_t node = nullptr;
        plist_dict_next_item(root, it, &key, &node);
        if (!key)
            break;
        // The mark kept for a value that is neither a string nor a boolean, such as a number or an
        // array. propertiesAndIcon() refuses a list that holds one.
        QString value = "?";
        if (plist_get_node_type(node) == PLIST_STRING) {
            char *s = nullptr;
            plist_get_string_val(node, &s);
            value = QString::fromUtf8(s);
            free(s);
        } else if (plist_get_node_type(node) == PLIST_BOOLEAN) {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            value = b ? "true" : "false";
        }
        m.insert(QString::fromUtf8(key), value);
        free(key);
    }
    free(it);
    plist_free(root);
    return m;
}

// The sizes of the pictures in an icns file, read from its own headers:
// "icns" and the file's length, then one element after another, each a
// type and its length. The large ones are PNG or JPEG 2000 pictures whose
// width is checked too.
QList<int> icnsSizes(const QString &file, QString &why)
{
    // Walks the elements from the one at 8 onward and collects the sizes of the types it knows. On
    // the first fault it sets why and returns what it has so far, unsorted, so a caller checks
    // both the list and why.
    const QByteArray icns = readBytes(file);
    // Reads a big-endian number; bytes 00 00 01 00 give 256. The uchar casts keep bytes from 0x80
    // up from turning negative before the shift. It checks no bounds itself, so the callers test
    // the size first.
    const auto be32 = [&](int at) {
        return quint32(uchar(icns[at])) << 24 | quint32(uchar(icns[at + 1])) << 16
               | quint32(uchar(icns[at + 2])) << 8 | quint32(uchar(icns[at + 3]));
    };
    QList<int> sizes;
    // The size test comes first because be32(4) reads bytes 4 to 7. The length in the header
    // counts the whole file, so a file cut short or with bytes added at its end is refused here.
    if (icns.size() < 8 || !icns.startsWith("icns") || be32(4) != quint32(icns.size())) {
        why = "not an icns file";
        return sizes;
    }
    const QHash<QByteArray, int> pictures{{"is32", 16}, {"il32", 32}, {"ih32", 48}, {"it32", 128},
                                          {"ic08", 256}, {"ic09", 512}, {"ic10", 1024}};
    for (int at = 8; at < icns.size();) {
        // An element's length counts its own 8 bytes of type and length. Anything below 8 is
        // refused, as a length of 0 would keep the loop at the same place for ever. An element at
        // 8 with length 40 ends at 48, where the next begins.
        if (at + 8 > icns.size() || be32(at + 4) < 8 || at + be32(at + 4) > quint32(icns.size())) {
            why = "element cut short at " + QString::number(at);
            return sizes;
        }
        const QByteArray type = icns.mid(at, 4);
        const int length = int(be32(at + 4));
        if (pictures.contains(type)) {
            const int size = pictures[type];
            if (size >= 256) {
                // A PNG picture (width at 16) or a JPEG 2000 one (height
                // and width after its "ihdr" box's name), as png2icns writes.
                const QByteArray data = icns.mid(at + 8, length - 8);
                // Stays -1 when the data has neither signature or is too short to hold the width,
                // and so never equals size.
                int width = -1;
                // A PNG has 8 bytes of signature, then 4 for the first chunk's length and 4 for
                // its name, which puts the width at 16. The JPEG 2000 signature is given with its
                // length of 12, since it starts with zero bytes that would otherwise end the
                // string. From the start of "ihdr", 4 bytes of name and 4 of height come before
                // the width, hence the 8.
                if (data.startsWith("\x89PNG\r\n\x1a\n") && data.size() >= 24)
                    width = int(be32(at + 8 + 16));
                else if (data.startsWith(QByteArray("\0\0\0\x0cjP  \r\n\x87\n", 12))
                         && data.indexOf("ihdr") > 0 && data.indexOf("ihdr") + 12 <= data.size())
                    width = int(be32(at + 8 + int(data.indexOf("ihdr")) + 8));
                if (width != size) {
                    why = type + " is not a picture of " + QString::number(size) + " pixels";
                    return sizes;
                }
            }
            sizes << size;
        }
        at += length;
    }
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

// The version of the build, as CMakeLists.txt gives it.
QString projectVersion()
{
    const QRegularExpression re("project\\(Setup_Tarvello VERSION ([0-9.]+)");
    // Without a match captured(1) is empty, which bothBundlesShareTheTemplate() tests for before
    // it uses the version. A line with VERSION 3.2.1 gives "3.2.1".
    return re.match(QString::fromUtf8(readBytes(sourcePath("CMakeLists.txt")))).captured(1);
}

// A complete command line for the sample product: version 1 reads v1/prog1 and its neighbours and
// gives the bundle version "1.0". The sample must have been written to that folder first. Tests
// that want another version overwrite args[2], so the value must stay third in the list.
QStringList bundleArgs(const Sandbox &box, int version, const QString &out)
{
    const QString src = box.file("v" + QString::number(version));
    return {"bundle", "--version", QString::number(version) + ".0", "--prog1", src + "/prog1", "--prog2",
            src + "/prog2", "--aide", src + "/aide", "--data", src + "/data", out};
}

} // namespace

// Each test makes its own Sandbox, so none depends on what another left there. They do share the
// build folder, which they read and compare with.
class TestPacksetupBundle : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(buildPath("packsetup")).isExecutable(), "packsetup is not built");
        QVERIFY2(QFileInfo(buildPath("Setup_Tarvello.app/Contents/MacOS/Setup_Tarvello")).isExecutable(),
                 "the installer is not built");
    }
    void laysOutAWholeBundle();
    void propertiesAndIcon_data();
    void propertiesAndIcon();
    void bothBundlesShareTheTemplate();
    void versionIsKeptAsGiven();
    void replacesAnEarlierBundleWhole();
    void refusals_data();
    void refusals();
};

void TestPacksetupBundle::laysOutAWholeBundle()
{
    Sandbox box;
    writeSampleProduct(box.file("v1"), 1);
    const QString out = box.file("livraison/Setup_Tarvello.app");
    const Run r = packsetup(bundleArgs(box, 1, out));
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));

    // The installer and the programs it runs from its own folder.
    const QString built = buildPath("Setup_Tarvello.app/Contents/MacOS/");
    const QStringList programs = QDir(out + "/Contents/MacOS").entryList(QDir::Files);
    QVERIFY(programs.contains("Setup_Tarvello"));
    QVERIFY(programs.contains("tarvello-setup"));
    for (const QString &name : programs) {
        QVERIFY2(QFileInfo(out + "/Contents/MacOS/" + name).isExecutable(), qPrintable(name));
        QCOMPARE(readBytes(out + "/Contents/MacOS/" + name), readBytes(built + name));
    }
    // The other direction: the loop above cannot notice a program that is absent from the bundle,
    // so the build's executables are looked up one by one.
    for (const QString &name : QDir(built).entryList(QDir::Files | QDir::Executable))
        QVERIFY2(programs.contains(name), qPrintable(name));

    QCOMPARE(plistString(out + "/Contents/Info.plist", "CFBundleVersion"), QString("1.0"));
    QCOMPARE(plistString(out + "/Contents/Info.plist", "CFBundleShortVersionString"), QString("1.0"));
    QCOMPARE(plistString(out + "/Contents/Info.plist", "CFBundleExecutable"), QString("Setup_Tarvello"));

    // Each part unpacks to its folder, byte for byte.
    QCOMPARE(QDir(out + "/Contents/InstData").entryList(QDir::Files),
             QStringList({"Aide.txt", "Data.txt", "Prog1.txt", "Prog2.txt"}));
    for (const char *part : {"Prog1", "Prog2", "Aide", "Data"}) {
        const QString folder = QString(part).toLower();
        const QString dest = box.file("check/" + folder);
        QCOMPARE(packsetup({"unpack", out + "/Contents/InstData/" + part + ".txt", dest}).status, 0);
        QCOMPARE(contents(dest), contents(box.file("v1/" + folder)));
    }
    // Nothing else was left beside it.
    QCOMPARE(QDir(box.file("livraison")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"Setup_Tarvello.app"});
}

void TestPacksetupBundle::propertiesAndIcon_data()
{
    QTest::addColumn<bool>("packed");
    QTest::addColumn<QString>("version");
    QTest::newRow("packsetup bundle") << true << "1.0";
    QTest::newRow("the build's bundle") << false << projectVersion();
}

// What a Mac needs to show, start and sign the bundle.
void TestPacksetupBundle::propertiesAndIcon()
{
    QFETCH(bool, packed);
    QFETCH(QString, version);
    Sandbox box;
    QString app = buildPath("Setup_Tarvello.app");
    if (packed) {
        writeSampleProduct(box.file("v1"), 1);
        app = box.file("Setup_Tarvello.app");
        QCOMPARE(packsetup(bundleArgs(box, 1, app)).status, 0);
    }
    const QMap<QString, QString> plist = plistEntries(app + "/Contents/Info.plist");
    QVERIFY2(!plist.isEmpty(), "the property list does not parse");
    QCOMPARE(plist.value("CFBundleDevelopmentRegion"), QString("fr"));
    QCOMPARE(plist.value("CFBundleExecutable"), QString("Setup_Tarvello"));
    QCOMPARE(plist.value("CFBundleIdentifier"), QString("com.tarvello.setup"));
    QCOMPARE(plist.value("CFBundleName"), QString("Setup_Tarvello"));
    QCOMPARE(plist.value("CFBundlePackageType"), QString("APPL"));
    QCOMPARE(plist.value("CFBundleShortVersionString"), version);
    QCOMPARE(plist.value("CFBundleVersion"), version);
    QCOMPARE(plist.value("NSHighResolutionCapable"), QString("true"));
    QCOMPARE(plist.value("NSPrincipalClass"), QString("NSApplication"));
    // A major version from 11 to 19 and one minor number: "11.0" passes, "10.15", "11" and
    // "11.0.1" do not.
    QVERIFY2(QRegularExpression("^1[1-9]\\.[0-9]+$").match(plist.value("LSMinimumSystemVersion")).hasMatch(),
             qPrintable(plist.value("LSMinimumSystemVersion")));
    // An '@' is taken for a placeholder of the template that was never filled in, and "?" is what
    // plistEntries() gives for an unexpected type.
    for (auto it = plist.begin(); it != plist.end(); ++it)
        QVERIFY2(!it.value().contains('@') && it.value() != "?", qPrintable(it.key() + " = " + it.value()));

    const QString icon = app + "/Contents/Resources/" + plist.value("CFBundleIconFile");
    QString why;
    QCOMPARE(icnsSizes(icon, why), QList<int>({16, 32, 48, 128, 256, 512, 1024}));
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

// The two bundles' lists come from one template: they differ only in the
// version.
void TestPacksetupBundle::bothBundlesShareTheTemplate()
{
    Sandbox box;
    writeSampleProduct(box.file("v1"), 1);
    QStringList args = bundleArgs(box, 1, box.file("b.app"));
    // With the project's version in place of "1.0" the two lists have no reason to differ, so they
    // can be compared byte for byte, layout included.
    args[2] = projectVersion();
    QVERIFY(!args[2].isEmpty());
    QCOMPARE(packsetup(args).status, 0);
    QCOMPARE(readBytes(box.file("b.app/Contents/Info.plist")), readBytes(buildPath("Setup_Tarvello.app/Contents/Info.plist")));
    QCOMPARE(readBytes(box.file("b.app/Contents/Resources/Setup_Tarvello.icns")),
             readBytes(buildPath("Setup_Tarvello.app/Contents/Resources/Setup_Tarvello.icns")));
}

void TestPacksetupBundle::versionIsKeptAsGiven()
{
    Sandbox box;
    writeSampleProduct(box.file("v1"), 1);
    QStringList args = bundleArgs(box, 1, box.file("b.app"));
    // A space, an accented letter and characters that XML reserves. Written unescaped, the '<' and
    // '&' would spoil the list, and plistString() would not return the version given.
    const QString version = "2.1 bêta <\"&'>";
    args[2] = version;
    QCOMPARE(packsetup(args).status, 0);
    QCOMPARE(plistString(box.file("b.app/Contents/Info.plist"), "CFBundleVersion"), version);
    QCOMPARE(plistString(box.file("b.app/Contents/Info.plist"), "CFBundleShortVersionString"), version);
}

void TestPacksetupBundle::replacesAnEarlierBundleWhole()
{
    Sandbox box;
    writeSampleProduct(box.file("v1"), 1);
    writeSampleProduct(box.file("v2"), 2);
    const QString out = box.file("Setup_Tarvello.app");
    QCOMPARE(packsetup(bundleArgs(box, 1, out)).status, 0);
    // A file that the second bundle does not have. It would survive if packsetup wrote the new
    // files over the old ones without removing the earlier bundle.
    QVERIFY(writeBytes(out + "/Contents/InstData/Extra.txt", "d'avant"));

    QCOMPARE(packsetup(bundleArgs(box, 2, out + "/")).status, 0);
    QCOMPARE(plistString(out + "/Contents/Info.plist", "CFBundleVersion"), QString("2.0"));
    QVERIFY(!QFileInfo::exists(out + "/Contents/InstData/Extra.txt"));
    QCOMPARE(packsetup({"unpack", out + "/Contents/InstData/Aide.txt", box.file("aide")}).status, 0);
    QCOMPARE(contents(box.file("aide")), contents(box.file("v2/aide")));
    QStringList left = QDir(box.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Sorted again by character code, which puts the capital S before the small letters; QDir's
    // default order ignores case.
    left.sort();
    QCOMPARE(left, QStringList({"Setup_Tarvello.app", "aide", "home", "root", "v1", "v2"}));
}

void TestPacksetupBundle::refusals_data()
{
    QTest::addColumn<QStringList>("args");   // "SB/" stands for the sandbox folder
    // 1 for a well-formed command line whose values are refused, 2 for one that is itself wrong
    // and gets the usage message.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    const QString v = "--version", p1 = "--prog1", p2 = "--prog2", a = "--aide", d = "--data";
    // Ten entries, each option followed by its value, and no output path. Rows add one, or cut the
    // list: the first 8 drop --data with its folder, the first 9 keep --data and drop its value.
    const QStringList ok{v, "1", p1, "SB/v1/prog1", p2, "SB/v1/prog2", a, "SB/v1/aide", d, "SB/v1/data"};
    QTest::newRow("missing prog1 folder") << QStringList{v, "1", p1, "SB/nulle part", p2, "SB/v1/prog2", a,
                                                         "SB/v1/aide", d, "SB/v1/data", "SB/out.app"}
                                          << 1 << "n'existe pas";
    QTest::newRow("data is a file") << QStringList{v, "1", p1, "SB/v1/prog1", p2, "SB/v1/prog2", a, "SB/v1/aide",
                                                   d, "SB/v1/data/Tarvello.ini", "SB/out.app"}
                                    << 1 << "(--data) n'existe pas";
    QTest::newRow("empty version") << QStringList{v, "", p1, "SB/v1/prog1", p2, "SB/v1/prog2", a, "SB/v1/aide", d,
                                                  "SB/v1/data", "SB/out.app"}
                                   << 1 << "version";
    QTest::newRow("control character in the version") << QStringList{v, "1\n2", p1, "SB/v1/prog1", p2, "SB/v1/prog2",
                                                                     a, "SB/v1/aide", d, "SB/v1/data", "SB/out.app"}
                                                      << 1 << "version";
    QTest::newRow("out is someone's folder") << ok + QStringList{"SB/dossier"} << 1 << "n'est pas un bundle";
    QTest::newRow("out inside a packed folder") << ok + QStringList{"SB/v1/data/out.app"} << 1 << "qu'il emporte";
    QTest::newRow("no out") << ok << 2 << "usage";
    QTest::newRow("two outs") << ok + QStringList{"SB/a.app", "SB/b.app"} << 2 << "usage";
    QTest::newRow("missing option") << ok.mid(0, 8) + QStringList{"SB/out.app"} << 2 << "usage";
    QTest::newRow("option twice") << ok + QStringList{p1, "SB/v1/prog1", "SB/out.app"} << 2 << "usage";
    QTest::newRow("unknown option") << ok + QStringList{"--force", "SB/out.app"} << 2 << "usage";
    // The output path goes first so that --data is the last word and has nothing after it to take
    // as its value.
    QTest::newRow("option without value") << QStringList{"SB/out.app"} + ok.mid(0, 9) << 2 << "usage";
}

void TestPacksetupBundle::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, says);
    Sandbox box;
    writeSampleProduct(box.file("v1"), 1);
    QVERIFY(writeBytes(box.file("dossier/à garder.txt"), "garder"));
    // The rows were made before the sandbox had a path, so "SB/" is replaced here; arguments
    // without it, such as the versions, stay as they are.
    for (QString &arg : args)
        arg.replace("SB/", box.path() + "/");
    const auto before = contents(box.path());
    const QStringList entries = QDir(box.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    const Run r = packsetup(QStringList{"bundle"} + args);
    QCOMPARE(r.status, status);
    QVERIFY2(r.err.startsWith("packsetup: ") && r.err.count('\n') == 1, qPrintable(r.err));
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    // Nothing written anywhere.
    QCOMPARE(contents(box.path()), before);
    // contents() sees files at any depth but no folders; this list shows a new folder at the top,
    // such as an empty out.app.
    QCOMPARE(QDir(box.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
}

QTEST_MAIN(TestPacksetupBundle)
#include "TestPacksetupBundle.moc"
