// File services: the French texts of failed file operations. Takes an errno
// value (or SafePath's own codes), gives the reason as the user reads it,
// and the whole message naming the operation and the file.

#include "files/clsFiles.h"
#include "files/SafePath.h"

#include <cerrno>
#include <cstring>

QString FileErrorReason(int err)
{
    switch (err) {
    case SafePath::UnsafeLink: return SafePath::UnsafeLinkReason();
    case ENOENT: return QStringLiteral("aucun fichier ou dossier de ce nom");
    case EACCES: return QStringLiteral("permission refusée");
    case EPERM: return QStringLiteral("opération non permise");
    case EISDIR: return QStringLiteral("c'est un dossier");
    case ENOTDIR: return QStringLiteral("un élément du chemin n'est pas un dossier");
    case ENOSPC: return QStringLiteral("plus de place sur le disque");
    case EDQUOT: return QStringLiteral("quota de disque dépassé");
    case EROFS: return QStringLiteral("disque en lecture seule");
    case EEXIST: return QStringLiteral("le fichier existe déjà");
    case EIO: return QStringLiteral("erreur d'entrée-sortie");
    case ENAMETOOLONG: return QStringLiteral("nom de fichier trop long");
    case ELOOP: return QStringLiteral("trop de niveaux de liens symboliques");
    case EMFILE:
    case ENFILE: return QStringLiteral("trop de fichiers ouverts");
    case EBUSY:
    case ETXTBSY: return QStringLiteral("fichier occupé");
    case EFBIG: return QStringLiteral("fichier trop gros");
    case EINVAL: return QStringLiteral("argument invalide");
    case EXDEV: return QStringLiteral("les deux noms ne sont pas sur le même disque");
    default:
        return QStringLiteral("erreur système %1 (%2)")
            .arg(err)
            .arg(QString::fromLocal8Bit(std::strerror(err)));
    }
}

QString FileErrorText(const QString &action, const QString &path, int err)
{
    return action + QStringLiteral(" « ") + path + QStringLiteral(" » : ") + FileErrorReason(err);
}
