#include "dialogs/FUHooks.h"

#include "dialogs/FUDial.h"
#include "dialogs/FUInput.h"
#include "files/clsFiles.h"
#include "forms/FileDialogs.h"

#include <QtGlobal>

static void registerResources()
{
    // The resources sit in a static library: nothing else pulls them in.
    Q_INIT_RESOURCE(setup);
}

void LoadUiResources()
{
    static const bool done = (registerResources(), true);
    Q_UNUSED(done);
}

void InstallUiHooks()
{
    LoadUiResources();
    DialGateway::setPresenter(&ShowDialBox);
    InputGateway::setPresenter(&ShowInputBox);
    FileDialogGateway::setPresenter([](const FileDialogRequest &r) -> QStringList {
        switch (r.kind) {
        case FileDialogRequest::Open: {
            const QString path = OpenFileDialog(r.fileName, r.initialDir, r.title, r.filter);
            return path.isEmpty() ? QStringList() : QStringList{path};
        }
        case FileDialogRequest::OpenMany:
            return OpenFilesDialog(r.initialDir, r.title, r.filter);
        case FileDialogRequest::Save: {
            const QString path = SaveFileDialog(r.fileName, r.initialDir, r.title, r.filter);
            return path.isEmpty() ? QStringList() : QStringList{path};
        }
        }
        return QStringList();
    });
}
