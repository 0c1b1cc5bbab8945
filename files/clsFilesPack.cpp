// File services: packing a folder into a part and unpacking a part, with the
// questions and messages of the file services around the packed-part engine.

#include "files/clsFiles.h"
#include "files/packed/PackedPart.h"
#include "files/clsFilesIntern.h"
#include "dialogs/utlDialogs.h"

using namespace FilesIntern;

namespace {

void showFailure(const QString &mess)
{
    ShowDial(mess, QStringLiteral("O"), QStringLiteral("O"), QStringLiteral("E"), 0,
             QStringLiteral("CC"));
}

// The error question of the file layer, as the whole-file reads and writes
// word it.
QString errorQuestion(const QString &label, const PackedPart::Outcome &o, const QString &action,
                      const QString &path)
{
    return label + o.other + QStringLiteral("\r\n(") + FileErrorText(action, path, o.error)
           + QStringLiteral(")\r\nRéessayer ?");
}

} // namespace

int GenFiles::ConvertRepToHexa(const QString &Rep, const QString &CheminHexa)
{
    for (;;) {
        const PackedPart::Outcome o = PackedPart::Pack(Rep, CheminHexa);
        if (o.ok())
            return 0;
        // Writing the part itself may work on a second try (a disk made
        // writable, some room freed); a folder that cannot be packed will not.
        if (o.fault == PackedPart::Fault::WriteFailed && o.entry == CheminHexa) {
            if (DispErr
                && AskRetry(errorQuestion(QStringLiteral("WriteBinaryFile : erreur "), o,
                                          o.other == QStringLiteral("création")
                                              ? QStringLiteral("Impossible de créer le fichier")
                                              : QStringLiteral("Impossible d'écrire le fichier"),
                                          CheminHexa)))
                continue;
            return 1;
        }
        showFailure(PackedPart::PackMessage(Rep, CheminHexa, o));
        return 1;
    }
}

int GenFiles::ConvertHexaToRep(const QString &CheminHexa, const QString &Rep)
{
    QString why;
    return UnpackPart(CheminHexa, Rep, PackedPart::Options(), why);
}

int GenFiles::UnpackPart(const QString &CheminHexa, const QString &Rep,
                         const PackedPart::Options &options, QString &why)
{
    for (;;) {
        if (!FileExists(CheminHexa)
            && !AskRetry(QStringLiteral("Fichier ") + TrimmedPath(CheminHexa)
                         + QStringLiteral(" inexistant.\r\n\r\nRéessayer ?"))) {
            PackedPart::Outcome missing;
            missing.fault = PackedPart::Fault::Missing;
            why = missing.reason();
            return 1;
        }
        const PackedPart::Outcome o = PackedPart::Unpack(CheminHexa, Rep, options);
        if (o.ok())
            return 0;
        why = o.reason();
        // Asked for: nothing to tell the user.
        if (o.fault == PackedPart::Fault::Cancelled)
            return 1;
        if (o.fault == PackedPart::Fault::Missing || o.fault == PackedPart::Fault::Unreadable) {
            if (DispErr
                && AskRetry(errorQuestion(QStringLiteral("ReadBinaryFile : erreur "), o,
                                          o.other == QStringLiteral("lecture")
                                              ? QStringLiteral("Impossible de lire le fichier")
                                              : QStringLiteral("Impossible d'ouvrir le fichier"),
                                          CheminHexa)))
                continue;
            return 1;
        }
        showFailure(PackedPart::UnpackMessage(CheminHexa, o));
        return 1;
    }
}
