// packsetup unpack PART.txt DIR

#include "commands.h"
#include "files/packed/PackedPart.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

// Checks its two arguments, makes the target folder, then hands the part to PackedPart::Unpack and
// turns its outcome into exit status 0, or one error line and 1. A first argument that starts with
// a hyphen counts as wrong usage, so a mistyped option is not taken for a part.
int cmdUnpack(const QStringList &args)
{
    if (args.size() != 2 || args[0].startsWith(QLatin1Char('-')))
        return Packsetup::usage(QStringLiteral("unpack PART.txt DIR"));
    const QString part = args[0], dir = args[1];
    PackedPart::Outcome o;
    // A missing part is told before any folder is made for it.
    if (!QFileInfo(part).isFile()) {
        // A folder given as the part exists without being a file, so it is told as unreadable, not
        // as missing.
        o.fault = QFileInfo::exists(part) ? PackedPart::Fault::Unreadable
                                          : PackedPart::Fault::Missing;
        o.error = EISDIR;
        Packsetup::error(PackedPart::UnpackMessage(part, o));
        return 1;
    }
    if (!QDir().mkpath(dir)) {
        Packsetup::error(QStringLiteral("le dossier ") + dir
                         + QStringLiteral(" ne peut pas être créé."));
        return 1;
    }
    PackedPart::Options options;
    options.progress = [](qint64 done, qint64 total) {
        Packsetup::progress(done, total, "Décompactage");
    };
    o = PackedPart::Unpack(part, dir, options);
    if (o.ok())
        return 0;
    Packsetup::error(PackedPart::UnpackMessage(part, o));
    return 1;
}
