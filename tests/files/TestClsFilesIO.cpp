// Whole-file reads, writes and appends: the retry questions, the three file
// forms, the line operations, and writes that never leave a broken file.

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "support/Sandbox.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Drives MacFiles against real files in a Sandbox folder and checks three things after a call: its
// return code, the exact bytes on disk, and the questions recorded in DialGateway's history. Rules
// or a presenter installed beforehand supply the answers, so a retry loop runs without a user.
// Rows from the _data functions feed the test of the same name. The later tests use process-wide
// state such as the umask, the file size limit, signal handling and a forked writer, which has to
// be put back or stopped before the next test runs.
const QString kRetry = QStringLiteral("\r\nRéessayer ?");

// Builds the exact text expected for a missing file. Since kRetry itself begins with a line end,
// the path p gives "Fichier p inexistant.", an empty line, then "Réessayer ?".
QString missingQuestion(const QString &shownPath)
{
    return QStringLiteral("Fichier ") + shownPath + QStringLiteral(" inexistant.\r\n") + kRetry;
}

// The temporary files a write may have left beside its target.
QStringList leftovers(const QString &dir)
{
    // The pattern starts with a dot, and QDir leaves dot files out of a listing unless
    // QDir::Hidden is given. Without that flag the list would be empty even with temporary files
    // present, and the checks built on it would prove nothing.
    return QDir(dir).entryList({QStringLiteral(".~*")}, QDir::Files | QDir::Hidden | QDir::System);
}

