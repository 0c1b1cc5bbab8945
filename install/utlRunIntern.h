#pragma once
// What the installation and removal runs share, inside install/.

#include "install/utlRun.h"

#include <QString>

namespace RunIntern {

// There, or a link standing there, even a broken one.
bool Present(const QString &path);
bool IsRealFolder(const QString &path);
QString FolderOf(const QString &path);

// A message of the run, with the error icon.
void ShowMessage(const QString &mess);

// What runs killed earlier left beside the bundles: staging, bundles moved
// aside, the tools' output files.
void RemoveRunDebris(const QString &progPath, const QString &helpPath);

// A bundle folder that holds no file (nothing was unpacked in it) goes:
// the Finder shows an empty bundle as a broken application.
void DropEmptyBundles(const QString &progPath, const QString &helpPath);

// Tells the progress function, from the run's thread.
class Reporter {
public:
    explicit Reporter(const RunProgressProc &proc) : m_proc(proc) {}
    void SetRunTotal(qint64 total) { m_now.runTotal = total; }
    void SetCancellable(bool can) { m_now.cancellable = can; }
    bool Cancellable() const { return m_now.cancellable; }
    void Step(RunProgress::Step step);
    void PartStarted(const QString &part, const QString &folder, qint64 total);
    void PartBytes(qint64 done, qint64 total);
    void PartEnded();

private:
    void tell() const;
    const RunProgressProc &m_proc;
    RunProgress m_now;
    qint64 m_before = 0;   // bytes of the parts finished
};

// The journal's record of a run's result.
void JournalResult(const RunResult &result);

} // namespace RunIntern
