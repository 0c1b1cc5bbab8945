// The journal: file naming, records byte for byte, modes, and chronometers.

#include "journal/clsDebug.h"

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

namespace {

// Drives the journal class with a clock the tests hold in their hands, and compares file names,
// record bytes and chronometer texts with literals. A replaced clock returns the `now` field,
// which starts each test at this instant, so time moves only when a test changes it. Journals are
// written below a sandbox folder and read back as raw bytes, while the chronometer tests keep the
// journal off and need no file.
const QDateTime Start(QDate(2025, 7, 3), QTime(8, 5, 9));

} // namespace

class TestClsDebug : public QObject {
    Q_OBJECT

private:
    // Handed by address to the journals built in the tests, so it has to outlive them; as a field
    // it does.
    MacFiles files;
    QDateTime now;

private slots:
    void init()
    {
        now = Start;
        // The lambda reads `now` at every call instead of copying it, so a later change to the
        // field is seen by a journal already built.
        SetJnlClock([this] { return now; });
    }
    // The clock lambda holds `this`, so it is taken out after each test, even a failed one, and
    // none is left pointing at a dead test object.
    void cleanup() { SetJnlClock(nullptr); }

    void fileNamedAfterTheInstantInANewFolder()
    {
        Sandbox box;
        const QString dir = box.file("shared/Journaux");
        PlDebug jnl(&files, true, dir);
        QVERIFY(QFileInfo(dir).isDir());
        // The name is year first with a 24-hour time, each part padded with zeros: 08:05:09 gives
        // 080509. The static function below gives the same name without folder or suffix.
        QCOMPARE(jnl.JnlFile(), dir + "/2025-07-03-080509.jnl");
        QCOMPARE(PlDebug::JnlFileName(QDateTime(QDate(2031, 12, 24), QTime(23, 59, 1))),
                 QStringLiteral("2031-12-24-235901"));
    }

    void offWritesNothing()
    {
        Sandbox box;
        const QString dir = box.file("Journaux");
        PlDebug jnl(&files, false, dir);
        // A record dropped because the journal is off counts as success, hence 0, and even the
        // folder is not made.
        QCOMPARE(jnl.AddToJnl("Lancement Setup_Tarvello", false, true), 0);
        QVERIFY(!QFileInfo::exists(dir));
        QVERIFY(jnl.JnlFile().isEmpty());
    }