// Kills a forked writer however the test ends.
struct ChildGuard {
    pid_t pid;
    ~ChildGuard()
    {
        // A pid of zero or below must not reach kill: 0 signals the caller's whole process group,
        // and -1 signals every process the user may signal. The test sets -1 once it has reaped
        // the child itself.
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// Removes the presenter installed by a test whatever way it ends.
struct PresenterGuard {
    ~PresenterGuard() { DialGateway::setPresenter(nullptr); }
};

} // namespace

// Qt Test runs the private slots in the order they are declared, calling X_data first to fill the
// rows and then X once for each row. Each test makes its own Sandbox, and several of them count
// the questions from zero, so they depend on an empty history at the start.
class TestClsFilesIO : public QObject {
    Q_OBJECT

private slots:
    void readMissingSilently();
    void retryQuestionsOnMissingFile();
    void retryWithoutDispErr();
    void retrySucceedsOnceFileAppears();
    void missingQuestionShowsTrimmedPath();
    void writeErrors_data();
    void writeErrors();
    void readText_data();
    void readText();
    void readAsciiOneCharPerByte();
    void writeForms();
    void appendText_data();
    void appendText();
    void binaryEmptyAndAppend();
    void cryptHook();
    void folderAndNameVariants();
    void linesFromFile_data();
    void linesFromFile();
    void linesToFile();
    void writeReplacesLinkAndPermissions();
    void failedWriteKeepsOldFile();
    void killedWriterLeavesWholeFile();
    void writeBesideNoTemporaryFile_data();
    void writeBesideNoTemporaryFile();
};

void TestClsFilesIO::readMissingSilently()
{
    Sandbox box;
    MacFiles files;
    // Starts with old content so that the test shows a failed read empties the caller's buffer
    // instead of leaving it untouched.
    TBytes bytes("stale");
    QCOMPARE(files.ReadBinaryFile(box.file(QStringLiteral("none")), bytes, false), 1);
    QVERIFY(bytes.isEmpty());
    // The odd starting value proves that rc is really written: it must go from -5 to 1 even though
    // no question is shown.
    int rc = -5;
    QCOMPARE(files.ReadASCIIFile(box.file(QStringLiteral("none")), rc, false), QString());
    QCOMPARE(rc, 1);
    QCOMPARE(files.ReadTextFile(box.file(QStringLiteral("none")), false), QString());
    QVERIFY(DialGateway::history().isEmpty());
}

void TestClsFilesIO::retryQuestionsOnMissingFile()
{
    Sandbox box;
    MacFiles files;
    const QString path = box.file(QStringLiteral("none.txt"));
    // The three rules follow one path through the retry loop: "Y" to the missing-file question
    // leads to an open that fails, "Y" to that error starts again from the existence check, and
    // "N" to the second missing-file question ends the call with 1. Hence three questions, with
    // the open error in the middle.
    DialGateway::addRule(QStringLiteral("Fichier "), QStringLiteral("Y"), 1);
    DialGateway::addRule(QStringLiteral("ReadBinaryFile : erreur "), QStringLiteral("Y"), 1);
    DialGateway::addRule(QStringLiteral("Fichier "), QStringLiteral("N"), 1);
    TBytes bytes;
    QCOMPARE(files.ReadBinaryFile(path, bytes, true), 1);

    const auto asked = DialGateway::history();
    QCOMPARE(asked.size(), 3);
    QCOMPARE(asked[0].mess, missingQuestion(path));
    QCOMPARE(asked[2].mess, missingQuestion(path));
    const QString error = asked[1].mess;
    QVERIFY2(error.startsWith(QStringLiteral("ReadBinaryFile : erreur ouverture\r\n(")),
             qPrintable(error));
    QVERIFY2(error.contains(path), qPrintable(error));
    QVERIFY(error.endsWith(QStringLiteral(")") + kRetry));
    // Both kinds of question must use the same dialog settings, so the loop covers the
    // missing-file question and the open error alike.
    for (const DialRequest &r : asked) {
        QCOMPARE(r.mtype, QStringLiteral("YN"));
        QCOMPARE(r.deftype, QStringLiteral("Y"));
        QCOMPARE(r.icon, QStringLiteral("E"));
        QCOMPARE(r.wait, 0);
        QCOMPARE(r.posit, QStringLiteral("CC"));
    }
}

void TestClsFilesIO::retryWithoutDispErr()
{
    Sandbox box;
    MacFiles files;
    files.DispErr = false;
    // The missing-file question is governed by MessErr alone; after "Oui"
    // the failed open gives up without the error question.
    DialGateway::addRule(QStringLiteral("Fichier "), QStringLiteral("Y"), -1);
    // The result is an empty string after exactly one question. Going back to the existence check
    // after the failed open would ask the same question again and raise the count.
    QCOMPARE(files.ReadASCIIFile(box.file(QStringLiteral("none")), true), QString());
    QCOMPARE(DialGateway::history().size(), 1);
}

void TestClsFilesIO::retrySucceedsOnceFileAppears()
{
    Sandbox box;
    PresenterGuard guard;
    MacFiles files;
    const QString path = box.file(QStringLiteral("late.txt"));
    // The user puts the file in place, then answers "Oui".
    DialGateway::setPresenter([&](const DialRequest &) {
        writeBytes(path, "arrived");
        return QStringLiteral("Y");
    });
    QCOMPARE(files.ReadASCIIFile(path, true), QStringLiteral("arrived"));
    QCOMPARE(DialGateway::history().size(), 1);
}

void TestClsFilesIO::missingQuestionShowsTrimmedPath()
{
    Sandbox box;
    MacFiles files;
    const QString path = box.file(QStringLiteral("f.txt"));
    QVERIFY(writeBytes(path, "x"));
    // The file looked for keeps its blanks: it is missing.
    int rc = 0;
    // The lookup uses the path as given, with its leading tab and trailing blank, while the
    // message shows it trimmed. The question therefore names f.txt, which does exist, although the
    // file searched for does not.
    QCOMPARE(files.ReadASCIIFile(QStringLiteral("\t") + path + QStringLiteral(" "), rc, true),
             QString());
    QCOMPARE(rc, 1);
    QCOMPARE(DialGateway::history().size(), 1);
    QCOMPARE(DialGateway::history()[0].mess, missingQuestion(path));
}

void TestClsFilesIO::writeErrors_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("start");

    // The ASCII rows expect the name of the binary function in the message, while the text
    // functions report under their own names. Writes report "création" and appends report
    // "ouverture".
    QTest::newRow("WriteBinaryFile") << "WriteBinaryFile" << "WriteBinaryFile : erreur création\r\n(";
    QTest::newRow("WriteASCIIFile") << "WriteASCIIFile" << "WriteBinaryFile : erreur création\r\n(";
    QTest::newRow("WriteTextFile") << "WriteTextFile" << "WriteTextFile : erreur création\r\n(";
    QTest::newRow("AppendBinaryFile") << "AppendBinaryFile"
                                      << "AppendBinaryFile : erreur ouverture\r\n(";
    QTest::newRow("AppendASCIIFile") << "AppendASCIIFile"
                                     << "AppendBinaryFile : erreur ouverture\r\n(";
    QTest::newRow("AppendTextFile") << "AppendTextFile" << "AppendTextFile : erreur ouverture\r\n(";
}

