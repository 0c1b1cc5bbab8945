// The installer's entry: the application object, the hooks through which
// the services reach the user, the welcome page, and the event loop.

#include "dialogs/FUHooks.h"
#include "forms/Forms.h"
#include "forms/PaintClock.h"
#include "forms/Preload.h"
#include "shell/Setup.h"
#include "shell/utlRunLock.h"
#include "system/sysGlobals.h"
#include "system/sysPlatform.h"

#include <QApplication>
#include <QFileInfo>

int main(int argc, char *argv[])
{
    Preload::Begin();
    SysPlatform::RaiseOpenFileLimit();
    SysPlatform::SettleTimeZone();
    // Before the display is reached: a run started with this one then
    // knows at once that this one stops at the lock if it holds it. The
    // start-up checks tell what goes wrong.
    QString later;
    if (SetupRoot().isEmpty() || QFileInfo(SetupRoot()).isDir())
        RunLock::Mark(later);
    QApplication app(argc, argv);
    PaintClock::InstallIfAsked();
    Application().Initialize();
    InstallUiHooks();
    Preload::Start({QString::fromLatin1(PagePicture)});
    Application().CreateForm<TForm1>();
    const int status = Application().Run();
    Preload::Finish();
    return status;
}
