#pragma once
// File services: the one object through which the installer handles paths,
// reads and writes whole files (asking "Réessayer ?" on failure), lists,
// removes and copies files and folders, and packs folders into parts.
//
// Paths are QStrings; `Separ` is the platform's separator. Only the two
// BuildPath operations understand the portable separator "|".

#include "files/packed/PackedPart.h"
#include "util/defTypes.h"

#include <QChar>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

class GenFiles {
public:
    GenFiles();
    virtual ~GenFiles();
    GenFiles(const GenFiles &) = delete;
    GenFiles &operator=(const GenFiles &) = delete;

    // When true, errors of the file layer are reported with a retry question.
    bool DispErr = false;

    // --- virtual operations, in their fixed order ---------------------------

    // File dialogs (through FileDialogGateway); false when cancelled.
    virtual bool SelectFileToOpen(QString &FileName, const QString &InitialDir,
                                  const QString &Title, const QString &Filter);
    virtual bool SelectFilesToOpen(QStringList &FilesNames, const QString &InitialDir,
                                   const QString &Title, const QString &Filter);
    virtual bool SelectFileToSave(QString &FileName, const QString &InitialDir,
                                  const QString &Title, const QString &Filter);

    // Paths.
    virtual void SplitPath(const QString &Path, QString &Root, QString &Dir, QString &Name,
                           QString &Ext);
    virtual void SplitPath(const QString &Path, QString &Root, QString &Dir);
    virtual QString BuildPath(const QString &Root, const QString &Dir, const QString &Name,
                              const QString &Ext);
    virtual QString BuildPath(const QString &DirPath, const QString &Name, const QString &Ext);
    virtual void DirPath(const QString &Path, QString &DPath);
    virtual QString RemoveLastPathElt(const QString &Path);
    virtual bool ValidatePath(const QString &RepFichiers);
    virtual QString UniqueFileName(const QString &RacNom, const QString &Ext, int Cpos, int Lg);

    // Reading (0 = read, 1 = gave up; texts are empty when giving up).
    virtual QString ReadTextFile(const QString &CheminFichier, bool MessErr);
    virtual QString ReadTextFile(const QString &RepFichiers, const QString &NomFichier,
                                 const QString &Ext, bool MessErr);
    virtual QString ReadASCIIFile(const QString &CheminFichier, int &rc, bool MessErr);
    virtual QString ReadASCIIFile(const QString &CheminFichier, bool MessErr,
                                  CryptProc Crypt = nullptr);
    virtual QString ReadASCIIFile(const QString &RepFichiers, const QString &NomFichier,
                                  const QString &Ext, bool MessErr, CryptProc Crypt = nullptr);
    virtual void TextFileToArray(const QString &CheminFichier, ArString &lignes);
    virtual void TextFileToList(const QString &CheminFichier, QStringList &lignes);
    virtual int ReadBinaryFile(const QString &CheminFichier, TBytes &Enreg, bool MessErr);
    virtual int ReadBinaryFile(const QString &RepFichiers, const QString &NomFichier,
                               const QString &Ext, TBytes &Enreg, bool MessErr);

    // Writing and appending (0 = written, 1 = gave up). Whole-file writes go
    // through a temporary file renamed over the path, so the path always
    // holds either the whole old file or the whole new one.
    virtual int WriteTextFile(const QString &CheminFichier, const QString &Enreg);
    virtual int WriteTextFile(const QString &RepFichiers, const QString &NomFichier,
                              const QString &Ext, const QString &Enreg);
    virtual int WriteASCIIFile(const QString &CheminFichier, const QString &Enreg,
                               CryptProc Crypt = nullptr);
    virtual int WriteASCIIFile(const QString &RepFichiers, const QString &NomFichier,
                               const QString &Ext, const QString &Enreg,
                               CryptProc Crypt = nullptr);
    virtual int AppendTextFile(const QString &CheminFichier, const QString &Enreg);
    virtual int AppendTextFile(const QString &RepFichiers, const QString &NomFichier,
                               const QString &Ext, const QString &Enreg);
    virtual int AppendASCIIFile(const QString &CheminFichier, const QString &Enreg);
    virtual void ArrayToTextFile(const QString &CheminFichier, const ArString &lignes);
    virtual void ListToTextFile(const QString &CheminFichier, const QStringList &lignes);
    virtual int WriteBinaryFile(const QString &CheminFichier, const TBytes &Enreg);
    virtual int WriteBinaryFile(const QString &RepFichiers, const QString &NomFichier,
                                const QString &Ext, const TBytes &Enreg);
    virtual int AppendBinaryFile(const QString &CheminFichier, const TBytes &Enreg);
    virtual int AppendBinaryFile(const QString &RepFichiers, const QString &NomFichier,
                                 const QString &Ext, const TBytes &Enreg);

    // Packed folders (files/clsFilesPack.cpp): 0 when done, 1 on a failure,
    // which has already been shown to the user.
    virtual int ConvertRepToHexa(const QString &Rep, const QString &CheminHexa);
    virtual int ConvertHexaToRep(const QString &CheminHexa, const QString &Rep);