void TestClsFilesIO::writeErrors()
{
    QFETCH(QString, op);
    QFETCH(QString, start);
    Sandbox box;
    MacFiles files;
    // The parent folders do not exist, so neither creating nor opening the file can succeed,
    // whichever operation the row selects.
    const QString path = box.file(QStringLiteral("no/such/folder/f.txt"));
    // Maps the row's name to a call so that both halves of the test run the same operation. The
    // last return serves AppendTextFile, and would also catch a misspelt name in the data.
    const auto run = [&] {
        if (op == QLatin1String("WriteBinaryFile"))
            return files.WriteBinaryFile(path, TBytes("x"));
        if (op == QLatin1String("WriteASCIIFile"))
            return files.WriteASCIIFile(path, QStringLiteral("x"));
        if (op == QLatin1String("WriteTextFile"))
            return files.WriteTextFile(path, QStringLiteral("x"));
        if (op == QLatin1String("AppendBinaryFile"))
            return files.AppendBinaryFile(path, TBytes("x"));
        if (op == QLatin1String("AppendASCIIFile"))
            return files.AppendASCIIFile(path, QStringLiteral("x"));
        return files.AppendTextFile(path, QStringLiteral("x"));
    };

    // "Oui" once, then "Non": two questions, each naming the file.
    DialGateway::addRule(QString(), QStringLiteral("Y"), 1);
    DialGateway::addRule(QString(), QStringLiteral("N"), 1);
    QCOMPARE(run(), 1);
    const auto asked = DialGateway::history();
    QCOMPARE(asked.size(), 2);
    for (const DialRequest &r : asked) {
        QVERIFY2(r.mess.startsWith(start), qPrintable(r.mess));
        QVERIFY2(r.mess.contains(path), qPrintable(r.mess));
        QVERIFY(r.mess.endsWith(QStringLiteral(")") + kRetry));
    }

    DialGateway::clearHistory();
    // With DispErr off the same failure must still return 1 but ask nothing. The history is
    // cleared first so that the two earlier questions do not count here.
    files.DispErr = false;
    QCOMPARE(run(), 1);
    QVERIFY(DialGateway::history().isEmpty());
    // A failed write must not create the missing folders as a side effect; checking the topmost
    // one, "no", is enough.
    QVERIFY(!QFileInfo::exists(box.file(QStringLiteral("no"))));
}

void TestClsFilesIO::readText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("8-bit e acute") << QByteArray("\xE9") << QStringLiteral("é");
    // Byte 0x80 becomes the euro sign, as in Windows-1252; in Latin-1 it would be a control
    // character.
    QTest::newRow("8-bit euro") << QByteArray("\x80 5") << QStringLiteral("€ 5");
    QTest::newRow("utf-8") << QByteArray("caf\xC3\xA9") << QStringLiteral("café");
    // C0 AF has the shape of a two-byte UTF-8 sequence but is an overlong form, which UTF-8
    // forbids. The file is therefore read as 8-bit text, one character per byte: C0 gives À and AF
    // gives ¯.
    QTest::newRow("overlong is not utf-8") << QByteArray("\xC0\xAF") << QStringLiteral("À¯");
    // The literal is split before the A because a hex escape takes every hex digit that follows,
    // and A is one. The mark itself must not appear in the text returned.
    QTest::newRow("utf-8 mark") << QByteArray("\xEF\xBB\xBF" "A\xC3\xA9") << QStringLiteral("Aé");
    // The length is passed because the data holds a zero byte, where a plain C string would end.
    // After the mark FF FE, the pairs 41 00 and AC 20 are read low byte first as U+0041 and
    // U+20AC.
    QTest::newRow("utf-16 le") << QByteArray("\xFF\xFE" "A\x00\xAC\x20", 6) << QStringLiteral("A€");
    QTest::newRow("utf-16 be") << QByteArray("\xFE\xFF\x00" "A\x20\xAC", 6) << QStringLiteral("A€");
}