    void records_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("skip");
        QTest::addColumn<bool>("date");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("stamped") << "Lancement Setup_Tarvello" << false << true
                                 << QByteArray("[03/07/2025 08:05:09] Lancement Setup_Tarvello\r\n");
        QTest::newRow("blank line first") << "Fermeture Setup_Tarvello" << true << true
                                          << QByteArray("\r\n[03/07/2025 08:05:09] Fermeture Setup_Tarvello\r\n");
        QTest::newRow("bare") << "x" << false << false << QByteArray("x\r\n");
        // One line end comes from the skipped line and the other closes the empty record.
        QTest::newRow("blank line, no stamp") << "" << true << false << QByteArray("\r\n\r\n");
        // Each accented letter must come out as one byte, E9, not the two of UTF-8. The literal is
        // cut after \xe9 because the "e" that follows is a hexadecimal digit and would be read as
        // part of the escape.
        QTest::newRow("latin-1") << QString::fromUtf8("Entrée été") << false << false
                                 << QByteArray("Entr\xe9" "e \xe9t\xe9\r\n");
    }
    void records()
    {
        QFETCH(QString, text);
        QFETCH(bool, skip);
        QFETCH(bool, date);
        QFETCH(QByteArray, bytes);
        Sandbox box;
        PlDebug jnl(&files, true, box.file("Journaux"));
        QCOMPARE(jnl.AddToJnl(text, skip, date), 0);
        QCOMPARE(readBytes(jnl.JnlFile()), bytes);
        // Appends, never rewrites.
        QCOMPARE(jnl.AddToJnl(text, skip, date), 0);
        // The clock has not moved between the two calls, so the stamps are equal too and the file
        // is simply doubled.
        QCOMPARE(readBytes(jnl.JnlFile()), bytes + bytes);
    }

    void modeAndNewFiles()
    {
        Sandbox box;
        const QString dir = box.file("Journaux");
        PlDebug jnl(&files, true, dir);
        // Kept aside because SetJnl, further down, makes JnlFile answer with another path.
        const QString first = jnl.JnlFile();
        jnl.AddToJnl("a", false, false);
        jnl.SetMode(false);
        // Refused while off and not held back for later: only "a" and "b" are in the file once the
        // mode is on again.
        QCOMPARE(jnl.AddToJnl("hidden", false, false), 0);
        jnl.SetMode(true);
        jnl.AddToJnl("b", false, false);
        QCOMPARE(readBytes(first), QByteArray("a\r\nb\r\n"));

        // A new file at a new instant; the old one stays as it was, and the
        // name does not follow the clock afterwards.
        now = now.addSecs(61);
        // 08:05:09 plus 61 seconds is 08:06:10, the time in the new name.
        jnl.SetJnl(dir);
        QCOMPARE(jnl.JnlFile(), dir + "/2025-07-03-080610.jnl");
        // The stamp is taken when the record is written, so one dated 4 July lands in the file
        // named for 3 July.
        now = now.addDays(1);
        jnl.AddToJnl("c", false, true);
        QCOMPARE(readBytes(jnl.JnlFile()), QByteArray("[04/07/2025 08:06:10] c\r\n"));
        QCOMPARE(readBytes(first), QByteArray("a\r\nb\r\n"));
    }

    void switchedOnWithoutFile()
    {
        Sandbox box;
        // With the sandbox as current folder, a file made under a relative name would land there
        // and show up in the listing below.
        QDir::setCurrent(box.path());
        PlDebug jnl(&files, false, QString());
        jnl.SetMode(true);
        // Switching on does not choose a file: the record is lost, and only the nonzero result
        // tells, without a dialog.
        QVERIFY(jnl.AddToJnl("lost", false, true) != 0);
        QVERIFY(DialGateway::history().isEmpty());
        QCOMPARE(QDir(box.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList({"home", "root"}));
    }

    void destroyJournalsItsMessage()
    {
        Sandbox box;
        auto *jnl = new PlDebug(&files, true, box.file("J"));
        // Read now, since Destroy deletes the journal and sets the caller's pointer to null.
        const QString path = jnl->JnlFile();
        PlDebug::Destroy(jnl, "Fermeture Setup_Tarvello");
        QVERIFY(jnl == nullptr);
        QCOMPARE(readBytes(path), QByteArray("[03/07/2025 08:05:09] Fermeture Setup_Tarvello\r\n"));

        jnl = new PlDebug(&files, true, box.file("K"));
        const QString quiet = jnl->JnlFile();
        PlDebug::Destroy(jnl, QString());
        // No message, no record; the file is missing because building a journal only names it, and
        // the first record creates it.
        QVERIFY(!QFileInfo::exists(quiet));
    }

    void failedAppendIsReported()
    {
        Sandbox box;
        // A file where the journal folder should be: the folder cannot be made.
        QVERIFY(writeBytes(box.file("Journaux"), "x"));
        PlDebug jnl(&files, true, box.file("Journaux"));
        // Answers the error dialog in place of a user, so it must be set before the append that
        // raises it.
        DialGateway::addRule("AppendBinaryFile : erreur ", "N");
        QVERIFY(jnl.AddToJnl("Lancement Setup_Tarvello", false, true) != 0);
        QCOMPARE(DialGateway::history().size(), 1);
        QCOMPARE(readBytes(box.file("Journaux")), QByteArray("x"));
    }

    void chronoTexts_data()
    {
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<QString>("text");
        QTest::newRow("seconds") << qint64(2500) << "2.500 s";
        QTest::newRow("nothing") << qint64(0) << "0.000 s";
        // 184250 ms is 3 minutes and 4.250 seconds; once there are minutes, the 250 ms are left
        // out.
        QTest::newRow("minutes drop the decimals") << qint64(3 * 60000 + 4250) << "3 mn 4 s";
        QTest::newRow("whole minute") << qint64(60000) << "1 mn";
        QTest::newRow("whole seconds are dropped") << qint64(3600000 + 5 * 60000 + 30000) << "1 h 5 mn";
        // An hour without minutes keeps the three decimals, so it is the minutes that remove them,
        // not the length.
        QTest::newRow("hour and milliseconds") << qint64(3600000 + 250) << "1 h 0.250 s";
        // One day is taken off first, leaving 3661001 ms: 1 hour, 1 minute, 1 second and a
        // millisecond that is not shown.
        QTest::newRow("days dropped") << qint64(86400000 + 3600000 + 60000 + 1001) << "1 h 1 mn 1 s";
    }
    void chronoTexts()
    {
        QFETCH(qint64, elapsed);
        QFETCH(QString, text);
        PlDebug jnl(&files, false, QString());
        QVERIFY(jnl.LaunchChrono(2));
        now = now.addMSecs(elapsed);
        QCOMPARE(jnl.GetChrono(2), text);
        int ms = -1;
        // Reading does not stop a chronometer, so the second form measures the same span again, in
        // milliseconds within one day.
        jnl.GetChrono(2, ms);
        QCOMPARE(ms, int(elapsed % 86400000));
    }

    void chronoTable()
    {
        PlDebug jnl(&files, false, QString());
        QVERIFY(!jnl.LaunchChrono(0));
        // Numbers start at 1, and launching 3 first stretches the table to cover 1 and 2 as well.
        QVERIFY(jnl.LaunchChrono(3));
        now = now.addMSecs(1500);
        int ms = -1;
        // Never launched but inside the table: measured from the zero
        // instant, whose time of day is midnight.
        jnl.GetChrono(1, ms);
        QCOMPARE(ms, QTime(8, 5, 10, 500).msecsSinceStartOfDay());
        jnl.GetChrono(3, ms);
        QCOMPARE(ms, 1500);
        // Beyond the table, and below 1.
        jnl.GetChrono(4, ms);
        // The variable still held 1500, so a number outside the table writes 0 to it rather than
        // leaving it alone.
        QCOMPARE(ms, 0);
        QCOMPARE(jnl.GetChrono(4), QString());
        QCOMPARE(jnl.GetChrono(0), QString());
        // Launching again restarts it.
        QVERIFY(jnl.LaunchChrono(3));
        now = now.addMSecs(20);
        // Counted from the second launch; from the first it would be 1.520 s.
        QCOMPARE(jnl.GetChrono(3), QStringLiteral("0.020 s"));
    }
};

QTEST_GUILESS_MAIN(TestClsDebug)
#include "TestClsDebug.moc"
