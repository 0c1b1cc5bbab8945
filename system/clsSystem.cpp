// GenSys: the portable base. Its bodies are neutral, except for what needs
// no platform: the names and folders of the running program, the command
// file, the memory ratio and the settings store's scrambling.

#include "system/clsSystem.h"

#include "files/clsFiles.h"
#include "files/clsFilesStaging.h"
#include "system/sysPlatform.h"
#include "util/utlStrings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// The store's file is shared with the product, so these come from the one
// place every build takes them from (the build settings).
constexpr unsigned char CryptKey[] = {SETUP_CRYPT_KEY};
constexpr unsigned char CryptMask = SETUP_CRYPT_MASK;
// CryptData picks its key byte with i % 10, so a shorter key would be read past its end and bytes
// beyond the tenth would never be used.
static_assert(sizeof CryptKey == 10, "the scrambling key has ten bytes");

} // namespace

GenSys::GenSys() = default;

void GenSys::RemoveOutputLeftovers()
{
    // The base constructor sets neither member; MacSys fills both in its own constructor. On a
    // plain GenSys this call therefore does nothing.
    if (InfosDir.isEmpty() || !GFil)
        return;
    // Covers the output files named by MacSys::TempOutputPath, which takes its names from the same
    // Staging helper.
    Staging::RemoveLeftovers(InfosDir);
    // Earlier versions named these files by the clock alone ("1234567.txt"),
    // with nothing to tell a live writer: only they ever used such names.
    static const QRegularExpression clockName(QStringLiteral("^[0-9]{7}\\.txt$"));
    for (const QString &name : GFil->FilesList(InfosDir, QStringLiteral("*"), QString()))
        if (clockName.match(name).hasMatch())
            GFil->RemoveFile(InfosDir + QLatin1Char('/') + name);
}

GenSys::~GenSys() = default;

QString GenSys::SysType()
{
    return QString();
}

QString GenSys::GetDocumentsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString GenSys::DesktopPath()
{
    return QString();
}

QString GenSys::CurrentDir()
{
    const QString exe = SysPlatform::ExecutablePath();
    // With "/a/b/prog" the last slash is at 4, so left(5) gives "/a/b/". Without a slash, -1 + 1
    // is 0 and the result is empty.
    return exe.left(exe.lastIndexOf(QLatin1Char('/')) + 1);
}

QString GenSys::ProgName()
{
    const QString exe = SysPlatform::ExecutablePath();
    return GetField(exe.mid(exe.lastIndexOf(QLatin1Char('/')) + 1), 1, QLatin1Char('.'));
}

QString GenSys::FullProgName()
{
    return QString();
}

void GenSys::ShellExec(const QString &, int)
{
}

void GenSys::CommandExec(const QString &)
{
}

QString GenSys::ExecCmdFile(const QString &cmd)
{
    if (!GFil)
        return QString();
    const QString docs = GetDocumentsPath();
    // A fresh account may have no documents folder yet.
    GFil->ValidatePath(docs);
    // The unique name keeps one command file from replacing another, which matters because the
    // files are left in place.
    const QString path = GFil->BuildPath(docs, GFil->UniqueFileName(QString(), QString(), 8, 0),
                                         QStringLiteral("command"));
    GFil->WriteASCIIFile(path, cmd);
    // Virtual call: the base opens nothing, while MacSys passes the path to the platform's open
    // command and ignores the 0.
    ShellExec(path, 0);
    return path;
}

void GenSys::CreateLink(const QString &, const QString &, const QString &, const QString &)
{
}

void GenSys::DeleteLink(const QString &)
{
}

bool GenSys::RegInfoKeyExists(quint32, const QString &)
{
    return false;
}

// Answers true although RegInfoKeyExists answers false: with no store behind it the base reports
// success, so callers carry on.
bool GenSys::ValidateRegInfoKey(quint32, const QString &)
{
    return true;
}

QString GenSys::GetRegInfoValue(quint32, const QString &, const QString &)
{
    return QString();
}

bool GenSys::SetRegInfoStr(quint32, const QString &, const QString &, const QString &)
{
    return true;
}

bool GenSys::SetRegInfoInt(quint32, const QString &, const QString &, int)
{
    return true;
}