void TestClsFilesIO::readText()
{
    QFETCH(QByteArray, bytes);
    Sandbox box;
    MacFiles files;
    const QString path = box.file(QStringLiteral("t.txt"));
    QVERIFY(writeBytes(path, bytes));
    QTEST(files.ReadTextFile(path, true), "expected");
    QVERIFY(DialGateway::history().isEmpty());
}

void TestClsFilesIO::readAsciiOneCharPerByte()
{
    Sandbox box;
    MacFiles files;
    const QString path = box.file(QStringLiteral("a.txt"));
    QVERIFY(writeBytes(path, "\xE9"));
    QCOMPARE(files.ReadASCIIFile(path, true), QStringLiteral("é"));
    // The same two bytes that ReadTextFile would take for one é must come back here as two
    // characters, U+00C3 and U+00A9. The line end is returned unchanged as well.
    QVERIFY(writeBytes(path, "\xC3\xA9\r\n"));
    int rc = 7;
    QCOMPARE(files.ReadASCIIFile(path, rc, true),
             QString(QChar(0xC3)) + QChar(0xA9) + QStringLiteral("\r\n"));
    QCOMPARE(rc, 0);
}

void TestClsFilesIO::writeForms()
{
    Sandbox box;
    MacFiles files;
    const QString path = box.file(QStringLiteral("w.txt"));
    // The ASCII form keeps the low byte of each character: the euro sign, U+20AC, is written as AC
    // and not as the 0x80 that the text form uses in 8-bit files. Reading that byte back one
    // character per byte would not give the euro sign again.
    QCOMPARE(files.WriteASCIIFile(path, QStringLiteral("a€é\r\n")), 0);
    QCOMPARE(readBytes(path), QByteArray("a\xAC\xE9\r\n"));
    QCOMPARE(files.WriteTextFile(path, QStringLiteral("é€")), 0);
    QCOMPARE(readBytes(path), QByteArray("\xC3\xA9\xE2\x82\xAC"));
    // The ASCII append does not look at what the file holds. It adds the single byte E9 after
    // UTF-8 content, leaving a file of mixed encodings.
    QCOMPARE(files.AppendASCIIFile(path, QStringLiteral("é")), 0);
    QCOMPARE(readBytes(path), QByteArray("\xC3\xA9\xE2\x82\xAC\xE9"));
}

void TestClsFilesIO::appendText_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // The text append follows the encoding found in the file. A missing or empty file gets UTF-8
    // without a mark, and a marked file keeps its encoding with no second mark: after FF FE, é€ is
    // added as E9 00 AC 20.
    QTest::newRow("missing") << false << QByteArray() << QByteArray("\xC3\xA9\xE2\x82\xAC");
    QTest::newRow("empty") << true << QByteArray() << QByteArray("\xC3\xA9\xE2\x82\xAC");
    QTest::newRow("utf-16 le") << true << QByteArray("\xFF\xFE" "A\x00", 4)
                               << QByteArray("\xFF\xFE" "A\x00\xE9\x00\xAC\x20", 8);
    QTest::newRow("utf-16 be") << true << QByteArray("\xFE\xFF\x00" "A", 4)
                               << QByteArray("\xFE\xFF\x00" "A\x00\xE9\x20\xAC", 8);
    QTest::newRow("utf-8 mark") << true << QByteArray("\xEF\xBB\xBF" "A")
                                << QByteArray("\xEF\xBB\xBF" "A\xC3\xA9\xE2\x82\xAC");
    // A lone E9 at the end is not valid UTF-8, so the file counts as 8-bit and é€ is added as E9
    // 80. Adding UTF-8 bytes here would make the new part unreadable in the old encoding.
    QTest::newRow("8-bit") << true << QByteArray("A\xE9") << QByteArray("A\xE9\xE9\x80");
}

