// File services: packing a folder into a part and unpacking a part, with the
// questions and messages of the file services around the packed-part engine.

#include "files/clsFiles.h"
#include "files/PackedPart.h"
#include "dialogs/utlDialogs.h"

namespace {

QString trimmedPath(const QString &path)
{
    int b = 0, e = path.size();
    while (b < e && path[b].unicode() <= 32)
        ++b;
    while (e > b && path[e - 1].unicode() <= 32)
        --e;
    return path.mid(b, e - b);
}

bool askRetry(const QString &mess)
{
    return ShowDial(mess, QStringLiteral("YN"), QStringLiteral("Y"), QStringLiteral("E"), 0,
                    QStringLiteral("CC"))
           != QLatin1String("N");
}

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
        const PackedPart::Outcome o = PackedPart::pack(Rep, CheminHexa);
        if (o.ok())
            return 0;
        // Writing the part itself may work on a second try (a disk made
        // writable, some room freed); a folder that cannot be packed will not.
        if (o.fault == PackedPart::Fault::WriteFailed && o.entry == CheminHexa) {
            if (DispErr
                && askRetry(errorQuestion(QStringLiteral("WriteBinaryFile : erreur "), o,
                                          o.other == QStringLiteral("création")
                                              ? QStringLiteral("Impossible de créer le fichier")
                                              : QStringLiteral("Impossible d'écrire le fichier"),
                                          CheminHexa)))
                continue;
            return 1;
        }
        showFailure(PackedPart::packMessage(Rep, CheminHexa, o));
        return 1;
    }
}

int GenFiles::ConvertHexaToRep(const QString &CheminHexa, const QString &Rep)
{
    for (;;) {
        if (!FileExists(CheminHexa)
            && !askRetry(QStringLiteral("Fichier ") + trimmedPath(CheminHexa)
                         + QStringLiteral(" inexistant.\r\n\r\nRéessayer ?")))
            return 1;
        const PackedPart::Outcome o = PackedPart::unpack(CheminHexa, Rep);
        if (o.ok())
            return 0;
        if (o.fault == PackedPart::Fault::Missing || o.fault == PackedPart::Fault::Unreadable) {
            if (DispErr
                && askRetry(errorQuestion(QStringLiteral("ReadBinaryFile : erreur "), o,
                                          o.other == QStringLiteral("lecture")
                                              ? QStringLiteral("Impossible de lire le fichier")
                                              : QStringLiteral("Impossible d'ouvrir le fichier"),
                                          CheminHexa)))
                continue;
            return 1;
        }
        showFailure(PackedPart::unpackMessage(CheminHexa, o));
        return 1;
    }
}
