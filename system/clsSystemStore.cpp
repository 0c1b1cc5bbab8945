// The settings store: a tagged-text document kept whole in memory and
// written back, scrambled, after every change.
//
// The document has no escaping and its file keeps one byte per character, so
// a value or name that would not read back as it was given (a character
// above 255, or text forming a tag of its own path) is refused rather than
// stored mangled.

#include "system/clsSystem.h"

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "util/utlStrings.h"

#include <QFile>

namespace {

const QChar Backslash(QLatin1Char('\\'));

QString NewDocument()
{
    return QStringLiteral("<CURRENT_USER></CURRENT_USER>\r\n");
}

QString quoted(const QString &text)
{
    return QStringLiteral("« ") + text + QStringLiteral(" »");
}

// The first character that one byte cannot hold, or a null character.
QChar wideChar(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() > 255)
            return c;
    return QChar();
}

QString shownChar(const QString &text, QChar c)
{
    // A surrogate is half a character; show the whole one.
    const int i = int(text.indexOf(c));
    if (c.isHighSurrogate() && i + 1 < text.size())
        return text.mid(i, 2);
    return QString(c);
}

QString trimmedLow(const QString &text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && text[b].unicode() <= 32)
        ++b;
    while (e > b && text[e - 1].unicode() <= 32)
        --e;
    return text.mid(b, e - b);
}

// A damaged document (an element whose closing tag is missing, or stands
// before its opening tag) can swallow what is added to it: the new element is
// written but its path no longer reaches it. Such a change is taken back and
// refused rather than reported as recorded.
void showDamaged(const QString &storePath, const QString &what)
{
    ShowDial(QStringLiteral("Le fichier des réglages ") + quoted(storePath)
                 + QStringLiteral(" est endommagé : ") + what,
             QStringLiteral("O"), QStringLiteral("O"), QStringLiteral("E"), 0, QStringLiteral("CC"));
}

} // namespace

QString MacSys::RegInfoRoot(quint32 Root) const
{
    switch (Root) {
    case RegCurrentUser:
        return QStringLiteral("CURRENT_USER");
    case RegClassesRoot:
        return QStringLiteral("CLASSES_ROOT");
    default:
        return QString();
    }
}

QString MacSys::RegKeyPath(quint32 Root, const QString &KeyPath) const
{
    return RegInfoRoot(Root) + Backslash + KeyPath;
}

QString MacSys::RegValuePath(quint32 Root, const QString &KeyPath, const QString &ValName) const
{
    return RegKeyPath(Root, KeyPath) + Backslash + ValName;
}

QString MacSys::RegInfoRefusal(quint32 Root, const QString &KeyPath, const QString &ValName,
                               const QString &Value)
{
    QStringList names;
    // An empty ValName adds no name: the path is then the key's own.
    SplitToList(names, RegValuePath(Root, KeyPath, ValName), 0, Backslash);
    for (const QString &name : qAsConst(names)) {
        const QChar c = wideChar(name);
        if (!c.isNull())
            return QStringLiteral("Le réglage ") + quoted(name)
                + QStringLiteral(" ne peut pas être enregistré : le caractère ")
                + quoted(shownChar(name, c)) + QStringLiteral(" n'y est pas pris en charge.");
        if (name.contains(QLatin1Char('<')) || name.contains(QLatin1Char('>')))
            return QStringLiteral("Le réglage ") + quoted(name)
                + QStringLiteral(" ne peut pas être enregistré : un nom de réglage ne peut contenir ni « < » ni « > ».");
    }
    const QChar c = wideChar(Value);
    if (!c.isNull())
        return QStringLiteral("Impossible d'enregistrer ") + quoted(Value)
            + QStringLiteral(" : le caractère ") + quoted(shownChar(Value, c))
            + QStringLiteral(" n'est pas pris en charge par le fichier des réglages.");
    for (const QString &name : qAsConst(names)) {
        for (const QString &tag : {QLatin1Char('<') + name + QLatin1Char('>'),
                                   QStringLiteral("</") + name + QLatin1Char('>')}) {
            if (Value.contains(tag))
                return QStringLiteral("Impossible d'enregistrer ") + quoted(Value)
                    + QStringLiteral(" : le texte ") + quoted(tag)
                    + QStringLiteral(" est réservé à la structure du fichier des réglages.");
        }
    }
    return QString();
}