void TestClsFilesIO::appendText()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    Sandbox box;
    MacFiles files;
    const QString path = box.file(QStringLiteral("app.txt"));
    if (exists)
        QVERIFY(writeBytes(path, before));
    QCOMPARE(files.AppendTextFile(path, QStringLiteral("é€")), 0);
    QTEST(readBytes(path), "after");
}

void TestClsFilesIO::binaryEmptyAndAppend()
{
    Sandbox box;
    MacFiles files;
    const QString path = box.file(QStringLiteral("b.bin"));
    QVERIFY(writeBytes(path, "old"));
    // Writing no bytes must leave an existing file of size 0: the old content goes, but the file
    // is not removed.
    QCOMPARE(files.WriteBinaryFile(path, TBytes()), 0);
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(QFileInfo(path).size(), 0);

    const QString fresh = box.file(QStringLiteral("fresh.bin"));
    // The first append creates the file. The explicit length keeps the leading zero byte, which
    // shows that binary data is not cut at a zero.
    QCOMPARE(files.AppendBinaryFile(fresh, TBytes("\x00\x01", 2)), 0);
    QCOMPARE(files.AppendBinaryFile(fresh, TBytes("\xFF")), 0);
    QCOMPARE(readBytes(fresh), QByteArray("\x00\x01\xFF", 3));
    TBytes back;
    QCOMPARE(files.ReadBinaryFile(fresh, back, true), 0);
    QCOMPARE(back, QByteArray("\x00\x01\xFF", 3));
}

void TestClsFilesIO::cryptHook()
{
    Sandbox box;
    MacFiles files;
    const QString path = box.file(QStringLiteral("store.infos"));
    QVector<QPair<TBytes, int>> calls;
    // Records each call, then applies an XOR that undoes itself when run twice: '<' is 3C, 3C ^ 5A
    // = 66, and 66 ^ 5A = 3C. One function can therefore serve both directions, and the recorded
    // number tells them apart, 1 on write and 2 on read.
    const CryptProc flip = [&calls](const TBytes &text, int ed) {
        calls.append({text, ed});
        TBytes out = text;
        for (char &c : out)
            c = char(c ^ 0x5A);
        return out;
    };
    QCOMPARE(files.WriteASCIIFile(path, QStringLiteral("<a>é</a>"), flip), 0);
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].second, 1);
    // On a write the hook receives bytes already converted from characters, so é arrives as E9. On
    // a read it gets the raw file bytes, before they become characters. Swapping these steps would
    // change the stored files.
    QCOMPARE(calls[0].first, QByteArray("<a>\xE9</a>"));
    QVERIFY(readBytes(path) != QByteArray("<a>\xE9</a>"));

    QCOMPARE(files.ReadASCIIFile(path, true, flip), QStringLiteral("<a>é</a>"));
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls[1].second, 2);
    QCOMPARE(calls[1].first, readBytes(path));

    // A read that gives up never calls the hook.
    QCOMPARE(files.ReadASCIIFile(box.file(QStringLiteral("none")), false, flip), QString());
    QCOMPARE(calls.size(), 2);
}

void TestClsFilesIO::folderAndNameVariants()
{
    Sandbox box;
    MacFiles files;
    QVERIFY(QDir().mkpath(box.file(QStringLiteral("sub"))));
    // The folder is given with "|" as separator and must reach the same place as "/sub", which the
    // checks through box.file confirm.
    const QString portable = box.path() + QStringLiteral("|sub");
    QCOMPARE(files.WriteASCIIFile(portable, QStringLiteral("a"), QStringLiteral("txt"),
                                  QStringLiteral("hi")),
             0);
    QCOMPARE(readBytes(box.file(QStringLiteral("sub/a.txt"))), QByteArray("hi"));
    // An empty extension must give the name "noext" with no trailing dot. The three calls on this
    // file then build up b, c and d, which the read below expects as "bcd".
    QCOMPARE(files.WriteBinaryFile(portable, QStringLiteral("noext"), QString(), TBytes("b")), 0);
    QCOMPARE(readBytes(box.file(QStringLiteral("sub/noext"))), QByteArray("b"));
    QCOMPARE(files.AppendBinaryFile(portable, QStringLiteral("noext"), QString(), TBytes("c")), 0);
    QCOMPARE(files.AppendTextFile(portable, QStringLiteral("noext"), QString(), QStringLiteral("d")), 0);
    TBytes bytes;
    QCOMPARE(files.ReadBinaryFile(portable, QStringLiteral("noext"), QString(), bytes, true), 0);
    QCOMPARE(bytes, QByteArray("bcd"));
    QCOMPARE(files.ReadASCIIFile(portable, QStringLiteral("a"), QStringLiteral("txt"), true),
             QStringLiteral("hi"));
    QCOMPARE(files.WriteTextFile(portable, QStringLiteral("t"), QStringLiteral("txt"),
                                 QStringLiteral("é")),
             0);
    QCOMPARE(files.ReadTextFile(portable, QStringLiteral("t"), QStringLiteral("txt"), true),
             QStringLiteral("é"));
}

