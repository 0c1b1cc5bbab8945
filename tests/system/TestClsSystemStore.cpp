// The settings store: its documents byte for byte after unscrambling, the
// scrambling itself, what is refused, and the file across two launches.

#include "system/clsSystem.h"

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "system/sysGlobals.h"
#include "support/Sandbox.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <climits>
#include <unistd.h>

namespace {

// The backslash separates nested elements: this path becomes <TarvelloTime> inside <Software>, as
// validateKey() spells out.
const QString Key = QStringLiteral("Software\\TarvelloTime");
const QByteArray NewDoc("<CURRENT_USER></CURRENT_USER>\r\n");

// A function rather than a constant, so the path is worked out while a test's Sandbox exists; a
// static constant would be computed before main() starts.
QString storeFile()
{
    return RootedPath(QStringLiteral("/Users/Shared/Tarvello/RegInfos.infos"));
}

// Reads the file rather than asking the MacSys under test, so a match proves that the change
// reached the disk. Mode 2 of CryptData undoes mode 1, which seedStore() uses.
QByteArray plainStore()
{
    GenSys plain;
    return plain.CryptData(readBytes(storeFile()), 2);
}

// Puts a known document in place before a MacSys is built on it. A QVERIFY that fails here records
// the failure but returns from this helper alone, so the calling test runs on.
void seedStore(const QByteArray &doc)
{
    GenSys plain;
    QVERIFY(writeBytes(storeFile(), plain.CryptData(doc, 1)));
}

} // namespace

// Each store test keeps the same order: Sandbox first, then prepare(), then the MacSys. Locals die
// in reverse order, so the store object is gone before its sandbox. The crypt tests need neither,
// as they work on bytes in memory with a bare GenSys.
class TestClsSystemStore : public QObject {
    Q_OBJECT

private:
    // Each MacSys here is given a pointer to this one object, so it has to outlive them; as a
    // member it lasts for the whole run.
    MacFiles files;

    // Every test starts from the sandbox's own shared data folder.
    void prepare()
    {
        // SharedDir outlives the test function, unlike the Sandbox. It is set before the MacSys is
        // constructed, and cleanup() empties it again.
        SharedDir = RootedPath(QStringLiteral("/Users/Shared/Tarvello"));
        QVERIFY(QDir().mkpath(SharedDir));
    }

private slots:
    // QtTest calls this after each test function and each data row, failed ones included, so one
    // sandbox's path is not carried into the next test.
    void cleanup() { SharedDir.clear(); }

    // No setter is called here: building the object and asking for its path is enough for the file
    // to exist with an empty root element.
    void newStore()
    {
        Sandbox box;
        prepare();
        MacSys sys(&files);
        QCOMPARE(sys.StorePath(), storeFile());
        QCOMPARE(plainStore(), NewDoc);
        // Scrambled on disk.
        QVERIFY(readBytes(storeFile()) != NewDoc);
    }

    void validateKey()
    {
        Sandbox box;
        prepare();
        MacSys sys(&files);
        QVERIFY(!sys.RegInfoKeyExists(RegCurrentUser, Key));
        QVERIFY(sys.ValidateRegInfoKey(RegCurrentUser, Key));
        QCOMPARE(plainStore(), QByteArray("<CURRENT_USER><Software><TarvelloTime></TarvelloTime>"
                                          "</Software></CURRENT_USER>\r\n"));
        QVERIFY(sys.RegInfoKeyExists(RegCurrentUser, Key));
        // An existing key writes nothing.
        QVERIFY(QFile::remove(storeFile()));
        // The file was just removed, so a save would bring it back. Its absence afterwards shows
        // that true was returned without writing.
        QVERIFY(sys.ValidateRegInfoKey(RegCurrentUser, Key));
        QVERIFY(!QFileInfo::exists(storeFile()));
    }