void GenSys::RemoveRegInfoKey(quint32, const QString &)
{
}

QString GenSys::RegInfoRefusal(quint32, const QString &, const QString &, const QString &)
{
    return QString();
}

void GenSys::DropRegInfos()
{
}

QString GenSys::FileVersion(const QString &, bool)
{
    return QString();
}

int GenSys::InstancesCount(const QString &)
{
    return 0;
}

// Leaves the three references untouched, so a caller must give them starting values, as
// MemUsedRatio does.
void GenSys::MemInfos(quint64 &, quint64 &, quint64 &)
{
}

float GenSys::MemUsedRatio()
{
    quint64 total = 1, avail = 1, used = 0;
    MemInfos(total, avail, used);
    // MacSys sets avail to vsz - rss, so the sum is normally vsz: 400 and 100 give 100 / (300 +
    // 100) = 0.25. If rss exceeds vsz, avail is 0 and the ratio is 1. Two zero figures would
    // divide by zero, hence the test below.
    const quint64 whole = used + avail;
    return whole == 0 ? 0.0f : float(double(used) / double(whole));
}

// Unscrambling undoes the two steps in reverse order, modulo 256. With an example mask of 0x0F and
// key byte 5, 0xF0 becomes 0xFF, then 0x04; back, 0x04 - 5 wraps to 0xFF, then 0xF0. The key byte
// depends on the position, so data must be passed whole, from its first byte. Changing either
// formula makes existing store files unreadable.
TBytes GenSys::CryptData(const TBytes &text, int ed)
{
    TBytes out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const unsigned char k = CryptKey[i % 10];
        const unsigned char r = ed == 1 ? static_cast<unsigned char>((b ^ CryptMask) + k)
                                        : static_cast<unsigned char>(static_cast<unsigned char>(b - k) ^ CryptMask);
        out[i] = static_cast<char>(r);
    }
    return out;
}

int GenSys::GetAppInfos(QStringList &, const QString &, const QString &, int)
{
    return 0;
}

// --- reading what the tools print ---------------------------------------------

QString BundleVersionFromListing(const QString &listing)
{
    static const QString key = QStringLiteral("CFBundleVersion");
    // The first match wins; "CFBundleShortVersionString" does not contain this text, so it is not
    // mistaken for it.
    int i = listing.indexOf(key);
    if (i < 0)
        return QString();
    i += key.size();
    const auto skipBlanks = [&] {
        while (i < listing.size() && (listing[i] == QLatin1Char(' ') || listing[i] == QLatin1Char('\t')))
            ++i;
    };
    skipBlanks();
    if (i < listing.size() && listing[i] == QLatin1Char('='))
        ++i;
    skipBlanks();
    QString value;
    if (i < listing.size() && listing[i] == QLatin1Char('"')) {
        for (++i; i < listing.size() && listing[i] != QLatin1Char('"'); ++i) {
            // A backslash makes the next character literal, so an escaped quote does not end the
            // value. A missing closing quote yields the text up to the end.
            if (listing[i] == QLatin1Char('\\') && i + 1 < listing.size())
                ++i;
            value += listing[i];
        }
        return value;
    }
    // The tool leaves simple words unquoted (CFBundleVersion = 100;).
    for (; i < listing.size(); ++i) {
        const QChar c = listing[i];
        // Stopping at a line end as well keeps an entry without a semicolon from swallowing the
        // next one.
        if (c == QLatin1Char(';') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            break;
        value += c;
    }
    return value.trimmed();
}

void MemFiguresFromLine(const QString &line, quint64 &vsz, quint64 &rss)
{
    // Skipping empty parts matters because right-aligned figures start with blanks: "  400 100 /x"
    // gives 400 and 100.
    const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool ok = false;
    vsz = parts.size() > 0 ? parts[0].toULongLong(&ok) : 0;
    if (!ok)
        vsz = 0;
    // Each figure is judged alone: "abc 100" gives 0 and 100. With a single part, rss is 0
    // whatever ok still holds from the first.
    rss = parts.size() > 1 ? parts[1].toULongLong(&ok) : 0;
    if (!ok)
        rss = 0;
}
