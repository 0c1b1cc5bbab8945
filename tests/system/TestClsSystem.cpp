// System services: the program's names and folders, output captured from
// the tools (instances, bundle versions, memory), and shell commands that
// must take every path as one argument whatever it holds.

#include "system/clsSystem.h"

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "system/sysGlobals.h"
#include "support/Sandbox.h"
#include "system/sysPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <memory>
#include <plist/plist.h>
#include <csignal>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A copy of sleep running from `exePath`, so that the process listing shows
// that path; stopped when the object goes.
class Sleeper {
public:
    explicit Sleeper(const QString &exePath)
    {
        // QFile::copy makes no folders, so the bundle's directories must exist before the copy.
        QDir().mkpath(QFileInfo(exePath).absolutePath());
        QFile::copy(QStringLiteral("/bin/sleep"), exePath);
        // The owner's execute bit is set explicitly, since the copy could not be started without
        // it.
        QFile::setPermissions(exePath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The 600 seconds are a ceiling: a copy whose destructor never runs still ends by itself
        // after ten minutes.
        m_proc.start(exePath, {QStringLiteral("600")});
        m_started = m_proc.waitForStarted();
    }
    ~Sleeper()
    {
        // The wait after the kill matters: once it returns the process has been reaped and no
        // longer appears in a process listing. The second half of memInfos relies on that.
        m_proc.kill();
        m_proc.waitForFinished();
    }
    bool started() const { return m_started; }

private:
    QProcess m_proc;
    bool m_started = false;
};

// A property list in XML form. A null version leaves the CFBundleVersion key out altogether,
// whereas an empty but non-null one would write an empty string element. The version goes in
// unescaped, so it must hold no "<" or "&".
QByteArray xmlPlist(const QString &version)
{
    QByteArray doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\"><dict>\n"
                     "<key>CFBundleName</key><string>Setup_Tarvello</string>\n";
    if (!version.isNull())
        doc += "<key>CFBundleVersion</key><string>" + version.toUtf8() + "</string>\n";
    return doc + "</dict></plist>\n";
}

// The same property list in binary form, built with libplist. The dictionary takes ownership of
// the items set in it, so freeing the dictionary frees them too.
QByteArray binaryPlist(const QString &version)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleName", plist_new_string("Setup_Tarvello"));
    plist_dict_set_item(dict, "CFBundleVersion", plist_new_string(version.toUtf8().constData()));
    char *bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(dict, &bin, &len);
    // QByteArray copies the bytes, so this has to come before the buffer is freed. The explicit
    // length is needed because binary data may hold zero bytes.
    const QByteArray out(bin, int(len));
    plist_to_bin_free(bin);
    plist_free(dict);
    return out;
}

// Every entry below `dir`, links not followed.
QStringList tree(const QString &dir)
{
    QStringList all;
    // QDir::System is what makes broken links show up in the listing as well. Only names are
    // gathered, so a file whose content changed goes unnoticed here.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        all << it.next().mid(dir.size());
    // Directory order is not defined; sorting makes two snapshots of the same tree compare equal.
    all.sort();
    return all;
}

// The text a link holds, as ln was given it.
QString rawLinkTarget(const QString &link)
{
    char buf[4096];
    // readlink adds no terminating zero, so its return value is the only length there is. A
    // failure, such as a path that is no link, gives a null string.
    const ssize_t n = readlink(QFile::encodeName(link).constData(), buf, sizeof buf);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buf, int(n)));
}

