#pragma once
// The pieces of a flat installer package (a product archive), as macOS's
// `installer`, `pkgutil` and `productsign` read them: the payload's entries,
// its cpio archives, its bill of materials, the XML files that describe it,
// its scripts and the xar container around them all.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace Pkg {

// Where the payload goes on the Mac; tarvello-setup is found there later.
inline const char *const InstallLocation = "/Library/Application Support/Tarvello";
// The component package's folder in the container.
inline const char *const ComponentName = "Tarvello.pkg";
// The owners every entry of the payload gets: root, and the admin group.
constexpr unsigned PayloadUid = 0;
constexpr unsigned PayloadGid = 80;

// One entry of an archive or of the bill of materials, as laid out on the Mac.
struct Entry {
    enum Kind { File, Folder, Link } kind = File;
    QByteArray path;     // "." for the root, else "./a/b"
    unsigned mode = 0;   // the permission bits only
    qint64 size = 0;     // a link's: its target's length
    qint64 mtime = 0;    // seconds since 1970
    QByteArray target;   // a link's target
    QString source;      // a file's bytes: the file here, or...
    QByteArray bytes;    // ...these, when source is empty
    unsigned uid = PayloadUid, gid = PayloadGid;
};

// Every entry below `folder`, as the child `name` of the root: the root
// first, then each folder before its content, names in byte order. Links are
// kept as links. False, with `why`, when something cannot be read or is
// neither a file, a folder nor a link.
bool WalkTree(const QString &folder, const QByteArray &name, std::vector<Entry> &entries, QString &why);

// The sizes installer counts: every entry, and the files' and links' bytes
// in kibibytes rounded up.
qint64 FileCount(const std::vector<Entry> &entries);
qint64 InstallKBytes(const std::vector<Entry> &entries);

// A gzip-compressed cpio archive in the portable odc format, written to
// `path`. False, with `why`, on failure.
bool WriteCpio(const std::vector<Entry> &entries, const QString &path, QString &why);

// The bill of materials of `entries`, in Apple's binary BOM format, with
// each file's checksum read from it. False, with `why`, on failure.
bool BomBytes(const std::vector<Entry> &entries, QByteArray &out, QString &why);

// The POSIX cksum CRC of bytes, as BOM files and `cksum` give it.
quint32 Cksum(const QByteArray &bytes);

// What the package says of itself.
struct Facts {
    QString identifier, version, title;
    QString minimumSystem;         // empty: any
    qint64 fileCount = 0, installKBytes = 0;
    struct Bundle {
        QString path;              // relative to the payload: "./Setup_Tarvello.app"
        QString identifier, shortVersion, version;
    };
    std::vector<Bundle> bundles;
};
QByteArray DistributionXml(const Facts &facts);
QByteArray PackageInfoXml(const Facts &facts);

// The scripts `installer` runs around the payload.
QByteArray PreinstallScript();
QByteArray PostinstallScript();
// Removal for a fleet tool: the product, then the installer and its receipt.
QByteArray UninstallScript(const QString &identifier);

// The Munki item beside the package.
struct MunkiFacts {
    QString name, version, identifier, packageFile, sha256, minimumSystem;
    QString productIdentifier, productVersion;
    qint64 itemKBytes = 0, installKBytes = 0;
};
QByteArray MunkiPlist(const MunkiFacts &facts);

// One member of the container: a folder, or a file from a path or bytes.
struct Member {
    QByteArray name;     // "Distribution", "Tarvello.pkg/Bom"
    bool folder = false;
    QString source;
    QByteArray bytes;
};
// The xar container at `path`: a zlib-compressed table of contents whose
// SHA-1 sits at the start of the heap, the members stored as they are.
bool WriteXar(const std::vector<Member> &members, const QString &path, QString &why);

// Text for XML attributes and elements.
QString Escaped(const QString &text);

} // namespace Pkg
