// The plan: what it refuses, naming the entries concerned, without writing
// anything into the destination; and what it decides for a part it takes
// (the folders to make, which new folders stay hidden until complete,
// which entries go straight under their own names, the order of the files).

#include "files/packed/Plan.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

using namespace PackedPart;

namespace {

// An entry as the layout gives it, from "kind:path[:size]" or "l:path>target";
// kinds f (file), d (folder), l (link), e (encrypted file), u (a method that
// cannot be read).
EntryRecord record(const QString &desc)
{
    // The colon separates the fields, so a path in these descriptions cannot hold one:
    // "f:neuf/a:300" gives kind f, path "neuf/a" and size 300.
    const QStringList parts = desc.split(QLatin1Char(':'));
    EntryRecord e;
    const QChar kind = parts[0][0];
    QString path = parts.value(1);
    if (kind == QLatin1Char('l')) {
        e.kind = EntryRecord::Link;
        // Takes what follows the first ">", so "l:lien>" gives an empty target, which the "empty
        // link" row relies on.
        e.link = path.section(QLatin1Char('>'), 1).toUtf8();
        path = path.section(QLatin1Char('>'), 0, 0);
        e.size = e.link.size();
    } else if (kind == QLatin1Char('d')) {
        e.kind = EntryRecord::Folder;
    } else {
        // Files count 10 bytes unless a third field says otherwise; the total checked in
        // `decisions` includes this default for "petit.txt".
        e.size = 10;
    }
    e.encrypted = kind == QLatin1Char('e');
    e.readable = kind != QLatin1Char('u');
    // Comes after the kinds so that a given size overrides theirs: "d:dossier:5" is a folder that
    // claims 5 bytes of data.
    if (parts.size() > 2)
        e.size = parts[2].toLongLong();
    e.path = e.name = path.toUtf8();
    return e;
}

// The checks and the plan, as an unpack makes them.
Outcome makePlan(const QStringList &descs, const QString &dest, bool fresh, Plan &plan)
{
    std::vector<EntryRecord> entries;
    // One checker serves the whole list: it sees the entries one by one, then `together` compares
    // them. The first refusal ends the run, so a later entry's fault cannot hide an earlier one's.
    EntryChecks checks;
    for (const QString &s : descs) {
        entries.push_back(record(s));
        if (const Outcome o = checks(entries.back()); !o.ok())
            return o;
    }
    if (const Outcome o = checks.together(entries); !o.ok())
        return o;
    const int fd = ::open(QFile::encodeName(dest).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The entries are moved into the call and must not be read here afterwards; the tests find
    // them again in `plan.entries`.
    const Outcome o = MakePlan(fd, fresh, std::move(entries), plan);
    ::close(fd);
    return o;
}

// The destination from "f:path", "d:path" or "l:path>target".
void makeTree(const QString &root, const QStringList &descs)
{
    QDir().mkpath(root);
    for (const QString &s : descs) {
        // Drops the two-character kind prefix, then the target: "l:sous>/tmp" makes a link at
        // "sous".
        const QString path = root + QLatin1Char('/') + s.mid(2).section(QLatin1Char('>'), 0, 0);
        QDir().mkpath(QFileInfo(path).path());
        if (s.startsWith(QLatin1String("f:")))
            writeBytes(path, "déjà là");
        else if (s.startsWith(QLatin1String("d:")))
            QDir().mkpath(path);
        else
            QFile::link(s.section(QLatin1Char('>'), 1), path);
    }
}

// Lists paths without their contents. Hidden and System bring in dot files and broken links, links
// to folders are not entered, and the sort is needed because a folder is read in no fixed order.
QStringList listing(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

} // namespace

class TestPlan : public QObject {
    Q_OBJECT

private slots:
    void refusals_data();
    void refusals();
    void decisions_data();
    void decisions();
};

void TestPlan::refusals_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("destination");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("other");
    // `entry` is the one the refusal is about and `other` what it collides with. `other` stays
    // empty when there is no second name to give, as with the same path twice.
    const auto row = [](const char *name, QStringList entries, QStringList dest, Fault fault,
                        const char *entry, const char *other = "") {
        QTest::newRow(name) << entries << dest << int(fault) << QString::fromUtf8(entry)
                            << QString::fromUtf8(other);
    };
    // The entries among themselves.
    row("same path twice", {"f:a.txt", "f:a.txt"}, {}, Fault::Duplicate, "a.txt");
    row("names a Mac takes as one", {"f:Notes.txt", "f:notes.txt"}, {}, Fault::Duplicate, "notes.txt",
        "Notes.txt");
    row("entry below a file", {"f:a", "f:a/b"}, {}, Fault::Conflict, "a/b", "a");
    row("entry below a link", {"l:l>x", "f:l/y"}, {}, Fault::ThroughLink, "l/y", "l");
    // The third field gives the folder 5 bytes, which a folder may not have.
    row("folder with data", {"d:dossier:5"}, {}, Fault::Corrupt, "dossier");
    row("empty link", {"l:lien>"}, {}, Fault::Corrupt, "lien");
    row("encrypted", {"e:secret.txt"}, {}, Fault::Encrypted, "secret.txt");
    row("unreadable method", {"u:bz.txt"}, {}, Fault::Unsupported, "bz.txt");
    // Against what the destination holds.
    row("link on the way", {"f:sous/x"}, {"l:sous>/tmp"}, Fault::ThroughLink, "sous/x", "sous");
    row("file where a folder goes", {"f:sous/x"}, {"f:sous"}, Fault::Conflict, "sous/x", "sous");
    row("folder where a file goes", {"f:a.txt"}, {"d:a.txt"}, Fault::Conflict, "a.txt", "a.txt");
    // From "a", "../../x" climbs one level above the destination.
    row("link leading outside", {"f:a/b", "l:a/l>../../x"}, {}, Fault::LinkOutside, "a/l", "../../x");
    // Read as text, "dehors/x" stays inside. Since the destination's "dehors" is a link to /tmp,
    // it would really lead to /tmp/x, so the check has to look at what is on disk.
    row("link through the destination's link", {"l:l>dehors/x"}, {"l:dehors>/tmp"},
        Fault::LinkOutside, "l", "dehors/x");
    // The size is 2 to the power 60, which still fits a qint64 but no ordinary disk. The lack of
    // room concerns the part as a whole, so no entry is named.
    row("no room", {"f:petit", "f:grand:1152921504606846976"}, {}, Fault::NoSpace, "");
}

void TestPlan::refusals()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, destination);
    QFETCH(int, fault);
    QFETCH(QString, entry);
    QFETCH(QString, other);
    Sandbox sb;
    const QString dest = sb.file("dest");
    makeTree(dest, destination);
    // Taken after the destination is set up and before the plan, so a difference at the end can
    // come from planning alone.
    const QStringList before = listing(dest);
    Plan plan;
    const Outcome o = makePlan(entries, dest, false, plan);
    QCOMPARE(int(o.fault), fault);
    QCOMPARE(o.entry, entry);
    QCOMPARE(o.other, other);
    QCOMPARE(listing(dest), before);
}

