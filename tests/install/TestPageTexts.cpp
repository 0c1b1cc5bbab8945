// Every text of every page shows whole, as a French user reads it: each
// label, button and box measured in its font against its control, and each
// control within the rectangle that holds it.

#include "dialogs/utlDialogs.h"
#include "install/FAInstall.h"
#include "install/FAPrepInst.h"
#include "install/FAUninstal.h"
#include "shell/Setup.h"

#include "support/InstallWorld.h"
#include "support/Pages.h"
#include "support/TextFit.h"

#include <QtTest>

#include <memory>

class TestPageTexts : public QObject {
    Q_OBJECT

private slots:
    void init() { Application().Reset(); }
    void cleanup()
    {
        DialGateway::clearRules();
        Application().Reset();
    }

    void textsShowWhole_data();
    void textsShowWhole();
};

void TestPageTexts::textsShowWhole_data()
{
    QTest::addColumn<QString>("page");
    for (const char *page : {"welcome", "directory", "component", "removal"})
        QTest::newRow(page) << page;
    // The end of a run that could do nothing, in the lines that say why.
    QTest::newRow("component, after a failed run") << "failed run";
}

void TestPageTexts::textsShowWhole()
{
    QFETCH(QString, page);
    InstallWorld w;
    TForm *form = nullptr;
    if (page == "welcome")
        form = new TForm1;   // its controls, without the start-up its create handler runs
    else if (page == "directory")
        form = NewForm<TFAPrepInst>();
    else if (page == "component" || page == "failed run")
        form = NewForm<TFAInstall>();
    else
        form = NewForm<TFAUninstal>();
    std::unique_ptr<TForm> owned(form);
    form->Show();
    if (page == "failed run") {
        // No part at all, and a desktop link that cannot be made.
        DialGateway::addRule(QString(), "N", -1);
        QVERIFY(QDir().mkpath(DesktopDir + "/TarvelloTime/dossier"));
        auto *p = static_cast<TFAInstall *>(form);
        p->cbInstHelp->SetChecked(true);
        click(p->btnInstall);
        QTRY_COMPARE_WITH_TIMEOUT(p->btnAnnul->Text(), QString("Quitter"), 30000);
        QVERIFY(p->lbInst->Text().count("\r\n") >= 2);
    }
    const QStringList clipped = TextFit::clippedTexts(form);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join("\n")));
}

QTEST_MAIN(TestPageTexts)
#include "TestPageTexts.moc"
