#include "dialogs/FUHooks.h"

#include "dialogs/FUDial.h"
#include "dialogs/FUInput.h"
#include "files/clsFiles.h"
#include "forms/FileDialogs.h"
#include "forms/Forms.h"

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

namespace {

// Widgets live on the user-interface thread: a question asked by a run's
// thread is shown there, and the run waits for the answer.
QString dialOnUiThread(const DialRequest &request)
{
    QString answer;
    RunOnUiThread([&] { answer = ShowDialBox(request); });
    return answer;
}

QString inputOnUiThread(InputRequest &request)
{
    QString answer;
    RunOnUiThread([&] { answer = ShowInputBox(request); });
    return answer;
}

QStringList fileDialog(const FileDialogRequest &r)
{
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
}

} // namespace

void InstallUiHooks()
{
    LoadUiResources();
    DialGateway::setPresenter(&dialOnUiThread);
    InputGateway::setPresenter(&inputOnUiThread);
    FileDialogGateway::setPresenter([](const FileDialogRequest &r) {
        QStringList chosen;
        RunOnUiThread([&] { chosen = fileDialog(r); });
        return chosen;
    });
}
