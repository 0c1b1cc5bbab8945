// Packed parts: the French texts of their failures, entry-name rules and the
// small pieces the packing and unpacking share.

#include "files/packed/Intern.h"
#include "files/clsFiles.h"

#include <QList>
#include <QString>
#include <QThread>

#include <algorithm>
#include <cerrno>

namespace PackedPart {

namespace {

QString quoted(const QString &s)
{
    return QStringLiteral("« ") + s + QStringLiteral(" »");
}

QString systemReason(int err)
{
    // `err` is an errno value. The text comes from the file services, so a failure here reads the
    // same as one reported there.
    return FileErrorReason(err);
}

// A refused name may hold control characters; they are shown as such.
QString printable(QString s)
{
    // `s` is the function's own copy, so the outcome keeps the raw name. One character replaces
    // one, which leaves the length unchanged.
    for (QChar &c : s)
        if (c.unicode() < 32 || c.unicode() == 127)
            c = QChar::ReplacementCharacter;
    return s;
}

// Why one entry of the part cannot be taken; `e` is its name, quoted.
QString entryReason(const Outcome &o, const QString &e)
{
    const QString &other = o.other;
    // Covers just the faults that reason() forwards here. One added to that list without a case
    // below would give an empty text.
    switch (o.fault) {
    case Fault::BadName:
        return QStringLiteral("l'élément ") + e
               + QStringLiteral(" a un nom refusé (chemin absolu, « .. », lecteur, "
                                "barre oblique inverse ou caractère de contrôle)");
    case Fault::Duplicate:
        // EntryChecks fills `other` when two spellings share a folded key: "Readme" then "README"
        // gives entry "README" and other "Readme". An exact repeat leaves it empty.
        if (!other.isEmpty())
            return QStringLiteral("les éléments ") + quoted(printable(other)) + QStringLiteral(" et ")
                   + e + QStringLiteral(" ne diffèrent que par les majuscules ou les accents "
                                        "(un même nom sur macOS)");
        return QStringLiteral("l'élément ") + e + QStringLiteral(" figure plusieurs fois");
    case Fault::LinkOutside:
        return QStringLiteral("le lien symbolique ") + e
               + QStringLiteral(" ne mène pas à un élément du dossier (sa cible : ")
               + quoted(printable(other)) + QLatin1Char(')');
    case Fault::SpecialEntry:
        return QStringLiteral("l'élément ") + e
               + QStringLiteral(" n'est ni un fichier ni un dossier");
    case Fault::ThroughLink:
        return QStringLiteral("l'élément ") + e + QStringLiteral(" passerait par le lien "
                                                                 "symbolique ")
               + quoted(other);
    case Fault::Conflict:
        return QStringLiteral("l'élément ") + e + QStringLiteral(" entre en conflit avec ")
               + quoted(other) + QStringLiteral(" (un fichier et un dossier du même nom)");
    case Fault::Encrypted:
        return QStringLiteral("l'élément ") + e + QStringLiteral(" est chiffré");
    case Fault::Unsupported:
        return QStringLiteral("l'élément ") + e
               + QStringLiteral(" est compressé par une méthode inconnue");
    default: return QString();
    }
}

} // namespace

// Gives a clause without capital or full stop, because UnpackMessage and PackMessage set it inside
// their own sentence. Which fields are read depends on the fault, and `position` has two meanings:
// a character offset for BadDigit, a byte count for NoSpace.
QString Outcome::reason() const
{
    const QString e = quoted(printable(entry));
    switch (fault) {
    case Fault::None: return QString();
    case Fault::Missing: return QStringLiteral("le fichier n'existe pas");
    case Fault::Unreadable:
        return QStringLiteral("le fichier ne peut pas être lu (") + systemReason(error)
               + QLatin1Char(')');
    case Fault::Empty: return QStringLiteral("le fichier est vide");
    case Fault::OddLength:
        return QStringLiteral("le fichier est endommagé (nombre impair de chiffres hexadécimaux)");
    // The offset counts from 0 and the text from 1: position 0 is shown as character 1.
    case Fault::BadDigit:
        return QStringLiteral("le fichier est endommagé (le caractère n° %1 n'est pas un "
                              "chiffre hexadécimal majuscule)")
            .arg(position + 1);
    case Fault::NotZip:
        return QStringLiteral("le fichier est endommagé (ce n'est pas une archive zip "
                              "complète et valide)");
    case Fault::BadName:
    case Fault::Duplicate:
    case Fault::LinkOutside:
    case Fault::SpecialEntry:
    case Fault::ThroughLink:
    case Fault::Conflict:
    case Fault::Encrypted:
    case Fault::Unsupported:
        return entryReason(*this, e);
    case Fault::Corrupt:
        return QStringLiteral("le fichier est endommagé (données de l'élément ") + e
               + QStringLiteral(" incorrectes)");
    case Fault::TooLarge:
        return QStringLiteral("le fichier est endommagé (l'élément ") + e
               + QStringLiteral(" dépasse la taille annoncée)");
    // MakePlan puts the bytes needed in `position`. Division rounds down, so one is added:
    // 5,000,000 bytes give 4 + 1 = 5, and a tiny part shows 1 rather than 0.
    case Fault::NoSpace:
        return QStringLiteral("il n'y a pas assez de place sur le disque (%1 Mo nécessaires)")
            .arg(position / (1024 * 1024) + 1);
    case Fault::NoFolder:
        return QStringLiteral("le dossier ") + e + QStringLiteral(" n'existe pas");
    case Fault::WriteFailed:
        return QStringLiteral("l'écriture de ") + e + QStringLiteral(" a échoué (")
               + systemReason(error) + QLatin1Char(')');
    case Fault::NoSource:
        return QStringLiteral("le dossier n'existe pas");
    // Here `other` wins over the errno; for Internal below, a non-zero errno wins over `other`.
    case Fault::ReadFailed:
        return QStringLiteral("la lecture de ") + e + QStringLiteral(" a échoué (")
               + (other.isEmpty() ? systemReason(error) : other) + QLatin1Char(')');
    case Fault::Cancelled: return QStringLiteral("l'opération a été annulée");
    case Fault::Internal:
        return QStringLiteral("erreur interne (") + (error ? systemReason(error) : other)
               + QLatin1Char(')');
    }
    // The switch has no default, so a compiler that checks enum switches can point out a Fault
    // added without a text.
    return QString();
}

QString UnpackMessage(const QString &hexPath, const Outcome &outcome)
{
    return QStringLiteral("Le fichier ") + hexPath
           + QStringLiteral(" ne peut pas être décompacté :\r\n") + outcome.reason()
           + QLatin1Char('.');
}

QString PackMessage(const QString &rep, const QString &hexPath, const Outcome &outcome)
{
    return QStringLiteral("Le dossier ") + rep + QStringLiteral(" ne peut pas être compacté dans ")
           + hexPath + QStringLiteral(" :\r\n") + outcome.reason() + QLatin1Char('.');
}

// On refusal `path` is left empty, though `isDir` is already set. `path` must not be the same
// object as `name`, since it is cleared before the name is read.
bool SafeEntryName(const QByteArray &name, QByteArray &path, bool &isDir)
{
    path.clear();
    isDir = name.endsWith('/');
    // Just one slash is taken off: "a/b/" becomes "a/b", while "a//" becomes "a/", whose empty
    // last element is refused below.
    QByteArray p = isDir ? name.left(name.size() - 1) : name;
    if (p.isEmpty() || p.startsWith('/') || p.contains('\\') || HasControl(p))
        return false;
    const QList<QByteArray> parts = p.split('/');
    for (const QByteArray &part : parts)
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    // "C:" and the like: a drive on the systems that have them.
    if (parts.first().contains(':'))
        return false;
    path = p;
    return true;
}

// Without the cast, where char is signed, the bytes of accented UTF-8 letters would be negative,
// hence below 32, and refused.
bool HasControl(const QByteArray &name)
{
    for (char c : name)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            return true;
    return false;
}

// The link "a/b/l" with target "../c/f" starts in "a/b", steps up to "a", then looks up "a/c" and
// "a/c/f". Stepping out ends the walk at once, even if later elements would lead back in.
Reach FollowLink(const QByteArray &link, const QByteArray &target,
                 const std::function<Node(const QByteArray &)> &lookup, bool missingIsNowhere)
{
    // Elements still to walk, the next one last; `at` is where the walk
    // stands, always a real folder inside.
    QList<QByteArray> at = link.split('/');
    // A target is relative to the folder holding the link, so the link's own name is dropped.
    at.removeLast();
    QList<QByteArray> todo;
    // Pushed in reverse because takeLast() reads from the end. A link met midway thus has its
    // target walked before the elements that followed it.
    const auto push = [&](const QByteArray &t) {
        const QList<QByteArray> parts = t.split('/');
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            todo.append(*it);
    };
    if (target.isEmpty() || target.startsWith('/'))
        return Reach::Outside;
    push(target);
    // Counts over the whole walk, which is what ends a cycle: a link to itself gives Loop at the
    // 33rd link met.
    int links = 0;
    while (!todo.isEmpty()) {
        const QByteArray part = todo.takeLast();
        if (part.isEmpty() || part == ".")
            continue;
        // Dropping the last element is right because links never stay in `at`: each was replaced
        // by its target.
        if (part == "..") {
            if (at.isEmpty())
                return Reach::Outside;
            at.removeLast();
            continue;
        }
        at.append(part);
        const Node node = lookup(at.join('/'));
        switch (node.kind) {
        case Node::Link:
            // Linux and macOS give up after 40 and 32 links.
            if (++links > 32)
                return Reach::Loop;
            if (node.target.isEmpty() || node.target.startsWith('/'))
                return Reach::Outside;
            at.removeLast();
            push(node.target);
            break;
        case Node::File:
            // Nothing can follow a file, not even a trailing slash: "f/" leaves an empty element
            // to walk and gives Nowhere.
            if (!todo.isEmpty())
                return Reach::Nowhere;
            break;
        case Node::Missing:
            // Otherwise the missing name stays in `at` as a folder, so that a later ".." is still
            // counted correctly.
            if (missingIsNowhere)
                return Reach::Nowhere;
            break;
        case Node::Folder:
            break;
        }
    }
    // Also the answer when the walk ends on the folder itself, as for "a/l" with target "..".
    return Reach::Inside;
}

QString FoldedName(const QByteArray &name)
{
    // Most names are ASCII, where both steps come down to lower case.
    if (std::all_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x80; }))
        return QString::fromLatin1(name.toLower());
    // Decomposing first makes a precomposed "É" and an "E" followed by a combining accent fold to
    // one key.
    return QString::fromUtf8(name).normalized(QString::NormalizationForm_D).toCaseFolded();
}

// Never below one, even without jobs. The limit of four applies to the default alone: with 100
// jobs, 8 cores give 4 workers, but `threads` = 6 gives 6.
int WorkerCount(const Options &options, qint64 jobs)
{
    int n = options.threads > 0 ? options.threads : qBound(1, QThread::idealThreadCount(), 4);
    return int(std::max<qint64>(1, std::min<qint64>(jobs, n)));
}

// Keeps the first fault and drops later ones; the result tells the caller whether its own was
// kept. The flag is raised after the outcome is stored.
bool FirstFault::set(const Outcome &outcome)
{
    std::lock_guard<std::mutex> l(m_lock);
    if (m_failed.load())
        return false;
    m_outcome = outcome;
    m_failed.store(true);
    return true;
}

Outcome FirstFault::get() const
{
    // The copy is made under the lock, so it cannot catch an outcome half written by set().
    std::lock_guard<std::mutex> l(m_lock);
    return m_outcome;
}

} // namespace PackedPart
