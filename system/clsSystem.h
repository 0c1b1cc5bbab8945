#pragma once
// System services: questions about the machine, shell commands, desktop
// links, bundle versions, running instances, memory figures, the settings
// store and the file channels.
//
// GenSys is the portable base whose bodies are empty or neutral; MacSys does
// the real work. The command lines of the platform's tools (or of the
// stand-ins that print what the macOS tools print) come from sysPlatform.h.

#include "util/defTypes.h"

#include <QString>
#include <QStringList>

#include <memory>

class GenFiles;
class QTimer;

// Roots of the settings store.
constexpr quint32 RegClassesRoot = 0x80000000u;
constexpr quint32 RegCurrentUser = 0x80000001u;

class GenSys {
public:
    GenSys();
    virtual ~GenSys();
    GenSys(const GenSys &) = delete;
    GenSys &operator=(const GenSys &) = delete;

    // --- virtual operations, in their fixed order ---------------------------

    virtual QString SysType();
    virtual QString GetDocumentsPath();
    virtual QString DesktopPath();
    // Folder of the running executable, ending with "/".
    virtual QString CurrentDir();
    // Executable name up to its first dot (one leading dot skipped).
    virtual QString ProgName();
    virtual QString FullProgName();
    virtual void ShellExec(const QString &path, int etype);
    virtual void CommandExec(const QString &cmd);
    // Writes `cmd` to a ".command" file in the documents folder, opens it and
    // returns its path; the file stays.
    virtual QString ExecCmdFile(const QString &cmd);

    // File channels: an output file this side writes and an input file the
    // other side writes, each holding at most one message (empty: free).
    virtual void CreateChannel(const QString &outpath, const QString &inppath, bool initinp);
    virtual void CloseChannels();
    virtual void SendToChannel(const QString &mess, bool chk, QChar dir);
    virtual QString ReceiveFromChannel(bool erase);
    virtual bool CheckChannel(QChar dir, int retry, bool chkempty);
    virtual bool CheckChannel(const QString &path, int retry, bool chkempty);
    virtual void WaitChannel(ObjRetProc Receive, int interval);

    virtual void CreateLink(const QString &ObjPath, const QString &LinkPath, const QString &Param,
                            const QString &Desc);
    virtual void DeleteLink(const QString &LinkPath);

    // Settings store. A missing key or value is never an error.
    virtual bool RegInfoKeyExists(quint32 Root, const QString &KeyPath);
    // Creates the key when it is missing; false when it was refused (see
    // RegInfoRefusal; the message has been shown).
    virtual bool ValidateRegInfoKey(quint32 Root, const QString &KeyPath);
    virtual QString GetRegInfoValue(quint32 Root, const QString &KeyPath, const QString &ValName);
    // Records the value and saves the store at once. false when the value or
    // a name could not be recorded faithfully (the reason has been shown
    // through ShowDial), or when the store's file could not be read: nothing
    // is changed.
    virtual bool SetRegInfoStr(quint32 Root, const QString &KeyPath, const QString &ValName,
                               const QString &Value);
    virtual bool SetRegInfoInt(quint32 Root, const QString &KeyPath, const QString &ValName,
                               int Value);
    virtual void RemoveRegInfoKey(quint32 Root, const QString &KeyPath);

    virtual QString FileVersion(const QString &AppPath, bool IncBuild);
    virtual int InstancesCount(const QString &prog);
    virtual void MemInfos(quint64 &Total, quint64 &Avail, quint64 &Used);
    virtual float MemUsedRatio();
    // Mode 1 scrambles, any other mode unscrambles; same length as `text`.
    virtual TBytes CryptData(const TBytes &text, int ed);
    virtual int GetAppInfos(QStringList &lines, const QString &appname, const QString &cmd,
                            int wait);

    // Why the store cannot record this value (or key, with an empty ValName
    // and Value) faithfully, in French; empty when it can. Lets a page check
    // before it acts on a choice.
    virtual QString RegInfoRefusal(quint32 Root, const QString &KeyPath, const QString &ValName,
                                   const QString &Value);
    // Leaves the store's file as it stands from now on: nothing is saved,
    // not even when the object goes. A refused start must change nothing.
    virtual void DropRegInfos();

