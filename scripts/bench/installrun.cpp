// Runs the component page of the installer on the parts of BUNDLE
// (BUNDLE/Contents/InstData/*.txt) into the SETUP_ROOT sandbox, every box
// that unpacks a part ticked, and prints how long the run took in
// milliseconds. The first page and the directory page are left out: they
// only set the globals set here.
//
//   bench_installrun BUNDLE     (SETUP_ROOT and HOME must be set)

#include "dialogs/FUHooks.h"
#include "files/clsFiles.h"
#include "forms/Forms.h"
#include "install/FAInstall.h"
#include "journal/clsDebug.h"
#include "shell/utlSetup.h"
#include "system/sysGlobals.h"
#include "system/clsSystem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2 || SetupRoot().isEmpty() || qEnvironmentVariableIsEmpty("HOME")) {
        std::fprintf(stderr, "usage: SETUP_ROOT=DIR HOME=DIR bench_installrun BUNDLE\n");
        return 2;
    }
    Application().Initialize();
    InstallUiHooks();

    StartGlobals();
    ProjDir = SharedDir;
    DesktopDir = qEnvironmentVariable("HOME") + QStringLiteral("/Desktop");
    SetupDir = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath()
               + QStringLiteral("/Contents/MacOS/");
    SetupVersion = QStringLiteral("1.0.0");
    AppSys = new MacSys(AppFiles);
    AppJnl = new PlDebug(AppFiles, false, SharedDir + QStringLiteral("/Journaux"));

    auto *page = NewForm<TFAInstall>();
    page->Show();
    page->cbInstProg->SetChecked(true);
    page->cbInstRacc->SetChecked(true);
    page->cbInstHelp->SetChecked(true);
    page->cbInstDoss->SetChecked(true);
    QApplication::processEvents();

    const QString done = QStringLiteral("Installation terminée.");
    QElapsedTimer clock;
    clock.start();
    page->btnInstallClick(nullptr);
    // The run has ended when "Quitter" is offered, whatever its result.
    while (page->btnAnnul->text() != QLatin1String("Quitter"))
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const qint64 ms = clock.elapsed();

    const bool installed = QFileInfo(ProgPath).isDir() && page->lbInst->Text() == done;
    page->Free();
    delete AppSys;
    delete AppJnl;
    if (!installed) {
        std::fprintf(stderr, "bench_installrun: nothing was installed in %s\n",
                     qPrintable(ProgPath));
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(ms));
    return 0;
}
