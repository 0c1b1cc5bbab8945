// A folder chosen on the directory page by an installer that root started:
// what is made in an ordinary account's folder is that account's, so that
// the run's content can follow it there; what is made in root's own folders
// stays root's.

#include "install/utlChoices.h"
#include "install/utlOwner.h"

#include "support/InstallWorld.h"
#include "support/Unprivileged.h"

#include <QProcess>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

uid_t ownerOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

} // namespace

class TestUtlOwner : public QObject {
    Q_OBJECT

private slots:
    void chosenFolderFollowsItsParent();
};

void TestUtlOwner::chosenFolderFollowsItsParent()
{
    if (::geteuid() != 0)
        QSKIP("a root run needs root");
    InstallWorld w;
    ::chmod(QFile::encodeName(w.box.path()).constData(), 0755);
    const uid_t id = Unprivileged::accountId();
    const QString mine = w.box.file("chez le compte");
    QVERIFY(QDir().mkpath(mine));
    QVERIFY(::chown(QFile::encodeName(mine).constData(), id, id) == 0);

    QVERIFY(MakeChosenDir(mine + "/Tarvello/projets"));
    QCOMPARE(ownerOf(mine + "/Tarvello"), id);
    QCOMPARE(ownerOf(mine + "/Tarvello/projets"), id);
    // The account works in it.
    const QString uid = QString::number(id);
    QProcess p;
    p.start("setpriv", {"--reuid=" + uid, "--regid=" + uid, "--clear-groups", "sh", "-c",
                        "printf x > \"$1/essai\"", "sh", mine + "/Tarvello/projets"});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);

    QVERIFY(MakeChosenDir(w.box.file("à root/projets")));
    QCOMPARE(ownerOf(w.box.file("à root/projets")), uid_t(0));
}

QTEST_GUILESS_MAIN(TestUtlOwner)
#include "TestUtlOwner.moc"