    // A new value goes after the values already under its key, while a changed one keeps its
    // place. The whole document is compared, so a moved or doubled element would show.
    void valuesInOrderAndReplacedInPlace()
    {
        Sandbox box;
        prepare();
        MacSys sys(&files);
        sys.ValidateRegInfoKey(RegCurrentUser, Key);
        QVERIFY(sys.SetRegInfoStr(RegCurrentUser, Key, "InstallDir", "/Applications/Tarvello.app"));
        QVERIFY(sys.SetRegInfoStr(RegCurrentUser, Key, "ProjDir", "/Users/Shared/Tarvello"));
        QCOMPARE(plainStore(), QByteArray("<CURRENT_USER><Software><TarvelloTime>"
                                          "<InstallDir>/Applications/Tarvello.app</InstallDir>"
                                          "<ProjDir>/Users/Shared/Tarvello</ProjDir>"
                                          "</TarvelloTime></Software></CURRENT_USER>\r\n"));
        // The new value is shorter, 11 characters against 26, so the text behind it moves up.
        // ProjDir, which follows, must come through whole.
        QVERIFY(sys.SetRegInfoStr(RegCurrentUser, Key, "InstallDir", "/Apps/T.app"));
        QCOMPARE(plainStore(), QByteArray("<CURRENT_USER><Software><TarvelloTime>"
                                          "<InstallDir>/Apps/T.app</InstallDir>"
                                          "<ProjDir>/Users/Shared/Tarvello</ProjDir>"
                                          "</TarvelloTime></Software></CURRENT_USER>\r\n"));
        QCOMPARE(sys.GetRegInfoValue(RegCurrentUser, Key, "InstallDir"), QStringLiteral("/Apps/T.app"));
        // Absence reads as an empty string. QCOMPARE treats a null and an empty QString as equal,
        // so this does not tell the two apart.
        QCOMPARE(sys.GetRegInfoValue(RegCurrentUser, Key, "Missing"), QString());
        // ProjDir does exist, but under another key. A search by name alone would find it and fail
        // here.
        QCOMPARE(sys.GetRegInfoValue(RegCurrentUser, "Software\\Other", "ProjDir"), QString());
    }