void TestPlan::decisions_data()
{
    QTest::addColumn<bool>("fresh");
    QTest::addColumn<QStringList>("destination");
    QTest::addColumn<bool>("planFresh");
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<QStringList>("direct");
    // These are the descriptions used in `decisions` without their kind prefix; the size stays on
    // because they are compared as text.
    const QStringList all{"petit.txt", "neuf", "neuf/a:300", "neuf/sous/b:200", "garde/c:100"};
    QTest::newRow("fresh and empty") << true << QStringList() << true << QStringList() << all;
    // Asking for a fresh unpack is not enough: what already stands in the destination turns the
    // plan into an ordinary one. "neuf" is missing there and is prepared hidden, with everything
    // below it direct.
    QTest::newRow("fresh asked, not empty") << true << QStringList{"f:petit.txt", "d:garde"} << false
                                            << QStringList{"neuf"}
                                            << QStringList{"neuf", "neuf/a:300", "neuf/sous/b:200"};
    // "petit.txt" is new here too, yet it is not direct: it lies at the top, under no hidden
    // folder.
    QTest::newRow("an update") << false << QStringList{"d:garde"} << false << QStringList{"neuf"}
                               << QStringList{"neuf", "neuf/a:300", "neuf/sous/b:200"};
}

void TestPlan::decisions()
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
    QCOMPARE(listing(dest), before);
    QCOMPARE(plan.fresh, planFresh);
    QStringList hiddenTops;
    for (const QByteArray &top : plan.hiddenTops)
        hiddenTops << QString::fromUtf8(top);
    QCOMPARE(hiddenTops, hidden);
    QStringList directEntries;
    // `direct` runs parallel to `plan.entries`, and the plan keeps the order of the descriptions,
    // so one index serves all three lists.
    for (size_t i = 0; i < plan.entries.size(); ++i)
        if (plan.direct[i])
            directEntries << entries[int(i)].mid(2);
    QCOMPARE(directEntries, direct);
    // Folders missing from the destination, parents first; the files
    // largest first.
    QStringList toMake;
    for (const QByteArray &dir : plan.toMake)
        toMake << QString::fromUtf8(dir);
    // "neuf/sous" is not an entry; it is implied by the file below it. "garde" comes before "neuf"
    // although the entries name it later.
    QCOMPARE(toMake, destination.contains(QStringLiteral("d:garde"))
                         ? QStringList({"neuf", "neuf/sous"})
                         : QStringList({"garde", "neuf", "neuf/sous"}));
    // These are indexes into the entries: 300, 200, 100 and 10 bytes are entries 2, 3, 4 and 0.
    // Entry 1 is a folder and is left out.
    QCOMPARE(plan.files, (std::vector<size_t>{2, 3, 4, 0}));
    // 300 + 200 + 100 + 10; the folder adds nothing.
    QCOMPARE(plan.total, 610);
}

QTEST_GUILESS_MAIN(TestPlan)
#include "TestPlan.moc"