void TestClsFilesIO::linesFromFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");

    // A doubled CR LF keeps the blank line between a and b, but a doubled LF in the next row
    // counts as one break. Line ends at the start or end of the file add no empty line, so a file
    // made only of line ends gives an empty list.
    QTest::newRow("blank line kept") << QByteArray("a\r\n\r\nb\r\n") << QStringList{"a", "", "b"};
    QTest::newRow("double LF collapses") << QByteArray("a\n\nb") << QStringList{"a", "b"};
    QTest::newRow("leading line end") << QByteArray("\r\nx") << QStringList{"x"};
    QTest::newRow("empty file") << QByteArray() << QStringList{};
    QTest::newRow("line ends only") << QByteArray("\r\n\r\n") << QStringList{};
    QTest::newRow("bare CR") << QByteArray("a\rb") << QStringList{"a", "b"};
    // Lines are read one character per byte, so the UTF-8 bytes of é come out as the two
    // characters Ã and ©.
    QTest::newRow("byte per character") << QByteArray("\xC3\xA9") << QStringList{"Ã©"};
}

void TestClsFilesIO::linesFromFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    Sandbox box;
    MacFiles files;
    const QString path = box.file(QStringLiteral("lines.txt"));
    QVERIFY(writeBytes(path, bytes));
    // Both containers start with an old entry, because the functions must replace the content and
    // not add to it. The array and list forms have to agree on every row.
    ArString arr{QStringLiteral("stale")};
    files.TextFileToArray(path, arr);
    QCOMPARE(QStringList(arr.begin(), arr.end()), lines);
    QStringList list{QStringLiteral("stale")};
    files.TextFileToList(path, list);
    QCOMPARE(list, lines);
}

void TestClsFilesIO::linesToFile()
{
    Sandbox box;
    MacFiles files;
    const QString path = box.file(QStringLiteral("out.txt"));
    // An empty array still creates the file, with no bytes in it and no lone line end.
    files.ArrayToTextFile(path, ArString{});
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(readBytes(path), QByteArray());
    // Each line is followed by CR LF, the last one included, so an empty last string shows up as
    // one more CR LF in the next check.
    files.ArrayToTextFile(path, ArString{QStringLiteral("x"), QStringLiteral("y")});
    QCOMPARE(readBytes(path), QByteArray("x\r\ny\r\n"));
    files.ListToTextFile(path, QStringList{QStringLiteral("é"), QString()});
    QCOMPARE(readBytes(path), QByteArray("\xE9\r\n\r\n"));

    // A missing file read as lines asks once and gives no line.
    ArString arr{QStringLiteral("stale")};
    files.TextFileToArray(box.file(QStringLiteral("none")), arr);
    QVERIFY(arr.isEmpty());
    QCOMPARE(DialGateway::history().size(), 1);
}

void TestClsFilesIO::writeReplacesLinkAndPermissions()
{
    Sandbox box;
    MacFiles files;
    // The mask is fixed because the expected permissions depend on it: a file created with 0666
    // under mask 022 ends up as 0666 & ~022 = 0644. It belongs to the whole process, so the old
    // value is kept for restoring.
    const mode_t oldMask = ::umask(022);
    const QString target = box.file(QStringLiteral("elsewhere/target"));
    QVERIFY(writeBytes(target, "target"));
    const QString path = box.file(QStringLiteral("link"));
    QVERIFY(QFile::link(target, path));
    // The write must replace the link itself with a regular file and not follow it, so the file it
    // pointed to keeps its content.
    QCOMPARE(files.WriteASCIIFile(path, QStringLiteral("new")), 0);
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(readBytes(path), QByteArray("new"));
    QCOMPARE(readBytes(target), QByteArray("target"));

    // The new file has the default permissions, not the old file's.
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0700) == 0);
    QCOMPARE(files.WriteBinaryFile(target, TBytes("t2")), 0);
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(target).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 07777), 0644);
    ::umask(oldMask);
    QVERIFY(leftovers(box.path()).isEmpty());
    QVERIFY(leftovers(box.file(QStringLiteral("elsewhere"))).isEmpty());
}

