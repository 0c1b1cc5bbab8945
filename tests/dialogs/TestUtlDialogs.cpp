/*
 * Checks how ShowDial finds an answer when no person is there to click. A question goes first to
 * the rules added to DialGateway, which match on the start of the message, then to a presenter if
 * one is set, and failing both it gets a giving-up answer. The gateway holds rules, presenter and
 * history for the whole process, so each test opens a Sandbox first and clears a presenter that it
 * has set.
 */
#include "dialogs/utlDialogs.h"
#include "support/Sandbox.h"

#include <QtTest>

class TestUtlDialogs : public QObject {
    Q_OBJECT
private slots:
    void rulesAnswerByMessageStart();
    void giveUpWithoutPresenter_data();
    void giveUpWithoutPresenter();
    void presenterSeesTheCall();
    void historyOnlyWhileTesting_data();
    void historyOnlyWhileTesting();
};

void TestUtlDialogs::rulesAnswerByMessageStart()
{
    Sandbox sb;
    // Arguments are the message start, the answer and the number of uses; -1 sets no limit. The
    // empty start on the next line matches every message, and the earlier rule is tried first.
    DialGateway::addRule(QStringLiteral("Lecture"), QStringLiteral("Y"), 2);
    DialGateway::addRule(QString(), QStringLiteral("O"), -1);
    QCOMPARE(ShowDial("Lecture impossible", "YN", "Y", "E", 0, "CC"), QStringLiteral("Y"));
    QCOMPARE(ShowDial("Autre", "YN", "Y", "E", 0, "CC"), QStringLiteral("O"));
    QCOMPARE(ShowDial("Lecture encore", "YN", "Y", "E", 0, "CC"), QStringLiteral("Y"));
    // The first rule is used up; the catch-all stays.
    QCOMPARE(ShowDial("Lecture enfin", "YN", "Y", "E", 0, "CC"), QStringLiteral("O"));
    // Every question answered by a rule is listed in the order asked, including the one that fell
    // through to the catch-all.
    const auto asked = DialGateway::history();
    QCOMPARE(asked.size(), 4);
    QCOMPARE(asked[0].mess, QStringLiteral("Lecture impossible"));
    QCOMPARE(asked[0].posit, QStringLiteral("CC"));
}

void TestUtlDialogs::giveUpWithoutPresenter_data()
{
    QTest::addColumn<QString>("mtype");
    QTest::addColumn<QString>("deftype");
    QTest::addColumn<QString>("answer");
    // The default, Y, is not what comes back: with nobody to ask, retrying could go on for ever,
    // so the refusing button is chosen. "C" and "A" win over "O" in the same way.
    QTest::newRow("retry question") << "YN" << "Y" << "N";
    QTest::newRow("cancel") << "OC" << "O" << "C";
    QTest::newRow("abandon") << "OA" << "O" << "A";
    QTest::newRow("single button") << "T" << "T" << "T";
    // Neither a refusing button nor a default is offered here, and the answer is a single space,
    // not an empty string.
    QTest::newRow("no default") << "O" << "" << " ";
}

void TestUtlDialogs::giveUpWithoutPresenter()
{
    QFETCH(QString, mtype);
    QFETCH(QString, deftype);
    QFETCH(QString, answer);
    Sandbox sb;
    QVERIFY(!DialGateway::hasPresenter());
    QCOMPARE(ShowDial("Message", mtype, deftype, "E", 0, "CC"), answer);
}

void TestUtlDialogs::presenterSeesTheCall()
{
    Sandbox sb;
    DialRequest seen;
    // The lambda writes to a local variable by reference, so the presenter is removed again before
    // that variable goes out of scope.
    DialGateway::setPresenter([&](const DialRequest &r) { seen = r; return QStringLiteral("R"); });
    QCOMPARE(ShowDial("Texte", "AR", "R", "W", 3, "LT"), QStringLiteral("R"));
    DialGateway::setPresenter({});
    QCOMPARE(seen.wait, 3);
    QCOMPARE(seen.mtype, QStringLiteral("AR"));
    QCOMPARE(seen.posit, QStringLiteral("LT"));
}

void TestUtlDialogs::historyOnlyWhileTesting_data()
{
    QTest::addColumn<bool>("recording");
    QTest::addColumn<int>("ruleTimes");   // 0: no rule
    QTest::addColumn<int>("kept");        // of 1,000 questions
    QTest::newRow("a long run, no rule") << false << 0 << 0;
    // The rule answers and records the first three questions; the other 997 go to the presenter
    // and leave no entry, so a long run does not grow the list.
    QTest::newRow("a rule for three, then none") << false << 3 << 3;
    QTest::newRow("a standing rule") << false << -1 << 1000;
    QTest::newRow("recording on") << true << 0 << 1000;
}

void TestUtlDialogs::historyOnlyWhileTesting()
{
    QFETCH(bool, recording);
    QFETCH(int, ruleTimes);
    QFETCH(int, kept);
    Sandbox sb;
    // With recording on, the presenter's answers are kept too: that row has no rule and still
    // expects 1000 entries.
    DialGateway::setRecording(recording);
    if (ruleTimes != 0)
        DialGateway::addRule(QString(), QStringLiteral("N"), ruleTimes);
    // The installer's own dialogs answer what no rule does.
    DialGateway::setPresenter([](const DialRequest &) { return QStringLiteral("N"); });
    for (int i = 0; i < 1000; ++i)
        ShowDial(QStringLiteral("Réessayer ?"), "YN", "Y", "E", 0, "CC");
    DialGateway::setPresenter({});
    QCOMPARE(DialGateway::history().size(), kept);
}

// No widget is created here, so an application object without a GUI is enough and the test runs
// without a display.
QTEST_GUILESS_MAIN(TestUtlDialogs)
#include "TestUtlDialogs.moc"
