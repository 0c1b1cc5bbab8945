// The installer's entry: the application object, the hooks through which
// the services reach the user, the welcome page, and the event loop.

#include "dialogs/FUHooks.h"
#include "forms/Forms.h"
#include "forms/PaintClock.h"
#include "forms/Preload.h"
#include "shell/Setup.h"
#include "system/sysPlatform.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    SysPlatform::RaiseOpenFileLimit();
    SysPlatform::SettleTimeZone();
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
