#pragma once
// What a failed end-to-end case leaves behind: a picture of the display and
// the installer's journal, saved in the build folder (e2e-failures/) and
// named in one more failure message of the case.

#include <QString>

// Does nothing unless the current case has failed, and only once per case.
// Call it while the installer's windows are still on screen: from whatever
// ends its process, before the process ends. `setupRoot` is the SETUP_ROOT
// the installer ran with; its journal lies below it.
// `ending` says how the installer's process ended, when it has.
void SaveFailureEvidence(const QString &setupRoot, const QString &ending = QString());

// Saves the evidence when it goes out of scope: declare it after the
// processes whose windows it must show, so that it goes before them.
class FailureEvidence {
public:
    explicit FailureEvidence(const QString &setupRoot) : m_root(setupRoot) {}
    ~FailureEvidence() { SaveFailureEvidence(m_root); }
    FailureEvidence(const FailureEvidence &) = delete;
    FailureEvidence &operator=(const FailureEvidence &) = delete;

private:
    QString m_root;
};
