// Start-up of the real installer as a process on an X display: a second
// installer refuses to run and ends by itself, and the caption carries the
// version of whatever property list the bundle holds.

#include "support/FailureEvidence.h"
#include "support/Sandbox.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

// An upper bound and not a delay: the loops return as soon as their condition holds. It applies
// afresh to each wait, including each xdotool call.
const int PatienceMs = 30000;

// Returns what xdotool printed, trimmed. A search that finds nothing gives an empty string.
QString xdo(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(PatienceMs);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// One search yields one window id per line, then each id is asked for its title. Empty parts are
// skipped because splitting an empty output would otherwise give one empty id. A window that
// closes between the two steps contributes an empty title.
QStringList windowTitles(qint64 pid)
{
    QStringList titles;
    const QString ids = xdo({"search", "--onlyvisible", "--pid", QString::number(pid)});
    for (const QString &id : ids.split('\n', Qt::SkipEmptyParts))
        titles << xdo({"getwindowname", id});
    return titles;
}

// The system environment is kept so that DISPLAY reaches the installer. Two processes started with
// the same box share one SETUP_ROOT and HOME, which is how the second meets the first.
void startInstaller(QProcess &p, const Sandbox &box, const QString &executable)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // xdotool sees X windows only, so a platform inherited from the caller, such as offscreen,
    // must not win.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("SETUP_ROOT"), box.root());
    env.insert(QStringLiteral("HOME"), box.home());
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(executable, {});
    p.waitForStarted(PatienceMs);
}

// The title of the first visible window of `p` for which `accept` holds.
QString waitTitle(QProcess &p, const std::function<bool(const QString &)> &accept)
{
    QDeadlineTimer deadline(PatienceMs);
    // Also stops when the process ends, so an installer that exits early does not cost the full
    // wait.
    while (!deadline.hasExpired() && p.state() == QProcess::Running) {
        for (const QString &t : windowTitles(p.processId()))
            if (accept(t))
                return t;
        // More than a pause: it runs the event loop, through which `p` learns that its process has
        // ended.
        QTest::qWait(50);
    }
    return QString();
}

void stop(QProcess &p)
{
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(PatienceMs);
    }
}