// What the calls under test left in the shared folder. Hidden entries are included so that a stray
// dot file fails the comparison too.
QStringList sharedEntries()
{
    return QDir(SharedDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// Each test builds its own Sandbox, points SharedDir into it with useShared and then makes a
// MacSys. SharedDir, the executable override and the working directory belong to the whole process
// and outlive a test, which is why cleanup resets them.
class TestClsSystem : public QObject {
    Q_OBJECT

private:
    MacFiles files;
    QString startDir;

    // A failed QVERIFY in here leaves only this helper: the failure is recorded, but the calling
    // test runs on.
    void useShared(const QString &dir)
    {
        SharedDir = dir;
        QVERIFY(QDir().mkpath(SharedDir));
    }

private slots:
    void initTestCase() { startDir = QDir::currentPath(); }
    // Qt Test runs this after every test and every data row, failed ones included, so no row
    // inherits the folders or the pretended executable of the one before.
    void cleanup()
    {
        SharedDir.clear();
        SysPlatform::OverrideExecutablePath(QString());
        QDir::setCurrent(startDir);
    }

    // The short name stops at the first dot that follows any text, so "a.b.c" gives "a" and
    // ".hidden.bin" gives "hidden". The full name is the whole file name plus ".app", even when no
    // such bundle folder is in the path, and the folder keeps its final slash.
    void names_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("prog");
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("dir");
        QTest::newRow("bundle") << "/b/Setup_Tarvello.app/Contents/MacOS/Setup_Tarvello"
                                << "Setup_Tarvello" << "Setup_Tarvello.app"
                                << "/b/Setup_Tarvello.app/Contents/MacOS/";
        QTest::newRow("dots") << "/x/a.b.c" << "a" << "a.b.c.app" << "/x/";
        QTest::newRow("leading dot") << "/x/.hidden.bin" << "hidden" << ".hidden.bin.app" << "/x/";
        QTest::newRow("root folder") << "/tool" << "tool" << "tool.app" << "/";
    }
    void names()
    {
        QFETCH(QString, exe);
        QFETCH(QString, prog);
        QFETCH(QString, full);
        QFETCH(QString, dir);
        Sandbox box;
        useShared(box.file("shared"));
        // Set before sys is built, so the row holds whether the path is read at construction or at
        // each call.
        SysPlatform::OverrideExecutablePath(exe);
        MacSys sys(&files);
        QCOMPARE(sys.ProgName(), prog);
        QCOMPARE(sys.FullProgName(), full);
        QCOMPARE(sys.CurrentDir(), dir);
    }

    // The same services without an override. The name comparison holds only while the test
    // executable has no dot in its file name, since ProgName cuts there.
    void realProgram()
    {
        Sandbox box;
        useShared(box.file("shared"));
        MacSys sys(&files);
        QCOMPARE(sys.CurrentDir(), QCoreApplication::applicationDirPath() + "/");
        QCOMPARE(sys.ProgName(), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QCOMPARE(sys.SysType(), QStringLiteral("Mac"));
    }

    // HOME decides the desktop folder; without it, the user database does.
    void desktopPath()
    {
        Sandbox box;
        useShared(box.file("shared"));
        MacSys sys(&files);
        QCOMPARE(sys.DesktopPath(), box.home() + "/Desktop");
        const QByteArray home = qgetenv("HOME");
        qunsetenv("HOME");
        const passwd *pw = getpwuid(getuid());
        QVERIFY(pw);
        // Copied out at once: getpwuid returns static storage that a later lookup, perhaps one
        // inside DesktopPath, may overwrite.
        const QString fromDatabase = QFile::decodeName(pw->pw_dir) + "/Desktop";
        // The answer is kept in a variable so that HOME is back in place before the comparison,
        // which leaves the function on a mismatch.
        const QString got = sys.DesktopPath();
        qputenv("HOME", home);
        QCOMPARE(got, fromDatabase);
    }

    void appInfosKeepOnlyNamedLines()
    {
        Sandbox box;
        useShared(box.file("shared"));
        MacSys sys(&files);
        QStringList lines{"left over"};
        // printf repeats its format for each argument, so this prints five lines. Two count, those
        // with "/Foo.app/" in them: "xFoo.app" is another name, and the bare "Foo.app" at the end
        // is no path.
        const QString cmd = QStringLiteral(
            "printf '%s\\n' COMM /a/Foo.app/Contents/MacOS/Foo /b/xFoo.app/y /c/Foo.app/z Foo.app");
        QCOMPARE(sys.GetAppInfos(lines, "Foo.app", cmd, 2000), 2);
        // A successful call replaces the list: "left over" is gone.
        QCOMPARE(lines, QStringList({"/a/Foo.app/Contents/MacOS/Foo", "/c/Foo.app/z"}));
        QCOMPARE(sharedEntries(), QStringList{"RegInfos.infos"});
    }

    // When no line matches within the 200 ms, the result is 0 and the caller's list keeps what it
    // held, unlike after a match.
    void appInfosTimeOut()
    {
        Sandbox box;
        useShared(box.file("shared"));
        MacSys sys(&files);
        QStringList lines{"left over"};
        QCOMPARE(sys.GetAppInfos(lines, "Absent.app", "printf 'nothing\\n'", 200), 0);
        QCOMPARE(lines, QStringList{"left over"});
        QCOMPARE(sharedEntries(), QStringList{"RegInfos.infos"});
    }

    void instances_data()
    {
        QTest::addColumn<int>("products");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
    }
    void instances()
    {
        QFETCH(int, products);
        Sandbox box;
        useShared(box.file("shared"));
        MacSys sys(&files);
        // The installer's own bundle ends with the product's bundle name.
        Sleeper setup(box.file("Apps/Setup_Tarvello.app/Contents/MacOS/Setup_Tarvello"));
        QVERIFY(setup.started());
        // A look-alike whose name merely ends the same way.
        Sleeper other(box.file("Apps/MyTarvello.app/Contents/MacOS/MyTarvello"));
        // Held by pointer because a Sleeper, owning a QProcess, can be neither copied nor moved as
        // the vector grows. Being declared after the box, the processes are stopped before the box
        // goes.
        std::vector<std::unique_ptr<Sleeper>> running;
        for (int i = 0; i < products; ++i) {
            // Each product gets a folder of its own (Apps0, Apps1, ...), as every Sleeper copies
            // its program to its path and QFile::copy does not overwrite.
            running.push_back(std::make_unique<Sleeper>(
                box.file(QStringLiteral("Apps%1/Tarvello.app/Contents/MacOS/Tarvello").arg(i))));
            QVERIFY(running.back()->started());
        }
        // With three products running, five sleepers are alive but only three count: neither
        // "Setup_Tarvello.app" nor "MyTarvello.app" may match "Tarvello.app".
        QCOMPARE(sys.InstancesCount("Tarvello.app"), products);
        QCOMPARE(sys.InstancesCount("Setup_Tarvello.app"), 1);
        QCOMPARE(sharedEntries(), QStringList{"RegInfos.infos"});
    }

    void forkOnItsWayIsNoInstance()
    {
        // Until it runs another program, a child forked by one of this
        // process's threads runs this executable: Qt's D-Bus thread starting
        // dbus-launch made the installer refuse its own start.
        Sandbox box;
        useShared(box.file("shared"));
        MacSys sys(&files);
        const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        // The starting point: this test program counts itself once, here by plain file name rather
        // than by bundle name.
        QCOMPARE(sys.InstancesCount(self), 1);
        const pid_t child = ::fork();
        // The child must never return from this block, or it would run the remaining tests a
        // second time. _exit also skips the exit handlers and buffers it inherited from the
        // parent.
        if (child == 0) {
            ::pause();
            ::_exit(0);
        }
        QVERIFY(child > 0);
        // Counted while the child is alive, but compared only after it is killed and reaped, so
        // that a failure leaves no paused process behind.
        const int counted = sys.InstancesCount(self);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        QCOMPARE(counted, 1);
    }

    // An empty byte array stands for a bundle without any Info.plist. That case and a list without
    // the version key both give an empty version, not an error.
    void fileVersion_data()
    {
        QTest::addColumn<QByteArray>("plist");
        QTest::addColumn<QString>("version");
        QTest::newRow("xml") << xmlPlist("1.2.3") << "1.2.3";
        QTest::newRow("binary") << binaryPlist("4.5.6") << "4.5.6";
        QTest::newRow("no version") << xmlPlist(QString()) << "";
        QTest::newRow("no property list") << QByteArray() << "";
    }
    void fileVersion()
    {
        QFETCH(QByteArray, plist);
        QFETCH(QString, version);
        Sandbox box;
        useShared(box.file("shared"));
        MacSys sys(&files);
        const QString bundle = box.file("Setup_Tarvello.app");
        QDir().mkpath(bundle + "/Contents/MacOS");
        if (!plist.isEmpty())
            QVERIFY(writeBytes(bundle + "/Contents/Info.plist", plist));
        // As start-up passes it: the folder of the executable less Contents/MacOS.
        QCOMPARE(sys.FileVersion(bundle + "/", false), version);
        QCOMPARE(sharedEntries(), QStringList{"RegInfos.infos"});
    }

    // A quoted value ends at the first unescaped quote and loses its backslashes: 1\"2 in the
    // listing reads 1"2. A bare value ends at the semicolon or at the end of the text.
    void bundleVersionFromListing_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QString>("version");
        QTest::newRow("quoted") << "{\n    CFBundleName = \"S\";\n    CFBundleVersion = \"1.2.3\";\n}\n" << "1.2.3";
        QTest::newRow("bare") << "{\n    CFBundleVersion = 100;\n}\n" << "100";
        QTest::newRow("bare at the end") << "CFBundleVersion = 7" << "7";
        QTest::newRow("escaped quote") << "CFBundleVersion = \"1\\\"2\";" << "1\"2";
        QTest::newRow("first one wins") << "CFBundleVersion = \"1\";\nCFBundleVersion = \"2\";" << "1";
        QTest::newRow("missing") << "{\n    CFBundleName = \"S\";\n}\n" << "";
        QTest::newRow("empty") << "" << "";
    }
    void bundleVersionFromListing()
    {
        QFETCH(QString, listing);
        QFETCH(QString, version);
        QCOMPARE(BundleVersionFromListing(listing), version);
    }

    void memFigures_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<quint64>("vsz");
        QTest::addColumn<quint64>("rss");
        QTest::newRow("padded") << "   4194304     12345 /A.app/Contents/MacOS/A" << quint64(4194304) << quint64(12345);
        QTest::newRow("single blanks") << "1 2 /x" << quint64(1) << quint64(2);
        // 21474836480 is 5 × 2^32, so a figure cut to 32 bits would come out as 0.
        QTest::newRow("beyond 32 bits") << "21474836480 7 /x" << quint64(21474836480ULL) << quint64(7);
        // A field that is no number becomes 0 without spoiling the one after it.
        QTest::newRow("not a number") << "abc 5 /x" << quint64(0) << quint64(5);
        QTest::newRow("empty") << "" << quint64(0) << quint64(0);
    }
    void memFigures()
    {
        QFETCH(QString, line);
        QFETCH(quint64, vsz);
        QFETCH(quint64, rss);
        // Starting from 99 shows that both figures are written even for an empty line, where 0 is
        // expected.
        quint64 v = 99, r = 99;
        MemFiguresFromLine(line, v, r);
        QCOMPARE(v, vsz);
        QCOMPARE(r, rss);
    }

    void memInfos()
    {
        Sandbox box;
        useShared(box.file("shared"));
        const QString exe = box.file("Mem.app/Contents/MacOS/Mem");
        MacSys sys(&files);
        {
            Sleeper mem(exe);
            QVERIFY(mem.started());
            // Pretend to be that process: its line is the one read.
            SysPlatform::OverrideExecutablePath(exe);
            quint64 total = 0, avail = 0, used = 0;
            sys.MemInfos(total, avail, used);
            QVERIFY(used > 0);
            // Checked before the difference below: the figures are unsigned, and a total smaller
            // than used would wrap around.
            QVERIFY(total >= used);
            QCOMPARE(avail, total - used);
            const float ratio = sys.MemUsedRatio();
            QVERIFY(ratio > 0.0f && ratio <= 1.0f);
        }
        // The sleeper has ended with its block while the override still names it, so no process
        // matches. The figures then fall back to 1 total, 1 available and 0 used, which makes the
        // ratio 0. Starting used at 9 proves that it is written.
        quint64 total = 0, avail = 0, used = 9;
        sys.MemInfos(total, avail, used);
        QCOMPARE(total, quint64(1));
        QCOMPARE(avail, quint64(1));
        QCOMPARE(used, quint64(0));
        QCOMPARE(sys.MemUsedRatio(), 0.0f);
        QCOMPARE(sharedEntries(), QStringList{"RegInfos.infos"});
    }

    // Names that a shell would act on if they reached it unquoted. Most would create a file called
    // pwned in the working directory; the star would match other files, and the dash would be
    // taken for options. Shared with openTakesOneArgument.
    void hostileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("space") << "with space";
        QTest::newRow("single quote") << "it's";
        QTest::newRow("double quote") << "say \"hi\"";
        QTest::newRow("quotes around a command") << "'; touch pwned; '";
        QTest::newRow("command substitution") << "$(touch pwned)";
        QTest::newRow("backticks") << "`touch pwned`";
        QTest::newRow("variable") << "$HOME";
        QTest::newRow("semicolon") << "a;touch pwned";
        QTest::newRow("ampersand") << "a&touch pwned";
        QTest::newRow("pipe") << "a|touch pwned";
        QTest::newRow("redirections") << "a>pwned<canary";
        QTest::newRow("star") << "*";
        QTest::newRow("leading dash") << "-rf";
        QTest::newRow("newline") << "line\ntouch pwned";
        QTest::newRow("non-ASCII") << QString::fromUtf8("Événement été");
    }
    void hostileNames()
    {
        QFETCH(QString, name);
        Sandbox box;
        const QString work = box.file("w");
        QVERIFY(QDir().mkpath(work));
        QVERIFY(QDir::setCurrent(work));
        // The command outputs go to a folder with that name too; "|" is the
        // portable separator of composed paths there, never part of a name.
        useShared(work + "/shared " + QString(name).replace('|', '+'));
        MacSys sys(&files);
        QVERIFY(writeBytes(work + "/canary", "alive"));
        // For the row "*" the link is named "*.lnk": an unquoted pattern would match this file and
        // have it deleted.
        QVERIFY(writeBytes(work + "/decoy.lnk", "decoy"));
        // Relative names, so that a leading dash stays leading.
        QVERIFY(writeBytes(work + "/" + name + ".app/Contents/Info.plist", xmlPlist("9.8.7")));
        const QString exe = work + "/" + name + "/P" + name + ".app/Contents/MacOS/p";
        Sleeper proc(exe);
        QVERIFY(proc.started());
        // Taken once everything is set up, so any later difference comes from the calls below. The
        // shared folder lies inside work, so a file newly left there would count as well.
        const QStringList before = tree(work);

        const QString link = name + ".lnk";
        sys.CreateLink(name, link, QString(), QString());
        QVERIFY(QFileInfo(link).isSymLink());
        // The raw text is compared because symLinkTarget would return an absolute path. It must be
        // the name unchanged, so "-rf" stays "-rf".
        QCOMPARE(rawLinkTarget(link), name);
        sys.DeleteLink(link);
        QVERIFY(!QFileInfo(link).isSymLink());

        QCOMPARE(sys.FileVersion(name + ".app", false), QStringLiteral("9.8.7"));
        // The listing shows what cannot be printed as "?", as ps does.
        if (!name.contains('\n'))
            QCOMPARE(sys.InstancesCount("P" + name + ".app"), 1);

        // The tree shows files added or removed; the canary is read separately because an
        // overwritten file keeps its name.
        QCOMPARE(tree(work), before);
        QCOMPARE(readBytes(work + "/canary"), QByteArray("alive"));
    }

    // Where the link's name is already taken, CreateLink must leave the entry as it is, and
    // DeleteLink must remove nothing but links.
    void linkOverExistingEntry()
    {
        Sandbox box;
        useShared(box.file("shared"));
        MacSys sys(&files);
        const QString folder = box.file("Desktop/TarvelloTime");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link(box.file("Desktop/TarvelloTime"), box.file("Desktop/Dirlink")));
        // ln would have put a link inside the folder, or inside its target.
        sys.CreateLink(box.file("Tarvello.app"), folder, QString(), QString());
        sys.CreateLink(box.file("Tarvello.app"), box.file("Desktop/Dirlink"), QString(), QString());
        // One check covers both calls: Dirlink points to this same folder, so a link created
        // through it would land here too.
        QVERIFY(QDir(folder).isEmpty());
        QCOMPARE(QFileInfo(box.file("Desktop/Dirlink")).symLinkTarget(), folder);
        // rm takes no folder, only links.
        sys.DeleteLink(folder);
        QVERIFY(QFileInfo(folder).isDir());
        sys.DeleteLink(box.file("Desktop/Dirlink"));
        QVERIFY(!QFileInfo::exists(box.file("Desktop/Dirlink")));
        QVERIFY(QFileInfo(folder).isDir());
        // A missing link is no error.
        sys.DeleteLink(box.file("Desktop/none"));
        // Neither the refused links, the folder left alone nor the missing link may bring up a
        // message.
        QVERIFY(DialGateway::history().isEmpty());
    }

    void openTakesOneArgument_data() { hostileNames_data(); }
    void openTakesOneArgument()
    {
        QFETCH(QString, name);
        Sandbox box;
        useShared(box.file("shared"));
        const QString work = box.file("w");
        QVERIFY(QDir().mkpath(work));
        QVERIFY(QDir::setCurrent(work));
        QVERIFY(writeBytes(work + "/canary", "alive"));
        // The desktop's opener, replaced by one that records its arguments.
        const QString log = box.file("open.log");
        const QString fake = box.file("bin/xdg-open");
        // Each argument is recorded with a zero byte after it, the one character no argument can
        // hold, so a name with a newline stays distinct from two arguments. Writing to a temporary
        // file and renaming it means the log is complete as soon as it exists.
        QVERIFY(writeBytes(fake, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$FAKE_OPEN_LOG.tmp\"\n"
                                 "mv \"$FAKE_OPEN_LOG.tmp\" \"$FAKE_OPEN_LOG\"\n"));
        QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::copy(fake, box.file("bin/open"));
        const QByteArray oldPath = qgetenv("PATH");
        // The folder goes first so that the recorder is found before any real opener; the old path
        // stays behind it because the script needs mv.
        qputenv("PATH", QFile::encodeName(box.file("bin")) + ":" + oldPath);
        qputenv("FAKE_OPEN_LOG", QFile::encodeName(log));
        MacSys sys(&files);
        const QStringList before = tree(work);

        sys.ShellExec(name, 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(log), 30000);
        // A leading dash would be read as an option, so "-rf" has to arrive as "./-rf"; the other
        // names arrive unchanged.
        const QString expected = name.startsWith('-') ? "./" + name : name;
        QCOMPARE(readBytes(log), expected.toUtf8() + '\0');

        // A command file: written byte per character, then opened.
        QFile::remove(log);
        const QString cmd = "echo " + name;
        const QString path = sys.ExecCmdFile(cmd);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(log), 30000);
        qputenv("PATH", oldPath);
        QCOMPARE(readBytes(log), path.toUtf8() + '\0');
        QVERIFY(path.startsWith(box.home() + "/Documents/"));
        QVERIFY(path.endsWith(".command"));
        // The content is Latin-1, one byte per character ("é" is the single byte E9), whereas the
        // path in the log is compared as UTF-8.
        QCOMPARE(readBytes(path), cmd.toLatin1());

        // The recorder never runs the command file, so even "echo $(touch pwned)" must leave the
        // folder as it was.
        QCOMPARE(tree(work), before);
    }
};

// Runs on a QCoreApplication, so no display is needed; the application object is also what gives
// applicationFilePath its answer.
QTEST_GUILESS_MAIN(TestClsSystem)
#include "TestClsSystem.moc"