void TestClsFilesIO::failedWriteKeepsOldFile()
{
    Sandbox box;
    MacFiles files;
    const QString path = box.file(QStringLiteral("keep.txt"));
    // The sizes are chosen around the limit set below: 3000 old bytes fit under 4096, while the
    // 10000 new bytes pass it. The write therefore starts normally and fails partway.
    const QByteArray old(3000, 'o');
    QVERIFY(writeBytes(path, old));

    // The file size limit makes the write fail midway, whoever runs the test.
    struct rlimit saved;
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    // Going over RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, the write returns an error that the code under test can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    DialGateway::addRule(QStringLiteral("WriteBinaryFile : erreur "), QStringLiteral("N"), 1);
    // The result is kept and checked only after the limit and the handler are restored. A failing
    // check returns at once, and would otherwise leave the 4096-byte limit in force for the tests
    // that follow.
    const int rc = files.WriteBinaryFile(path, TBytes(10000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(rc, 1);
    QCOMPARE(readBytes(path), old);
    QVERIFY(leftovers(box.path()).isEmpty());
    const auto asked = DialGateway::history();
    QCOMPARE(asked.size(), 1);
    // The message must say "écriture" and not "création": the new file could be opened, and the
    // failure came while its bytes were being written.
    QVERIFY2(asked[0].mess.startsWith(QStringLiteral("WriteBinaryFile : erreur écriture\r\n(")),
             qPrintable(asked[0].mess));
}

void TestClsFilesIO::killedWriterLeavesWholeFile()
{
    Sandbox box;
    const QString path = box.file(QStringLiteral("big.bin"));
    // Two contents that differ in both length and bytes, 3 MiB of a and 5 MiB of b, make a mixed
    // or shortened file easy to recognise. Their size also gives the reader time to look during a
    // write.
    const QByteArray a(3 << 20, 'a'), b(5 << 20, 'b');
    QVERIFY(writeBytes(path, a));

    for (int round = 0; round < 4; ++round) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            MacFiles files;
            files.DispErr = false;
            // The child never leaves this loop, so it cannot go on to run the rest of the test in
            // a second process. It starts with b because the file holds a at first, which makes
            // the first write a visible change.
            for (int i = 0;; ++i)
                files.WriteBinaryFile(path, i % 2 ? a : b);
        }
        ChildGuard guard{child};
        // Watch the file change a few times, checking it whole at every
        // look, then kill the writer wherever it is.
        int changes = 0;
        // Later rounds start from whichever content the previous kill left, so the comparison
        // begins with what is on disk now and not with a.
        QByteArray last = readBytes(path);
        // Each round waits for one more change than the last, from 2 to 5, and the pause before
        // the kill grows from 0 to 2100 microseconds. This spreads the kills over different
        // moments of a write.
        while (changes < 2 + round) {
            const QByteArray now = readBytes(path);
            QVERIFY2(now == a || now == b, "a reader saw a partial file");
            if (now != last)
                ++changes;
            last = now;
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the child is still running. Without this
            // check, a writer that had died would leave the loop waiting forever for a change.
            QVERIFY2(::waitpid(child, &status, WNOHANG) == 0, "the writer ended by itself");
        }
        ::usleep(useconds_t(round * 700));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The child has been reaped, so its number may be given to another process. Clearing it
        // stops the guard from killing that one.
        guard.pid = -1;
        const QByteArray after = readBytes(path);
        QVERIFY2(after == a || after == b, "the killed write left a partial file");
    }
}

