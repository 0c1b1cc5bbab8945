// packsetup pack DIR PART.txt

#include "commands.h"
#include "files/packed/PackedPart.h"

// Packs the folder args[0] into the part file args[1] through PackedPart::Pack; anything but two
// arguments, or a first one starting with a dash, gets the usage, and a failed pack returns 1.
int cmdPack(const QStringList &args)
{
    if (args.size() != 2 || args[0].startsWith(QLatin1Char('-')))
        return Packsetup::usage(QStringLiteral("pack DIR PART.txt"));
    PackedPart::Options options;
    options.progress = [](qint64 done, qint64 total) {
        Packsetup::progress(done, total, "Compactage");
    };
    const PackedPart::Outcome o = PackedPart::Pack(args[0], args[1], options);
    if (o.ok())
        return 0;
    Packsetup::error(PackedPart::PackMessage(args[0], args[1], o));
    return 1;
}
