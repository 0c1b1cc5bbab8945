// File services: waiting for a file, the shell, and the file dialogs.

#include "files/clsFiles.h"
#include "files/clsFilesIntern.h"

#include <QMutex>
#include <QThread>

#include <cstdlib>
#include <sys/wait.h>

using namespace FilesIntern;

// ---- Waiting for a file ----------------------------------------------------------------

// Milliseconds since `start`, counted within one day as the waits always were.
static qint64 elapsedInDay(const QDateTime &start)
{
    constexpr qint64 day = 24LL * 3600 * 1000;
    const qint64 ms = start.msecsTo(FilesClock::now());
    // C++ keeps the sign of the dividend in %, so the day is added and the remainder taken again
    // to stay within 0 to 86399999. A clock set back by one second gives -1000, which becomes
    // 86399000 rather than a negative wait.
    return ((ms % day) + day) % day;
}

// A negative Attente never elapses, which makes WaitForFile wait without limit. As the elapsed
// time wraps each day, an Attente of 86400000 or more is never reached either.
bool GenFiles::DelayElapsed(int Attente, const QDateTime &Start)
{
    if (Attente < 0)
        return false;
    return elapsedInDay(Start) >= Attente;
}

// Reads the whole file again on each turn until it can be read and holds Comp, and gives the
// milliseconds waited, or -1 once Attente has passed. The read comes before the delay check, so an
// Attente of 0 still gets one try.
int GenFiles::WaitForFile(const QString &CheminFichier, const QString &Comp, int Attente)
{
    const QDateTime start = FilesClock::now();
    for (;;) {
        QByteArray bytes;
        int err = 0;
        bool opening = false;
        if (ReadWholeFile(CheminFichier, bytes, err, opening)) {
            const QString text = DecodeText(bytes);
            // With an empty Comp, a successful read is enough, even of an empty file.
            if (Comp.isEmpty() || (!text.isEmpty() && text.contains(Comp)))
                return int(elapsedInDay(start));
        }
        if (DelayElapsed(Attente, start))
            return -1;
        // The writer is usually another process: let it run.
        QThread::yieldCurrentThread();
    }
}

// ---- Shell ---------------------------------------------------------------------------------

QString ShellQuote(const QString &arg)
{
    QString quoted = arg;
    // A single-quoted shell string cannot hold a quote, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

int RunShell(const QString &command)
{
    const int status = std::system(QFile::encodeName(command).constData());
    // -1 stands for a command that could not be started or was ended by a signal; otherwise the
    // caller gets the exit code, 0 to 255.
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// ---- File dialogs ----------------------------------------------------------------------------

namespace {

struct DialogState {
    QMutex lock;
    FileDialogGateway::Presenter presenter;
};

DialogState &dialogState()
{
    // Built on first use, so a presenter can be set from another file's static initialiser
    // whatever the order.
    static DialogState s;
    return s;
}

} // namespace

namespace FileDialogGateway {

void setPresenter(Presenter presenter)
{
    QMutexLocker l(&dialogState().lock);
    dialogState().presenter = std::move(presenter);
}

bool hasPresenter()
{
    QMutexLocker l(&dialogState().lock);
    return bool(dialogState().presenter);
}

QStringList present(const FileDialogRequest &request)
{
    // The presenter is copied under the lock but called after its release: a dialog can stay open
    // for long, and a presenter calling setPresenter or hasPresenter would otherwise block on the
    // mutex its own thread holds.
    Presenter presenter;
    {
        QMutexLocker l(&dialogState().lock);
        presenter = dialogState().presenter;
    }
    // No user interface: every dialog counts as cancelled.
    return presenter ? presenter(request) : QStringList();
}

} // namespace FileDialogGateway

bool GenFiles::SelectFileToOpen(QString &FileName, const QString &InitialDir,
                                const QString &Title, const QString &Filter)
{
    FileDialogRequest req;
    req.kind = FileDialogRequest::Open;
    req.fileName = FileName;
    req.initialDir = InitialDir;
    req.title = Title;
    req.filter = Filter;
    const QStringList chosen = FileDialogGateway::present(req);
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return false;
    // Written only once a name was chosen, so a cancelled dialog leaves the caller's FileName as
    // it was.
    FileName = chosen.first();
    return true;
}

bool GenFiles::SelectFilesToOpen(QStringList &FilesNames, const QString &InitialDir,
                                 const QString &Title, const QString &Filter)
{
    FileDialogRequest req;
    req.kind = FileDialogRequest::OpenMany;
    req.initialDir = InitialDir;
    req.title = Title;
    req.filter = Filter;
    const QStringList chosen = FileDialogGateway::present(req);
    if (chosen.isEmpty())
        return false;
    FilesNames = chosen;
    return true;
}

bool GenFiles::SelectFileToSave(QString &FileName, const QString &InitialDir,
                                const QString &Title, const QString &Filter)
{
    FileDialogRequest req;
    req.kind = FileDialogRequest::Save;
    req.fileName = FileName;
    if (!InitialDir.isEmpty()) {
        // Taken as a file path: the dialog starts in the folder holding it.
        QString root, dir, name, ext;
        SplitPath(InitialDir, root, dir, name, ext);
        // SplitPath drops the separator before the first element, and the one added here puts it
        // back: with '/', "/Users/a/b.txt" gives an empty root and "Users/a", hence "/Users/a/".
        req.initialDir = root + Separ + dir + Separ;
    }
    req.title = Title;
    req.filter = Filter;
    const QStringList chosen = FileDialogGateway::present(req);
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return false;
    FileName = chosen.first();
    return true;
}
