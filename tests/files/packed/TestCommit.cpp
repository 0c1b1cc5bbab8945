// The commit: a complete one puts every file in place, makes the links and
// publishes the new folders; one that fails on the way, or never completes,
// leaves the destination exactly as it was.

#include "files/packed/Commit.h"
#include "files/clsFilesIntern.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

using namespace PackedPart;

namespace {

EntryRecord entry(const char *path, EntryRecord::Kind kind = EntryRecord::File, const char *link = "")
{
    EntryRecord e;
    e.path = e.name = path;
    e.kind = kind;
    e.link = link;
    e.size = kind == EntryRecord::Link ? e.link.size() : kind == EntryRecord::File ? 7 : 0;
    return e;
}

// Everything below a folder: files with their content, links with their
// target, folders; links are not followed.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> m;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        const QString rel = QDir(root).relativeFilePath(fi.filePath());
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
    QString dest = sb.file("dest");
    int fd = -1;
    Plan plan;

    World()
    {
        writeBytes(dest + "/garde.txt", "ancien");
        writeBytes(dest + "/remplace.txt", "ancien");
        QDir().mkpath(dest + "/zz");
        fd = ::open(QFile::encodeName(dest).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::vector<EntryRecord> entries{
            entry("remplace.txt"), entry("neuf", EntryRecord::Folder), entry("neuf/a.txt"),
            entry("neuf/sous/b.txt"), entry("zz/x/c.txt"), entry("lien", EntryRecord::Link, "remplace.txt"),
            entry("neuf/lien", EntryRecord::Link, "a.txt"),
        };
        const Outcome o = MakePlan(fd, false, std::move(entries), plan);
        if (!o.ok())
            qFatal("%s", qPrintable(o.reason()));
    }
    ~World() { ::close(fd); }

    // Each file made as a worker makes it: under its own name in a hidden
    // folder, else under a temporary one beside its target.
    bool writeFiles(Commit &commit)
    {
        FolderWalker walker(fd, 1, &commit.hidden());
        for (size_t i : plan.files) {
            QByteArray leaf;
            const int dfd = walker.parentOf(plan.entries[i].path, leaf);
            const QByteArray name = plan.direct[i] ? leaf : FilesIntern::TempName(leaf);
            const int file = ::openat(dfd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (file < 0 || ::write(file, "nouveau", 7) != 7 || ::close(file) != 0)
                return false;
            commit.made(i, name);
        }
        return true;
    }
};

} // namespace

class TestCommit : public QObject {
    Q_OBJECT

private slots:
    void completes();
    void rollsBack_data();
    void rollsBack();
    void publishingReplacesNothing();
};

void TestCommit::completes()
{
    World w;
    Commit commit(w.fd, w.plan);
    commit.clearLeftovers();
    QVERIFY(commit.makeFolders().ok());
    QVERIFY(w.writeFiles(commit));
    const Outcome o = commit.complete(true, true);
    QVERIFY2(o.ok(), qPrintable(o.reason()));
    const QMap<QString, QByteArray> after = snapshot(w.dest);
    const QMap<QString, QByteArray> expected{
        {"garde.txt", "ancien"}, {"remplace.txt", "nouveau"}, {"neuf", "folder"},
        {"neuf/a.txt", "nouveau"}, {"neuf/sous", "folder"}, {"neuf/sous/b.txt", "nouveau"},
        {"zz", "folder"}, {"zz/x", "folder"}, {"zz/x/c.txt", "nouveau"},
        {"lien", "-> " + QFile::encodeName(w.dest) + "/remplace.txt"},
        {"neuf/lien", "-> " + QFile::encodeName(w.dest) + "/neuf/a.txt"},
    };
    QCOMPARE(after, expected);
}

void TestCommit::rollsBack_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("a worker failed") << "workers";
    QTest::newRow("a folder cannot be made") << "folder";
    QTest::newRow("a file cannot be put in place") << "placing";
    QTest::newRow("a link cannot be made") << "link";
}

void TestCommit::rollsBack()
{
    QFETCH(QString, failure);
    World w;
    // What stands in a folder's way is there before the part.
    if (failure == "folder")
        QVERIFY(writeBytes(w.dest + "/zz/x", "dans le chemin"));
    const QMap<QString, QByteArray> before = snapshot(w.dest);
    {
        Commit commit(w.fd, w.plan);
        commit.clearLeftovers();
        const Outcome made = commit.makeFolders();
        QCOMPARE(made.ok(), failure != "folder");
        if (made.ok()) {
            QVERIFY(w.writeFiles(commit));
            if (failure == "placing") {
                // The first file to place is gone from under its temporary name.
                const QFileInfoList temps = QDir(w.dest).entryInfoList({".~remplace*"}, QDir::Files | QDir::Hidden);
                QCOMPARE(temps.size(), 1);
                QVERIFY(QFile::remove(temps[0].filePath()));
            }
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
        expected["remplace.txt"] = "nouveau";
        expected["zz/x"] = "folder";
        expected["zz/x/c.txt"] = "nouveau";
        expected["lien"] = "folder";
        expected["lien/plein"] = "folder";
        expected["lien/plein/f"] = "x";
    }
    QCOMPARE(snapshot(w.dest), expected);
}

void TestCommit::publishingReplacesNothing()
{
    World w;
    Commit commit(w.fd, w.plan);
    QVERIFY(commit.makeFolders().ok());
    QVERIFY(w.writeFiles(commit));
    // Another program makes the same folder meanwhile.
    QVERIFY(writeBytes(w.dest + "/neuf/autre.txt", "autre"));
    const Outcome o = commit.complete(false, false);
    QCOMPARE(o.fault, Fault::WriteFailed);
    QCOMPARE(o.entry, QStringLiteral("neuf"));
    const QMap<QString, QByteArray> after = snapshot(w.dest);
    QCOMPARE(after.value("neuf/autre.txt"), QByteArray("autre"));
    QVERIFY(!after.contains("neuf/a.txt"));
    // Nothing is left under a temporary name.
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        QVERIFY2(!it.key().contains(".~"), qPrintable(it.key()));
}

QTEST_GUILESS_MAIN(TestCommit)
#include "TestCommit.moc"
