// The stand-ins for the macOS tools: what they print is what the system
// services parse, so the lines they rely on are checked here.

#include "support/Sandbox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <plist/plist.h>

namespace {

QString standIn(const QString &name)
{
    return buildPath("Setup_Tarvello.app/Contents/MacOS/" + name);
}

// Hands back standard output only; a crash gives -1, distinct from the 0 and 1 the tests expect.
int run(const QString &program, const QStringList &args, QByteArray &out)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(-1);
    out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// CFBundleVersion appears twice, first at the top and last inside Inner, so order and nesting can
// both be checked. Each item belongs to its container once added: freeing the returned dictionary,
// which is the caller's task, frees the whole tree.
plist_t sample()
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleVersion", plist_new_string("1.2.3"));
    plist_dict_set_item(dict, "Note", plist_new_string("say \"hi\"\\"));
    plist_dict_set_item(dict, "Count", plist_new_uint(42));
    plist_dict_set_item(dict, "Flag", plist_new_bool(1));
    plist_t list = plist_new_array();
    plist_array_append_item(list, plist_new_string("a"));
    plist_dict_set_item(dict, "List", list);
    plist_t inner = plist_new_dict();
    plist_dict_set_item(inner, "CFBundleVersion", plist_new_string("inner"));
    plist_dict_set_item(dict, "Inner", inner);
    return dict;
}

QByteArray encoded(bool binary)
{
    plist_t dict = sample();
    char *buf = nullptr;
    uint32_t len = 0;
    if (binary)
        plist_to_bin(dict, &buf, &len);
    else
        plist_to_xml(dict, &buf, &len);
    // The bytes are copied before libplist's buffer is released, and each format has its own
    // matching free function.
    const QByteArray out(buf, int(len));
    binary ? plist_to_bin_free(buf) : plist_to_xml_free(buf);
    plist_free(dict);
    return out;
}

QList<QByteArray> lines(const QByteArray &out)
{
    return out.split('\n');
}

} // namespace

class TestStandins : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!QFileInfo(standIn("macps")).isExecutable())
            QSKIP("this system uses its own tools");
    }

    void defaultsPrintsEntries_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::newRow("xml") << false;
        QTest::newRow("binary") << true;
    }
    void defaultsPrintsEntries()
    {
        QFETCH(bool, binary);
        Sandbox box;
        // A name that looks like an option, behind "--".
        const QString plist = box.file("-Info.plist");
        QVERIFY(writeBytes(plist, encoded(binary)));
        QByteArray out;
        QCOMPARE(run(standIn("macdefaults"), {"read", "--", plist}, out), 0);
        // The checks match whole lines, so the indentation counts: four spaces for the top level,
        // eight for entries of Inner.
        const auto got = lines(out);
        QCOMPARE(got.first(), QByteArray("{"));
        QVERIFY(got.contains("    CFBundleVersion = \"1.2.3\";"));
        // With the C++ escapes undone, the line reads Note = "say \"hi\"\\"; so quotes and
        // backslashes each get a backslash in front.
        QVERIFY(got.contains("    Note = \"say \\\"hi\\\"\\\\\";"));
        QVERIFY(got.contains("    Count = 42;"));
        QVERIFY(got.contains("    Flag = 1;"));
        QVERIFY(got.contains("        CFBundleVersion = \"inner\";"));
        // Entries keep the list's order: the installer reads the first
        // "CFBundleVersion", here the bundle's own.
        QVERIFY(out.indexOf("    CFBundleVersion = \"1.2.3\";") < out.indexOf("\"inner\""));

        // Asking for one entry prints the bare value, without quotes or name, and takes the
        // top-level version rather than the inner one.
        QCOMPARE(run(standIn("macdefaults"), {"read", plist, "CFBundleVersion"}, out), 0);
        QCOMPARE(out, QByteArray("1.2.3\n"));
    }

    void defaultsRefusesWhatIsNoList_data()
    {
        QTest::addColumn<QByteArray>("content");
        // "missing" and "empty" carry the same content; this column decides whether the file is
        // written at all.
        QTest::addColumn<bool>("exists");
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("text") << QByteArray("CFBundleVersion = \"1\";") << true;
        // This one parses, but its top element is a string, so well-formed content alone is not
        // enough.
        QTest::newRow("not a dictionary") << QByteArray("<plist><string>x</string></plist>") << true;
    }
    void defaultsRefusesWhatIsNoList()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        Sandbox box;
        const QString plist = box.file("Info.plist");
        if (exists)
            QVERIFY(writeBytes(plist, content));
        QByteArray out;
        QCOMPARE(run(standIn("macdefaults"), {"read", plist}, out), 1);
        QVERIFY(out.isEmpty());
    }

    void psShowsFullPaths()
    {
        QByteArray out;
        QCOMPARE(run(standIn("macps"), {"-Ao", "comm"}, out), 0);
        const auto got = lines(out);
        QCOMPARE(got.first(), QByteArray("COMM"));
        // The running test is one process that is sure to be listed, and its full path is known.
        QVERIFY(got.contains(QFile::encodeName(QCoreApplication::applicationFilePath())));
        // It runs from the installer's bundle and must not count as one.
        for (const QByteArray &line : got)
            QVERIFY2(!line.endsWith("/macps"), line.constData());
    }

    void psShowsSizes()
    {
        QByteArray out;
        QCOMPARE(run(standIn("macps"), {"-Ao", "vsz,rss,comm"}, out), 0);
        const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
        bool found = false;
        for (const QByteArray &line : lines(out)) {
            // The blank in front requires the path to fill its column from the start, so a longer
            // path that ends the same way does not match.
            if (!line.endsWith(" " + self))
                continue;
            // Cutting the path off first keeps blanks in it from being split. What is left, such
            // as "  5000  1200 ", simplifies to two figures: virtual size, then resident size.
            const auto figures = line.left(line.size() - self.size()).simplified().split(' ');
            QCOMPARE(figures.size(), 2);
            QVERIFY(figures[0].toULongLong() >= figures[1].toULongLong());
            QVERIFY(figures[1].toULongLong() > 0);
            found = true;
        }
        // Without this flag the test would pass when no line matched, as the checks in the loop
        // would not have run.
        QVERIFY(found);
        // An unknown column is an error, not an empty listing.
        QCOMPARE(run(standIn("macps"), {"-Ao", "nonsense"}, out), 1);
    }
};

QTEST_GUILESS_MAIN(TestStandins)
#include "TestStandins.moc"
