// The component page while its run works: the run is on a thread of its
// own, so the window's thread goes on turning and shows the progress; input
// made meanwhile is dealt with then and never carried out afterwards;
// "Annuler" and the close box cancel the run while it stages, after the
// abandon question, and never once it has started to exchange the bundles.
// The run paces itself (SETUP_TEST_PACE_MS) so that each moment lasts long
// enough to be met.

#include "dialogs/utlDialogs.h"
#include "install/FAInstall.h"
#include "install/FARunView.h"

#include "support/InstallWorld.h"
#include "support/Pages.h"

#include <QtTest>

namespace {

const QString Abandon = QStringLiteral("Confirmez-vous l'abandon de l'installation ?");

QStringList applications()
{
    return QDir(QFileInfo(ProgPath).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class TestFARunPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qputenv("SETUP_TEST_PACE_MS", "40"); }
    void init() { Application().Reset(); }
    void cleanup()
    {
        cancelPolls();
        DialGateway::clearRules();
        DialGateway::clearHistory();
        Application().Reset();
    }

    void windowAnswersWhileTheRunWorks();
    void cancelWhileStaging_data();
    void cancelWhileStaging();
};

void TestFARunPage::windowAnswersWhileTheRunWorks()
{
    InstallWorld w;
    w.packVersion(1);
    DialGateway::addRule(Abandon, "N", -1);
    auto *page = NewForm<TFAInstall>();
    page->Show();
    int ticks = 0, shares = 0, lastShare = -1;
    bool annulOnlyWhileCancellable = true;
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, [&] {
        ++ticks;
        if (page->runView->pbProgress->isVisible() && page->runView->pbProgress->Percent() != lastShare) {
            lastShare = page->runView->pbProgress->Percent();
            ++shares;
        }
        if (page->btnAnnul->Text() == "Annuler" && page->btnAnnul->isEnabled() && !page->runView->Cancellable())
            annulOnlyWhileCancellable = false;
    });
    watch.start();
    click(page->btnInstall);
    QTRY_VERIFY(page->runView->Running());
    // Input during the run: dealt with now, as the page is then.
    QTest::keyClick(page, Qt::Key_Escape);
    QTest::keyClick(page, Qt::Key_Return);
    page->close();
    QTRY_COMPARE_WITH_TIMEOUT(page->lbInst->Text(), QString("Installation terminée."), 30000);
    QVERIFY2(ticks > 20, qPrintable(QString::number(ticks)));
    QVERIFY2(shares >= 3, qPrintable(QString::number(shares)));
    QVERIFY(annulOnlyWhileCancellable);
    QVERIFY(!page->runView->lbProgress->isVisible() && !page->runView->pbProgress->isVisible());
    // Nothing of it comes afterwards: the page stays, done.
    QTest::qWait(100);
    QVERIFY(page->isVisible());
    QCOMPARE(page->btnAnnul->Text(), QString("Quitter"));
    QVERIFY(QFileInfo::exists(ProgPath + "/Contents/MacOS/Tarvello"));
    for (const DialRequest &r : DialGateway::history())
        QCOMPARE(r.mess, Abandon);
    QVERIFY(DialGateway::history().size() <= 2);   // Escape and the close box, while it could be cancelled
    page->Free();
}

void TestFARunPage::cancelWhileStaging_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("answer");
    QTest::newRow("Annuler, Oui") << "annul" << "Y";
    QTest::newRow("close box, Oui") << "close" << "Y";
    QTest::newRow("Annuler, Non") << "annul" << "N";
}

void TestFARunPage::cancelWhileStaging()
{
    QFETCH(QString, how);
    QFETCH(QString, answer);
    InstallWorld w;
    w.packVersion(1);
    DialGateway::addRule(Abandon, answer);
    auto *page = NewForm<TFAInstall>();
    page->Show();
    click(page->btnInstall);
    QTRY_VERIFY_WITH_TIMEOUT(page->btnAnnul->isEnabled(), 30000);
    if (how == "annul")
        click(page->btnAnnul);
    else
        page->close();
    QCOMPARE(DialGateway::history().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(page->btnAnnul->Text(), QString("Quitter"), 30000);
    QVERIFY(page->isVisible());
    if (answer == "Y") {
        QCOMPARE(page->lbInst->Text(), QString("Installation annulée : rien n'a été modifié."));
        QCOMPARE(applications(), QStringList());
        QVERIFY(!QFileInfo::exists(ProjectsIniPath()));
    } else {
        QCOMPARE(page->lbInst->Text(), QString("Installation terminée."));
        QVERIFY(QFileInfo::exists(ProgPath + "/Contents/MacOS/Tarvello"));
    }
    page->Free();
}

QTEST_MAIN(TestFARunPage)
#include "TestFARunPage.moc"
