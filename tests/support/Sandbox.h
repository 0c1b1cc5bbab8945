#pragma once
// A test's own world: a temporary folder with SETUP_ROOT and HOME pointed
// inside it, restored when the sandbox goes away. Questions asked through
// ShowDial are forgotten at both ends.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QProcess;

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }   // the temporary folder
    QString root() const;                            // SETUP_ROOT
    QString home() const;                            // HOME
    QString file(const QString &relative) const;     // a path in the folder

private:
    QTemporaryDir m_dir;
    QByteArray m_oldRoot, m_oldHome;
    bool m_hadRoot, m_hadHome;
};

// Writes bytes to a file, creating its folders. Returns false on failure.
bool writeBytes(const QString &path, const QByteArray &bytes);
QByteArray readBytes(const QString &path);

// The lines of each journal in a shared data folder, one list per launch in
// the order of the journals' names, without their date stamps.
QList<QStringList> journalLines(const QString &shared);
// True once a journal in the shared folder holds `line`.
bool journalsHold(const QString &shared, const QString &line);

// A program that sits still, copied to `executable` so that the process
// list shows it under that path; null when it could not be started.
std::unique_ptr<QProcess> runFrom(const QString &executable);

// The build's own files, for tests that run the real programs.
QString buildPath(const QString &relative);
QString sourcePath(const QString &relative);