    // --- not virtual --------------------------------------------------------
    void EnableChannel(bool enable);
    // Takes away the tools' output files that runs killed before reading
    // them left in the shared data folder.
    void RemoveOutputLeftovers();

protected:
    GenFiles *GFil = nullptr;
    GenSys *GSys = nullptr;
    QString InfosDir;

private:
    // Polls the input channel and notifies ReceiveProc while a message waits.
    void ChannelTimerTimer(QObject *Sender);
    struct ChannelTimerDeleter {
        void operator()(QTimer *timer) const;
    };

    ObjRetProc ReceiveProc;
    std::unique_ptr<QTimer, ChannelTimerDeleter> ChannelTimer;
    QString OutChannelPath;
    QString InpChannelPath;
    // Counts the stops asked for, so that a tick does not restart polling
    // that its receiver stopped.
    int ChannelStops = 0;
};

class MacSys : public GenSys {
public:
    // Loads the settings store of the shared data folder, or creates it.
    explicit MacSys(GenFiles *GF);
    // Saves the settings store once more.
    ~MacSys() override;

    QString SysType() override;
    QString DesktopPath() override;
    QString FullProgName() override;
    void ShellExec(const QString &path, int etype) override;
    void CommandExec(const QString &cmd) override;
    void CreateLink(const QString &ObjPath, const QString &LinkPath, const QString &Param,
                    const QString &Desc) override;
    void DeleteLink(const QString &LinkPath) override;

    bool RegInfoKeyExists(quint32 Root, const QString &KeyPath) override;
    bool ValidateRegInfoKey(quint32 Root, const QString &KeyPath) override;
    QString GetRegInfoValue(quint32 Root, const QString &KeyPath, const QString &ValName) override;
    bool SetRegInfoStr(quint32 Root, const QString &KeyPath, const QString &ValName,
                       const QString &Value) override;
    bool SetRegInfoInt(quint32 Root, const QString &KeyPath, const QString &ValName,
                       int Value) override;
    void RemoveRegInfoKey(quint32 Root, const QString &KeyPath) override;
    QString RegInfoRefusal(quint32 Root, const QString &KeyPath, const QString &ValName,
                           const QString &Value) override;
    void DropRegInfos() override;

    QString FileVersion(const QString &AppPath, bool IncBuild) override;
    int InstancesCount(const QString &prog) override;
    void MemInfos(quint64 &Total, quint64 &Avail, quint64 &Used) override;
    int GetAppInfos(QStringList &lines, const QString &appname, const QString &cmd,
                    int wait) override;

    // The store's file and its plain document, for the tools and the tests.
    QString StorePath() const { return InfosPath; }
    QString StoreDocument() const { return InfosData; }

private:
    void LoadRegInfos();
    void SaveRegInfos();
    QString RegInfoRoot(quint32 Root) const;
    // Element paths of a key and of a value, from the root element down.
    QString RegKeyPath(quint32 Root, const QString &KeyPath) const;
    QString RegValuePath(quint32 Root, const QString &KeyPath, const QString &ValName) const;
    // Shows why the store cannot record this and answers true, or false.
    bool RefuseIfNeeded(quint32 Root, const QString &KeyPath, const QString &ValName,
                        const QString &Value);
    QString TempOutputPath();

    QString InfosPath;
    QString InfosData;
    QString CurrProg;
    // The file existed but could not be read: it still holds what the
    // product and the other installers recorded, so it is never written
    // during this run.
    bool LoadFailed = false;
    bool Dropped = false;
};

// --- reading what the tools print ---------------------------------------------

// The value of the first "CFBundleVersion" entry of a `defaults read`
// listing: quoted ("1.2.3") or bare (100); "" when there is none.
QString BundleVersionFromListing(const QString &listing);

// The first two figures of a line of "ps -Ao vsz,rss,comm" (blanks before
// and between them skipped); a figure that is not a number reads as 0.
void MemFiguresFromLine(const QString &line, quint64 &vsz, quint64 &rss);

// The plain text of the settings store's file, or false with a French
// message when it cannot be read. For the command-line tool.
bool ReadStoreDocument(const QString &path, TBytes &document, QString &error);