void TestClsFilesIO::writeBesideNoTemporaryFile_data()
{
    QTest::addColumn<bool>("text");         // WriteTextFile, else WriteBinaryFile
    QTest::addColumn<bool>("folderOpen");   // the folder takes new files
    QTest::addColumn<int>("mode");          // of the existing file; -1: none
    QTest::addColumn<bool>("capped");       // a file size limit stops the write midway
    QTest::addColumn<int>("rc");
    QTest::addColumn<int>("modeAfter");     // -1: no file
    // Text writes must succeed in a folder that takes no new files, as long as the file itself can
    // be written, and must keep its mode. The binary row at the end expects a refusal in the same
    // folder, since that write needs a new file beside the target.
    QTest::newRow("text, closed folder: written in place") << true << false << 0640 << false << 0 << 0640;
    QTest::newRow("text, closed folder, runnable file") << true << false << 0750 << false << 0 << 0750;
    QTest::newRow("text, closed folder, read-only file") << true << false << 0440 << false << 1 << 0440;
    QTest::newRow("text, closed folder, no file") << true << false << -1 << false << 1 << -1;
    // Although this write goes into the file itself and is stopped partway, the row expects the
    // old content afterwards. Those 3000 bytes fit under the 4096 limit, so they can be written
    // back while it still applies.
    QTest::newRow("text, closed folder, full midway") << true << false << 0640 << true << 1 << 0640;
    QTest::newRow("text, open folder: rights kept") << true << true << 0750 << false << 0 << 0750;
    QTest::newRow("binary, closed folder: new file refused") << false << false << 0640 << false << 1 << 0640;
}

// The text's own write empties the file and writes it again, which works
// where the folder takes no new file and keeps the file's rights.
void TestClsFilesIO::writeBesideNoTemporaryFile()
{
    // Permission bits do not hold back root, so the closed-folder and read-only rows would give
    // other results with full rights.
    RUN_UNPRIVILEGED();
    QFETCH(bool, text);
    QFETCH(bool, folderOpen);
    QFETCH(int, mode);
    QFETCH(bool, capped);
    QFETCH(int, rc);
    QFETCH(int, modeAfter);
    Sandbox box;
    MacFiles files;
    const QString dir = box.file(QStringLiteral("dossier"));
    const QString path = dir + QStringLiteral("/notes.txt");
    const QByteArray old(3000, 'o');
    QVERIFY(QDir().mkpath(dir));
    if (mode >= 0) {
        QVERIFY(writeBytes(path, old));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
    }
    // Mode 0555 still lets the folder be listed and its files be opened, but no entry can be
    // added, renamed or removed. It is set after the old file has been written, and opened again
    // before the checks so that an early return does not leave it closed.
    if (!folderOpen)
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0555) == 0);

    DialGateway::addRule(QString(), QStringLiteral("N"), -1);
    // The text is plain ASCII, so it has the same bytes in UTF-8 and Latin-1, and one comparison
    // at the end serves both kinds of write.
    const QString fresh(10000, QLatin1Char('n'));
    struct rlimit saved;
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (capped) {
        struct rlimit small = saved;
        small.rlim_cur = 4096;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    }
    const int got = text ? files.WriteTextFile(path, fresh)
                         : files.WriteBinaryFile(path, fresh.toLatin1());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    ::chmod(QFile::encodeName(dir).constData(), 0755);

    QCOMPARE(got, rc);
    // The return code doubles as the expected number of questions: none on success, and one on
    // failure, since the answer is "N".
    QCOMPARE(DialGateway::history().size(), rc);
    // Counting all files, hidden ones included, shows that only the target is there and no
    // temporary file stayed behind. Where there was no file to begin with, the failed write must
    // not have created one.
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), modeAfter >= 0 ? 1 : 0);
    if (modeAfter < 0)
        return;
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 07777), modeAfter);
    // Reading back needs the owner's read bit. A successful row must hold the new text in full and
    // a failed one the old text in full.
    if (mode & 0400)
        QCOMPARE(readBytes(path), rc == 0 ? fresh.toLatin1() : old);
}

// Supplies a main that runs the tests without a GUI application, so no display is needed. The moc
// output is included below it because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(TestClsFilesIO)
#include "TestClsFilesIO.moc"