    // Each row begins with a new store, so the expected document shows what a single SetRegInfoStr
    // adds, including the key elements it has to create on the way.
    void documents_data()
    {
        QTest::addColumn<quint32>("root");
        QTest::addColumn<QString>("keyPath");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("doc");
        // The second root is created at the very end, behind the line end of the first, and gets
        // no line end of its own.
        QTest::newRow("classes root after the line end")
            << RegClassesRoot << "K" << "V" << "x"
            << QByteArray("<CURRENT_USER></CURRENT_USER>\r\n<CLASSES_ROOT><K><V>x</V></K></CLASSES_ROOT>");
        // The literal holds two backslashes in a row, which split into "Software", an empty part
        // and "A". The empty part is kept as an element written <>, not skipped.
        QTest::newRow("empty name in the path")
            << RegCurrentUser << "Software\\\\A" << "V" << "x"
            << QByteArray("<CURRENT_USER><Software><><A><V>x</V></A></></Software></CURRENT_USER>\r\n");
        // Splitting after the last backslash leaves an empty final part, so the value sits inside
        // <> and not directly in Software.
        QTest::newRow("key path ending with a backslash")
            << RegCurrentUser << "Software\\" << "V" << "x"
            << QByteArray("<CURRENT_USER><Software><><V>x</V></></Software></CURRENT_USER>\r\n");
        // This root has no element of its own, so the key is written at the top level, after the
        // line end. removeKey() uses the same number to search without a root.
        QTest::newRow("no root element")
            << quint32(0x80000002) << "Software" << "V" << "x"
            << QByteArray("<CURRENT_USER></CURRENT_USER>\r\n<Software><V>x</V></Software>");
        // é is U+00E9 and is stored as the single byte E9, where UTF-8 would take two. In the
        // expected literal the letter t is no hexadecimal digit, so it ends the escape before it.
        QTest::newRow("latin-1 kept as one byte")
            << RegCurrentUser << "K" << "V" << QString::fromUtf8("/Users/Shared/Projets été")
            << QByteArray("<CURRENT_USER><K><V>/Users/Shared/Projets \xe9t\xe9</V></K></CURRENT_USER>\r\n");
        // Brackets are allowed in a value as long as they do not form a tag of its own path. <d>
        // matches neither CURRENT_USER, K nor V; refused_data() has the tags that do.
        QTest::newRow("a lone bracket is plain text")
            << RegCurrentUser << "K" << "V" << "a < b > c <d>"
            << QByteArray("<CURRENT_USER><K><V>a < b > c <d></V></K></CURRENT_USER>\r\n");
    }
    void documents()
    {
        QFETCH(quint32, root);
        QFETCH(QString, keyPath);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QByteArray, doc);
        Sandbox box;
        prepare();
        MacSys sys(&files);
        QVERIFY(sys.SetRegInfoStr(root, keyPath, name, value));
        QCOMPARE(plainStore(), doc);
        // Checking the bytes alone would not show that the reader follows the same odd paths as
        // the writer, empty parts and missing root included.
        QCOMPARE(sys.GetRegInfoValue(root, keyPath, name), value);
    }

    void integers()
    {
        Sandbox box;
        prepare();
        MacSys sys(&files);
        QVERIFY(sys.SetRegInfoInt(RegCurrentUser, "K", "N", -5));
        QCOMPARE(plainStore(), QByteArray("<CURRENT_USER><K><N>-5</N></K></CURRENT_USER>\r\n"));
        // INT_MIN has no positive counterpart in an int, so a conversion that negates first would
        // overflow. It also replaces the -5 written just before.
        QVERIFY(sys.SetRegInfoInt(RegCurrentUser, "K", "N", INT_MIN));
        QCOMPARE(sys.GetRegInfoValue(RegCurrentUser, "K", "N"), QStringLiteral("-2147483648"));
    }

    // White space goes from both ends when a value is read, while the blank inside "/a b" stays. A
    // value of nothing but blanks therefore reads the same as an empty one.
    void trimmedOnReading_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("read");
        QTest::newRow("spaces") << "  /a b  " << "/a b";
        QTest::newRow("line breaks") << "\r\n/a\r\n" << "/a";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("blank") << " \t " << "";
    }
    void trimmedOnReading()
    {
        QFETCH(QString, value);
        QFETCH(QString, read);
        Sandbox box;
        prepare();
        MacSys sys(&files);
        // The key was not validated beforehand: the setter creates it. What is compared is the
        // value read, not the stored bytes.
        sys.SetRegInfoStr(RegCurrentUser, Key, "V", value);
        QCOMPARE(sys.GetRegInfoValue(RegCurrentUser, Key, "V"), read);
    }

    void removeKey()
    {
        Sandbox box;
        prepare();
        // Seeded before the MacSys is built. X must go along with its key, while Y, a sibling of
        // the removed element, must stay.
        seedStore("<CURRENT_USER><Software><TarvelloTime><X>1</X></TarvelloTime><Y>2</Y></Software>"
                  "</CURRENT_USER>\r\n");
        MacSys sys(&files);
        // Without a root element, the first Software anywhere is taken.
        sys.RemoveRegInfoKey(0x80000002, Key);
        QCOMPARE(plainStore(), QByteArray("<CURRENT_USER><Software><Y>2</Y></Software></CURRENT_USER>\r\n"));
        // Nothing to remove: the document stays, and is written anyway.
        QVERIFY(QFile::remove(storeFile()));
        // With the file gone, plainStore() can match again only if this call wrote the document
        // out from memory.
        sys.RemoveRegInfoKey(RegCurrentUser, "Nothing\\Here");
        QCOMPARE(plainStore(), QByteArray("<CURRENT_USER><Software><Y>2</Y></Software></CURRENT_USER>\r\n"));
    }

    // An empty key path asks about the root itself. It counts as existing once it has content: not
    // in a new store, but as soon as K is in it. CLASSES_ROOT has no element here at all, and K\L
    // fails on its last part.
    void keyExistsNeedsRootContent()
    {
        Sandbox box;
        prepare();
        MacSys sys(&files);
        QVERIFY(!sys.RegInfoKeyExists(RegCurrentUser, QString()));
        sys.ValidateRegInfoKey(RegCurrentUser, "K");
        QVERIFY(sys.RegInfoKeyExists(RegCurrentUser, QString()));
        QVERIFY(!sys.RegInfoKeyExists(RegClassesRoot, QString()));
        QVERIFY(!sys.RegInfoKeyExists(RegCurrentUser, "K\\L"));
    }

    // The last column tells which of two messages is due: one for a value that cannot be stored,
    // one for a name or key that cannot serve as an element.
    void refused_data()
    {
        QTest::addColumn<QString>("keyPath");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("messStart");
        const QString value = QStringLiteral("Impossible d'enregistrer « ");
        const QString name = QStringLiteral("Le réglage « ");
        // The euro sign is U+20AC, above the 00FF that a one-byte Latin-1 character can hold. é
        // passes in documents_data() for the same reason.
        QTest::newRow("euro in the value") << Key << "ProjDir" << QString::fromUtf8("/Projets €") << value;
        // Beyond the basic plane QString holds two surrogate units, both above 00FF, so a check of
        // single units catches it too.
        QTest::newRow("character beyond the basic plane")
            << Key << "ProjDir" << QString::fromUtf8("/Projets \xf0\x9f\x98\x80") << value;
        // From here to the root's tag, the value contains a tag of an element on its own path: the
        // name itself, the enclosing key or the root. Inside the text it would look like
        // structure.
        QTest::newRow("own opening tag") << Key << "ProjDir" << "/a<ProjDir>b" << value;
        QTest::newRow("own closing tag") << Key << "ProjDir" << "/a</ProjDir>" << value;
        QTest::newRow("enclosing key's tag") << Key << "ProjDir" << "/a</TarvelloTime>" << value;
        QTest::newRow("root's tag") << Key << "ProjDir" << "<CURRENT_USER>" << value;
        QTest::newRow("wide character in a name") << Key << QString::fromUtf8("Proj€") << "/a" << name;
        QTest::newRow("wide character in the key") << QString::fromUtf8("Software\\Tarvello™") << "V" << "/a" << name;
        QTest::newRow("bracket in a name") << Key << "a<b" << "/a" << name;
    }
    void refused()
    {
        QFETCH(QString, keyPath);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, messStart);
        Sandbox box;
        prepare();
        MacSys sys(&files);
        // Gives the store a value of its own, so the comparison of bytes further down covers
        // existing content as well as the refused entry.
        sys.SetRegInfoStr(RegCurrentUser, Key, "InstallDir", "/Applications/Tarvello.app");
        const QByteArray before = readBytes(storeFile());
        QVERIFY(!sys.RegInfoRefusal(RegCurrentUser, keyPath, name, value).isEmpty());
        QVERIFY(!sys.SetRegInfoStr(RegCurrentUser, keyPath, name, value));
        // One entry after both calls: asking for the refusal and attempting the write show a
        // single message between them. The count needs a history that is empty when the row
        // starts.
        const auto asked = DialGateway::history();
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].mess.startsWith(messStart), qPrintable(asked[0].mess));
        QCOMPARE(asked[0].mtype, QStringLiteral("O"));
        QCOMPARE(readBytes(storeFile()), before);
        QCOMPARE(sys.GetRegInfoValue(RegCurrentUser, keyPath, name), QString());
    }

    void refusedKey()
    {
        Sandbox box;
        prepare();
        MacSys sys(&files);
        QVERIFY(!sys.ValidateRegInfoKey(RegCurrentUser, QString::fromUtf8("Software\\€")));
        QCOMPARE(DialGateway::history().size(), 1);
        // "Software" alone would be a valid part, yet it is not created either: a path is refused
        // whole, before anything is added.
        QCOMPARE(plainStore(), NewDoc);
    }

    void crypt_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        // The length is given because a zero byte would otherwise end the string and leave the
        // array empty.
        QTest::newRow("one") << QByteArray("\x00", 1);
        QTest::newRow("every byte") << [] {
            QByteArray b;
            for (int i = 0; i < 256; ++i)
                b.append(char(i));
            return b;
        }();
        // 4097 is 409 times ten plus seven, so the data stops partway through the ten-byte key.
        QByteArray random(4097, Qt::Uninitialized);
        // A fixed seed gives the same bytes on each run, so a failure can be repeated.
        QRandomGenerator gen(20240305);
        for (char &c : random)
            c = char(gen.bounded(256));
        QTest::newRow("random") << random;
    }
    // Modes 2 and 0 both undo mode 1, and the length is kept. The three calls share one object, so
    // a key position carried over from one call to the next would spoil the result.
    void crypt()
    {
        QFETCH(QByteArray, bytes);
        GenSys sys;
        const QByteArray scrambled = sys.CryptData(bytes, 1);
        QCOMPARE(scrambled.size(), bytes.size());
        QCOMPARE(sys.CryptData(scrambled, 2), bytes);
        QCOMPARE(sys.CryptData(scrambled, 0), bytes);
    }

    void cryptKeyRepeatsEveryTenBytes()
    {
        GenSys sys;
        // With equal input bytes, differences in the output come from the key alone. 21 bytes give
        // eleven pairs ten apart, from 0 and 10 up to 10 and 20.
        const QByteArray same(21, 'a');
        const QByteArray s = sys.CryptData(same, 1);
        for (int i = 0; i + 10 < s.size(); ++i)
            QCOMPARE(s[i], s[i + 10]);
        QVERIFY(s.left(10) != same.left(10));
        // More than one distinct byte within a period shows that the key is not one constant
        // repeated.
        QVERIFY(QSet<char>(s.begin(), s.begin() + 10).size() > 1);
    }

    void readBackByTheNextLaunch()
    {
        Sandbox box;
        prepare();
        {
            MacSys first(&files);
            first.ValidateRegInfoKey(RegCurrentUser, Key);
            first.SetRegInfoStr(RegCurrentUser, Key, "ProjDir", QString::fromUtf8("/Users/Shared/Été"));
        }
        // The first object is destroyed at the end of its block, so this one can know the value
        // from the file alone.
        MacSys next(&files);
        QCOMPARE(next.GetRegInfoValue(RegCurrentUser, Key, "ProjDir"), QString::fromUtf8("/Users/Shared/Été"));
        // The document in memory is text, the file is bytes: one Latin-1 byte per character makes
        // them comparable, with É as C9.
        QCOMPARE(next.StoreDocument().toLatin1(), plainStore());
    }

    void otherConstantsGiveNoElements()
    {
        Sandbox box;
        prepare();
        // Written without scrambling. Undoing a scramble that was never applied turns the tags
        // into other bytes, so no element is found and the lookup comes back empty.
        QVERIFY(writeBytes(storeFile(), "<CURRENT_USER><K><V>x</V></K></CURRENT_USER>\r\n"));
        MacSys sys(&files);
        QCOMPARE(sys.GetRegInfoValue(RegCurrentUser, "K", "V"), QString());
    }

    void packsetupShowsThePlainDocument()
    {
        Sandbox box;
        prepare();
        {
            MacSys sys(&files);
            sys.ValidateRegInfoKey(RegCurrentUser, Key);
            sys.SetRegInfoStr(RegCurrentUser, Key, "ProjDir", QString::fromUtf8("/Users/Shared/Été"));
        }
        const QByteArray expected("<CURRENT_USER><Software><TarvelloTime><ProjDir>/Users/Shared/\xc9t\xe9"
                                  "</ProjDir></TarvelloTime></Software></CURRENT_USER>\r\n");
        // Settles the file's content first, so a mismatch further down points to the tool and not
        // to the store.
        QCOMPARE(plainStore(), expected);

        // Waits without a time limit and replaces both outputs on each call. A crash gives -1,
        // which matches none of the statuses expected below.
        const auto run = [](const QStringList &args, QByteArray &out, QByteArray &err) {
            QProcess p;
            p.start(buildPath("packsetup"), QStringList{"settings"} + args);
            p.waitForFinished(-1);
            out = p.readAllStandardOutput();
            err = p.readAllStandardError();
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };
        QByteArray out, err;
        // The store that SETUP_ROOT relocates, then one named.
        QCOMPARE(run({}, out, err), 0);
        QCOMPARE(out, expected);
        const QString copy = box.file("copy.infos");
        QVERIFY(QFile::copy(storeFile(), copy));
        QCOMPARE(run({copy}, out, err), 0);
        QCOMPARE(out, expected);

        // A file that cannot be read gives status 1 and a single line of error; one argument too
        // many is a usage error, status 2. Neither prints a partial document.
        QCOMPARE(run({box.file("none.infos")}, out, err), 1);
        QVERIFY(out.isEmpty());
        QVERIFY(err.startsWith("packsetup: "));
        QCOMPARE(err.count('\n'), 1);
        QCOMPARE(run({copy, copy}, out, err), 2);
        QVERIFY(out.isEmpty());
    }

    void unreadableStoreIsNotOverwritten()
    {
        // Root reads files whatever their permission bits say, so the test means something only in
        // a process without those rights.
        RUN_UNPRIVILEGED();
        Sandbox box;
        prepare();
        seedStore("<CURRENT_USER><K><V>kept</V></K></CURRENT_USER>\r\n");
        const QByteArray before = readBytes(storeFile());
        // Write-only on purpose: reading fails but writing would succeed, so the permissions
        // themselves do not protect the file from being overwritten.
        QVERIFY(QFile::setPermissions(storeFile(), QFileDevice::WriteOwner));
        {
            // The block ends the object's life before the bytes are compared, so a save on
            // destruction would be caught too.
            MacSys sys(&files);
            QCOMPARE(sys.GetRegInfoValue(RegCurrentUser, "K", "V"), QString());
        }
        // Read permission has to come back before readBytes() can look at the file.
        QFile::setPermissions(storeFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(readBytes(storeFile()), before);
    }
};

// Runs without a display. The moc include that follows is needed because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(TestClsSystemStore)
#include "TestClsSystemStore.moc"