    // Removal and copies; the return codes are those of each operation.
    virtual int RemoveFile(const QString &Path);
    virtual int RemoveFiles(const QString &Dir, const QString &Filter);
    virtual int CopyFile(const QString &OrgPath, const QString &DestPath, bool Check);
    virtual int CopyFiles(const QString &OrgDir, const QString &DestDir, const QString &Filter,
                          bool Check);
    virtual int CopyDirFiles(const QString &OrgDir, const QString &DestDir, bool Check);
    virtual int RemoveDirFiles(const QString &Dir);
    virtual bool AllowFileCreation(const QString &Path, const QString &cpl);
    virtual QString NextFileName(const QString &RepFichiers, const QString &Root,
                                 const QString &Ext);
    virtual QStringList FilesList(const QString &RepFichiers, const QString &Modele,
                                  const QString &RegExp);
    virtual QStringList DirList(const QString &RepFichiers);
    virtual int WaitForFile(const QString &CheminFichier, const QString &Comp, int Attente);
    virtual bool DirEmpty(const QString &RepFichiers);
    virtual int CopyApp(const QString &OrgPath, const QString &DestPath);

    // --- not virtual --------------------------------------------------------
    int RemoveDir(const QString &Dir);
    // ConvertHexaToRep with the unpack's options (progress, flushing, a
    // fresh or replacing destination, a cancel request); on failure `why`
    // says in French what went wrong, as the message shown did.
    int UnpackPart(const QString &CheminHexa, const QString &Rep, const PackedPart::Options &options,
                   QString &why);

protected:
    QChar Separ;

private:
    bool DelayElapsed(int Attente, const QDateTime &Start);
};

class WinFiles : public GenFiles {
public:
    WinFiles();
    ~WinFiles() override;
    bool DirEmpty(const QString &RepFichiers) override;
};

class MacFiles : public GenFiles {
public:
    MacFiles();
    ~MacFiles() override;
    bool DirEmpty(const QString &RepFichiers) override;
};

// --- helpers shared with the other services ----------------------------------

// A regular file, or a link to one, is at the path.
bool FileExists(const QString &path);
// A folder, or a link to one, is at the path.
bool DirectoryExists(const QString &path);

// One shell argument, whatever it holds: 'text' with every ' written '\''.
QString ShellQuote(const QString &arg);

// Runs a command line through the C library's system(); its exit status, or
// -1 when no shell could be run.
int RunShell(const QString &command);

// A whole file written beside its path under a temporary name, flushed to
// disk and renamed over the path by commit(); a link at the path is
// replaced, not written through, and the new file gets the default
// permissions. Without commit() the temporary file is removed.
class AtomicFile {
public:
    explicit AtomicFile(const QString &path);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    bool open();
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    bool commit();
    void discard();
    // The new file takes the read, write and run rights of the one it
    // replaces (not its set-id bits), instead of the default ones.
    void setKeepRights(bool keep) { m_keepRights = keep; }

    QString path() const { return m_path; }
    QString tempPath() const { return m_temp; }
    // After a failure: a short name of its kind ("création", "écriture") and
    // a French message that names the file.
    QString errorKind() const { return m_errKind; }
    QString errorString() const { return m_errText; }

private:
    // Each records the failure's kind and text, and gives false.
    bool failCreating(int err);
    bool failWriting(int err, const QString &action = QStringLiteral("Impossible d'écrire le fichier"));
    // The same after a failure in commit(), which ends the write.
    bool abandon(int err, const QString &action = QStringLiteral("Impossible d'écrire le fichier"));

    QString m_path, m_temp;
    // The folder, held from open() to the end: the file lands in it,
    // whatever is renamed above it meanwhile.
    int m_dfd = -1;
    QByteArray m_leaf, m_tempLeaf;
    int m_fd = -1;
    bool m_keepRights = false;
    QString m_errKind, m_errText;
};

// The French text of a failed file operation: what was attempted, the file,
// and the system's own reason.
QString FileErrorText(const QString &action, const QString &path, int err);
// The system's reason alone, in French, for an errno value.
QString FileErrorReason(int err);

// The clock of the time-stamped names and of the waits; tests may set their
// own, an empty one restores the local clock.
namespace FilesClock {
using Source = std::function<QDateTime()>;
void setSource(Source source);
QDateTime now();
} // namespace FilesClock

// The three file dialogs are shown by the user interface, which installs a
// presenter at start. Without one every dialog counts as cancelled.
struct FileDialogRequest {
    enum Kind { Open, OpenMany, Save };
    Kind kind = Open;
    QString fileName;    // preselected name (Open, Save)
    QString initialDir;  // starting folder
    QString title;
    QString filter;      // passed on unchanged
};

namespace FileDialogGateway {

// Returns the chosen paths; an empty list means cancelled.
using Presenter = std::function<QStringList(const FileDialogRequest &)>;

void setPresenter(Presenter presenter);
bool hasPresenter();
QStringList present(const FileDialogRequest &request);

} // namespace FileDialogGateway
