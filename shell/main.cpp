// The installer's entry: the application object, the hooks through which
// the services reach the user, the welcome page, and the event loop.

#include "dialogs/FUHooks.h"
#include "forms/Forms.h"
#include "forms/PaintClock.h"
#include "forms/Preload.h"
#include "shell/Setup.h"
#include "system/sysPlatform.h"
#include "system/sysProcesses.h"

#include <QApplication>

#include <memory>

int main(int argc, char *argv[])
{
    SysPlatform::RaiseOpenFileLimit();
    // The start-up checks read the process list, which takes a while: the
    // system lists the processes while the window system is reached and the
    // page is built. The checks still come first; nothing is shown before.
    auto listing = std::make_unique<ProgramsListing>();
    QApplication app(argc, argv);
    PaintClock::InstallIfAsked();
    Application().Initialize();
    InstallUiHooks();
    Preload::Start({QString::fromLatin1(PagePicture)});
    Application().CreateForm<TForm1>(std::move(listing));
    const int status = Application().Run();
    Preload::Finish();
    return status;
}
