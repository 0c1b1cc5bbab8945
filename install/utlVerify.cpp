/*
 * Checks each installed folder against its packed part in turn: the part's entries are listed
 * first, then compared with what stands on disk. Differences feed the two counters and, when a
 * callback is given, are told one by one. An unreadable part adds a failure text and the loop goes
 * on, so the other parts are still checked.
 */
#include "install/utlVerify.h"

#include "files/packed/PackedPart.h"
#include "install/utlInstall.h"
#include "system/sysGlobals.h"

#include <QFile>

namespace {

struct Checked {
    const char *part;
    QString folder;
    QList<QByteArray> skip;   // below the folder, another part's
};

// An installed path as it is: a "|" in a name stays a character of it.
QString installedPath(QString folder, const QByteArray &path)
{
    // Trailing slashes go first so that exactly one separates folder and entry: "/A/B//" and "c"
    // give "/A/B/c".
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder + QLatin1Char('/') + QFile::decodeName(path);
}

} // namespace

VerifyOutcome VerifyInstallation(bool extras, const VerifyLineProc &line)
{
    VerifyOutcome outcome;
    const Checked checked[] = {
        {"Prog1", ProgPath, {QByteArrayLiteral("Contents/Aide")}},
        {"Aide", HelpFolder(), {}},
        {"Prog2", HelpPath, {}},
    };
    for (const Checked &c : checked) {
        const QString part = PartPath(QString::fromLatin1(c.part));
        std::vector<PackedPart::PartEntry> entries;
        const PackedPart::Outcome read = PackedPart::ListEntries(part, entries);
        if (!read.ok()) {
            outcome.failures << QStringLiteral("Impossible de lire le paquet ") + part
                                    + QStringLiteral(" : ") + read.reason() + QLatin1Char('.');
            continue;
        }
        for (const PackedPart::Difference &d : PackedPart::CompareFolder(c.folder, entries, extras, c.skip)) {
            // A difference adds one to a single counter, however many change words it carries.
            if (d.changes == PackedPart::Extra)
                ++outcome.extras;
            else
                ++outcome.changed;
            if (line)
                line(PackedPart::ChangeWords(d.changes), installedPath(c.folder, d.path));
        }
    }
    return outcome;
}
