#pragma once
// Flat installer packages read back by code of our own, from the formats as
// published, not from the writer's: the xar container (header, table of
// contents and its checksum, members) and the payload's bill of materials.
// Also the sample bundles and packages the package tests share.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

struct XarMember {
    QString name;              // "Tarvello.pkg/Bom"
    bool folder = false;
    qint64 offset = 0, length = 0;
    QByteArray archivedSha1;   // hexadecimal, from the table
};

struct XarFile {
    QString error;             // empty when the container reads whole
    quint16 headerSize = 0, version = 0;
    quint32 checksumKind = 0;  // 1: SHA-1
    QByteArray toc;            // the table, inflated
    qint64 heapStart = 0, heapEnd = 0, fileSize = 0;
    std::vector<XarMember> members;
    QByteArray bytes;          // the whole file
    QByteArray member(const QString &name) const;
};
// Reads the container and checks the table's SHA-1 against the one at the
// start of the heap; `error` names what does not hold.
XarFile ReadXar(const QString &path);

struct BomEntry {
    int kind = 0;              // 1 file, 2 folder, 3 link
    quint16 mode = 0;          // with the kind's bits
    quint32 uid = 0, gid = 0, size = 0, checksum = 0;
    QByteArray target;
};
// The paths of a bill of materials ("." and "./a/b") with their records;
// `error` set when the file does not read.
QMap<QByteArray, BomEntry> ReadBom(const QByteArray &bom, QString &error);

// An entry found on the disk, never following a link.
struct DiskEntry {
    int kind = 0;              // as BomEntry
    unsigned mode = 0;         // permission bits
    unsigned uid = 0, gid = 0;
    qint64 size = 0;
    QByteArray target;
    QByteArray bytes;          // a file's
};
// Everything below `root` by relative path, "." for the root itself.
QMap<QByteArray, DiskEntry> ListDisk(const QString &root);

// Runs a command; its status (-1 when it did not end normally) and output.
struct CommandRun {
    int status = -1;
    QByteArray out, err;
};
CommandRun RunCommand(const QString &program, const QStringList &args, const QString &cwd = QString(),
                      const QStringList &env = {});

// Unpacks a gzip-compressed cpio member of the package into `dir` with
// cpio itself, keeping modes, owners and times, and replacing what is
// there as installer does.
bool ExtractCpio(const QString &package, const QString &member, const QString &dir);

// Writes the sample product of `version` in `sources`, with a product
// property list naming `identifier` (none when empty) and `shortVersion`,
// then builds its installer bundle. A link and an unusual mode are added to
// the bundle so that the package must keep them.
bool MakePackagedBundle(const QString &sources, int version, const QString &identifier,
                        const QString &shortVersion, const QString &bundle);
