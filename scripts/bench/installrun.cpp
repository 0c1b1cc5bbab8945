// Runs the component page of the installer on the parts of BUNDLE
// (BUNDLE/Contents/InstData/*.txt) into the SETUP_ROOT sandbox, every box
// that unpacks a part ticked, and prints how long the run took in
// milliseconds. The first page and the directory page are left out: they
// only set the globals set here. With --no-progress the same run is called
// on its own, with nobody watching its progress: the yardstick of what the
// page's progress display costs.
//
//   bench_installrun BUNDLE [--no-progress]     (SETUP_ROOT and HOME must be set)

#include "dialogs/FUHooks.h"
#include "files/clsFiles.h"
#include "forms/Forms.h"
#include "install/FAInstall.h"
#include "install/utlRun.h"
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
    const bool bare = argc == 3 && QByteArray(argv[2]) == "--no-progress";
    if ((argc != 2 && !bare) || SetupRoot().isEmpty() || qEnvironmentVariableIsEmpty("HOME")) {
        std::fprintf(stderr, "usage: SETUP_ROOT=DIR HOME=DIR bench_installrun BUNDLE [--no-progress]\n");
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

    TFAInstall *page = nullptr;
    if (!bare) {
        page = NewForm<TFAInstall>();
        page->Show();
        page->cbInstProg->SetChecked(true);
        page->cbInstRacc->SetChecked(true);
        page->cbInstHelp->SetChecked(true);
        page->cbInstDoss->SetChecked(true);
        QApplication::processEvents();
    }

    const QString done = QStringLiteral("Installation terminée.");
    bool whole = true;
    QElapsedTimer clock;
    clock.start();
    if (page) {
        page->btnInstallClick(nullptr);
        // The run has ended when "Quitter" is offered, whatever its result.
        while (page->btnAnnul->text() != QLatin1String("Quitter"))
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    } else {
        whole = RunInstallation(GlobalInstallPlan(true, true, true, true)).Succeeded();
    }
    const qint64 ms = clock.elapsed();

    const bool installed = QFileInfo(ProgPath).isDir() && (page ? page->lbInst->Text() == done : whole);
    if (page)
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