// A copy of the built bundle whose property list is `plist` (none when empty).
QString bundleWith(const Sandbox &box, const QByteArray &plist)
{
    const QString from = buildPath(QStringLiteral("Setup_Tarvello.app/Contents/MacOS"));
    const QString to = box.file(QStringLiteral("Setup_Tarvello.app/Contents/MacOS"));
    QDir().mkpath(to);
    for (const QString &f : QDir(from).entryList(QDir::Files)) {
        QFile::copy(from + '/' + f, to + '/' + f);
        QFile::setPermissions(to + '/' + f, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (!plist.isEmpty())
        writeBytes(box.file(QStringLiteral("Setup_Tarvello.app/Contents/Info.plist")), plist);
    return to + QStringLiteral("/Setup_Tarvello");
}

// An empty version leaves the CFBundleVersion key out altogether instead of writing an empty
// string. The version goes in unescaped, so it must hold no XML markup characters.
QByteArray xmlPlist(const QString &version)
{
    QByteArray entries = "<key>CFBundleExecutable</key><string>Setup_Tarvello</string>";
    if (!version.isEmpty())
        entries += "<key>CFBundleVersion</key><string>" + version.toUtf8() + "</string>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries
        + "</dict></plist>\n";
}

QByteArray binaryPlist(const QString &version)
{
    QProcess py;
    py.start(QStringLiteral("python3"),
             {"-c", "import plistlib,sys; sys.stdout.buffer.write(plistlib.dumps("
                    "{'CFBundleVersion': sys.argv[1]}, fmt=plistlib.FMT_BINARY))",
              version});
    py.waitForFinished(PatienceMs);
    // Not trimmed, unlike xdo(): the list is binary and any byte of it may count.
    return py.readAllStandardOutput();
}

} // namespace

class TestStartupE2E : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("No X display: run the end-to-end tests through ctest, which gives each an X server of its own.");
    }

    void secondInstallerEndsByItself()
    {
        Sandbox box;
        const QString shared = box.root() + QStringLiteral("/Users/Shared/Tarvello");
        writeBytes(shared + QStringLiteral("/inst.dbg"), "");
        const QString exe = buildPath(QStringLiteral("Setup_Tarvello.app/Contents/MacOS/Setup_Tarvello"));

        QProcess first, second;
        FailureEvidence evidence(box.root());
        startInstaller(first, box, exe);
        // The first installer must show its page before the second starts, otherwise either of
        // them could be the one refused.
        QVERIFY(!waitTitle(first, [](const QString &t) { return t.startsWith("Installation Tarvello V"); }).isEmpty());

        startInstaller(second, box, exe);
        // Gathers every title met over the countdown. A title is caught only if a poll falls while
        // it is shown, hence the short wait between polls.
        QSet<QString> seen;
        QDeadlineTimer deadline(PatienceMs);
        while (second.state() == QProcess::Running && !deadline.hasExpired()) {
            for (const QString &t : windowTitles(second.processId()))
                seen.insert(t);
            QTest::qWait(100);
        }
        QVERIFY2(second.state() == QProcess::NotRunning, "the refused installer did not end by itself");
        // A crash would also leave the process not running, so the state alone does not prove an
        // orderly end.
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY2(seen.contains("Avertissement - 5 s") && seen.contains("Avertissement - 1 s"),
                 qPrintable(QStringList(seen.values()).join(" | ")));
        QVERIFY(!seen.contains("Avertissement - 0 s"));
        for (const QString &t : seen)
            QVERIFY2(!t.startsWith("Installation"), "a refused installer showed a page");

        // Only the first installer journals.
        QDir journals(shared + QStringLiteral("/Journaux"));
        const QStringList files = journals.entryList(QDir::Files);
        // Together with the count below, this covers both ways a second journal could appear: a
        // file of its own gives two files, an entry in the same file gives two launch lines.
        QCOMPARE(files.size(), 1);
        const QByteArray text = readBytes(journals.filePath(files[0]));
        QCOMPARE(text.count("Lancement Setup_Tarvello"), 1);
        stop(first);
    }

    void captionCarriesTheVersion_data()
    {
        QTest::addColumn<QByteArray>("plist");
        QTest::addColumn<QString>("caption");
        QTest::newRow("XML list") << xmlPlist("2.3.4") << "Installation Tarvello V2.3.4";
        QTest::newRow("binary list") << binaryPlist("5.6") << "Installation Tarvello V5.6";
        QTest::newRow("no version") << xmlPlist(QString()) << "Installation Tarvello V";
    }

    void captionCarriesTheVersion()
    {
        QFETCH(QByteArray, plist);
        QFETCH(QString, caption);
        // binaryPlist() returns nothing if python3 fails, and bundleWith() would then build a
        // bundle without any list, which is a different case.
        QVERIFY(!plist.isEmpty());
        Sandbox box;
        QProcess p;
        FailureEvidence evidence(box.root());
        startInstaller(p, box, bundleWith(box, plist));
        // Accepts any version, so a wrong one shows up in the comparison as the actual title and
        // not as a timeout.
        const QString title = waitTitle(p, [](const QString &t) { return t.startsWith("Installation"); });
        QCOMPARE(title, caption);
        stop(p);
        // Reading the version leaves no command output behind.
        const QStringList left = QDir(box.root() + QStringLiteral("/Users/Shared/Tarvello"))
                                     .entryList(QDir::Files | QDir::Hidden);
        // No inst.dbg is written in this test, as it would be listed here too. Folders are not
        // counted.
        QCOMPARE(left, QStringList{QStringLiteral("RegInfos.infos")});
    }

    // What a failed case leaves: this program is run again with this case
    // made to fail while an installer shows its welcome page.
    void failureLeavesPictureAndJournal()
    {
        // The child run takes this branch and QFAIL returns from it, so it never starts a further
        // child.
        if (qEnvironmentVariableIsSet("SETUP_TEST_FAIL_ON_PURPOSE")) {
            Sandbox box;
            writeBytes(box.root() + QStringLiteral("/Users/Shared/Tarvello/inst.dbg"), "");
            QProcess p;
            // Declared after `p`, so it is destroyed first, while the installer still runs; the
            // destructor of `p` then kills the installer, and the sandbox goes last.
            FailureEvidence evidence(box.root());
            startInstaller(p, box, buildPath(QStringLiteral("Setup_Tarvello.app/Contents/MacOS/Setup_Tarvello")));
            QVERIFY(!waitTitle(p, [](const QString &t) { return t.startsWith("Installation"); }).isEmpty());
            QFAIL("on purpose");
        }
        QProcess self;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SETUP_TEST_FAIL_ON_PURPOSE"), QStringLiteral("1"));
        self.setProcessEnvironment(env);
        self.setProcessChannelMode(QProcess::MergedChannels);
        self.start(QCoreApplication::applicationFilePath(), {QStringLiteral("failureLeavesPictureAndJournal")});
        // Twice the usual bound, because the child may itself spend up to PatienceMs waiting for
        // its window.
        QVERIFY(self.waitForFinished(2 * PatienceMs));
        const QString out = QString::fromLocal8Bit(self.readAll());
        // The exit code alone could come from another failure, such as a window that never showed;
        // the text proves the intended one was reached.
        QVERIFY2(self.exitCode() != 0 && out.contains("on purpose"), qPrintable(out));

        const QRegularExpressionMatch m = QRegularExpression(
            QStringLiteral("Left by this failure: picture of the display: (\\S+\\.png); installer's journal: (\\S+)"))
            .match(out);
        QVERIFY2(m.hasMatch(), qPrintable(out));
        // Also guards the recursive removal at the end, which deletes the folder holding this
        // picture.
        QVERIFY(m.captured(1).startsWith(buildPath(QStringLiteral("e2e-failures/"))));
        QVERIFY(readBytes(m.captured(1)).startsWith("\x89PNG"));
        QVERIFY(readBytes(m.captured(2)).contains("Lancement Setup_Tarvello"));
        QDir(QFileInfo(m.captured(1)).absolutePath()).removeRecursively();
    }
};

QTEST_GUILESS_MAIN(TestStartupE2E)
#include "TestStartupE2E.moc"
