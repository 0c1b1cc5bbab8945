#pragma once
// The start-up checks read the process list until it names the bundle they
// count, for up to 2 s each. The real installer's own line names both
// "Setup_Tarvello.app" and "Tarvello.app", so there they answer at once; a
// test running the checks in its own process is in no bundle and would wait
// 4 s at every start. While this object lives, a process in a folder named
// "Listed_Setup_Tarvello.app" puts both names in the list and counts as
// neither bundle, as the installer's own line does not count as the product.

#include <QProcess>
#include <QTemporaryDir>

class ListedInstaller {
public:
    ListedInstaller();
    ~ListedInstaller();
    ListedInstaller(const ListedInstaller &) = delete;
    ListedInstaller &operator=(const ListedInstaller &) = delete;

    bool isRunning() const { return m_proc.state() == QProcess::Running; }

private:
    QTemporaryDir m_dir;
    QProcess m_proc;
};