bool MacSys::RefuseIfNeeded(quint32 Root, const QString &KeyPath, const QString &ValName,
                            const QString &Value)
{
    const QString why = RegInfoRefusal(Root, KeyPath, ValName, Value);
    if (why.isEmpty())
        return false;
    ShowDial(why, QStringLiteral("O"), QStringLiteral("O"), QStringLiteral("E"), 0,
             QStringLiteral("CC"));
    return true;
}

bool MacSys::RegInfoKeyExists(quint32 Root, const QString &KeyPath)
{
    const QString content = GetTagValue(InfosData, RegInfoRoot(Root), QString());
    return !content.isEmpty() && TagKeyExists(content, KeyPath);
}

bool MacSys::ValidateRegInfoKey(quint32 Root, const QString &KeyPath)
{
    if (RegInfoKeyExists(Root, KeyPath))
        return true;
    if (LoadFailed)
        return false;
    if (RefuseIfNeeded(Root, KeyPath, QString(), QString()))
        return false;
    const QString before = InfosData;
    SetTagKeyValue(InfosData, QString(), RegKeyPath(Root, KeyPath));
    if (!TagKeyExists(InfosData, RegKeyPath(Root, KeyPath))) {
        InfosData = before;
        showDamaged(InfosPath, QStringLiteral("la clé ") + quoted(KeyPath)
                                   + QStringLiteral(" ne peut pas y être créée."));
        return false;
    }
    SaveRegInfos();
    return true;
}

QString MacSys::GetRegInfoValue(quint32 Root, const QString &KeyPath, const QString &ValName)
{
    return GetTagKeyValue(InfosData, RegValuePath(Root, KeyPath, ValName));
}

bool MacSys::SetRegInfoStr(quint32 Root, const QString &KeyPath, const QString &ValName,
                           const QString &Value)
{
    if (LoadFailed || RefuseIfNeeded(Root, KeyPath, ValName, Value))
        return false;
    const QString before = InfosData;
    const QString path = RegValuePath(Root, KeyPath, ValName);
    SetTagKeyValue(InfosData, Value, path);
    if (!TagKeyExists(InfosData, path) || GetTagKeyValue(InfosData, path) != trimmedLow(Value)) {
        InfosData = before;
        showDamaged(InfosPath, QStringLiteral("le réglage ") + quoted(ValName)
                                   + QStringLiteral(" ne peut pas y être enregistré."));
        return false;
    }
    SaveRegInfos();
    return true;
}

bool MacSys::SetRegInfoInt(quint32 Root, const QString &KeyPath, const QString &ValName, int Value)
{
    return SetRegInfoStr(Root, KeyPath, ValName, QString::number(Value));
}

void MacSys::RemoveRegInfoKey(quint32 Root, const QString &KeyPath)
{
    if (LoadFailed)
        return;
    RemoveTagKey(InfosData, RegKeyPath(Root, KeyPath));
    SaveRegInfos();
}

void MacSys::LoadRegInfos()
{
    if (!FileExists(InfosPath)) {
        InfosData = NewDocument();
        SaveRegInfos();
        return;
    }
    TBytes bytes;
    if (GFil->ReadBinaryFile(InfosPath, bytes, false) != 0) {
        InfosData.clear();
        LoadFailed = true;
        return;
    }
    InfosData = BytesToStr(CryptData(bytes, 2));
}

void MacSys::DropRegInfos()
{
    Dropped = true;
}

void MacSys::SaveRegInfos()
{
    if (LoadFailed || Dropped)
        return;
    // The shared data folder may have been removed with the projects
    // folder that it was: the store makes it again.
    GFil->ValidatePath(InfosDir);
    GFil->WriteASCIIFile(InfosPath, InfosData,
                         [this](const TBytes &text, int ed) { return CryptData(text, ed); });
}

bool ReadStoreDocument(const QString &path, TBytes &document, QString &error)
{
    if (!FileExists(path)) {
        error = QStringLiteral("fichier des réglages introuvable : ") + path;
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("lecture impossible de ") + path + QStringLiteral(" : ") + f.errorString();
        return false;
    }
    const TBytes bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        error = QStringLiteral("lecture impossible de ") + path + QStringLiteral(" : ") + f.errorString();
        return false;
    }
    GenSys plain;
    document = plain.CryptData(bytes, 2);
    return true;
}
