// The settings store loading a file of any content, then used as the
// installer uses it, saved, and loaded again.
//
// Input: a mode byte, then the store's plain document. The target scrambles
// the document to make the file, so every possible file can be reached (the
// scrambling is one-to-one) while the corpus stays readable. Mode bits: 0
// validate the product key, 1 record a value, 2 remove the key, 3-4 the
// root (current user, classes, another value); with bit 5 the text after the
// last NUL byte is the value to record rather than a fixed folder.

#include "FuzzSupport.h"

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "system/sysGlobals.h"
#include "system/clsSystem.h"

#include <QDir>

namespace {

const QString Key = QStringLiteral("Software\\TarvelloTime");
const QString ValName = QStringLiteral("ProjDir");

QString trimmed(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 32)
        ++b;
    while (e > b && s[e - 1].unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}

QString show(const QByteArray &b)
{
    QString out;
    for (char c : b.left(400))
        out += quint8(c) < 32 || quint8(c) > 126 ? QStringLiteral("\\x%1").arg(quint8(c), 2, 16, QLatin1Char('0'))
                                                  : QString(QLatin1Char(c));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Fuzz::Input in(data, size);
    QByteArray doc = in.rest();
    QString value = QStringLiteral("/Users/Shared/Tarvello/Projets");
    if ((in.mode() & 32) && doc.contains('\0')) {
        const qsizetype cut = doc.lastIndexOf('\0');
        value = QString::fromLatin1(doc.mid(cut + 1));
        doc.truncate(cut);
    }
    const quint32 roots[] = {RegCurrentUser, RegClassesRoot, 0x80000002u, RegCurrentUser};
    const quint32 root = roots[(in.mode() >> 3) & 3];

    const QString folder = Fuzz::scratchFolder() + QStringLiteral("/store");
    Fuzz::removeTree(folder);
    QDir().mkpath(folder);
    SharedDir = folder;
    DialGateway::clearRules();
    DialGateway::clearHistory();
    DialGateway::addRule(QString(), QStringLiteral("N"), -1);

    const QString file = folder + QStringLiteral("/RegInfos.infos");
    GenSys plain;
    FUZZ_CHECK(Fuzz::writeFile(file, plain.CryptData(doc, 1)), file);
    const QString what = QStringLiteral("document ") + show(doc);

    MacFiles files;
    QString saved;
    QString readBefore;
    {
        MacSys sys(&files);
        // Every byte of the file comes back as one character.
        FUZZ_CHECK(sys.StoreDocument() == QString::fromLatin1(doc), what);
        sys.RegInfoKeyExists(root, Key);
        sys.GetRegInfoValue(root, Key, QStringLiteral("InstallDir"));

        // A root of another value has no element of its own, so the key is
        // looked for anywhere: only the two named roots can be checked.
        const bool named = root == RegCurrentUser || root == RegClassesRoot;
        if (in.mode() & 1) {
            if (sys.ValidateRegInfoKey(root, Key) && named)
                FUZZ_CHECK(sys.RegInfoKeyExists(root, Key), what + QStringLiteral(" key missing after validation"));
        }
        if (in.mode() & 2) {
            const QString before = sys.StoreDocument();
            if (sys.SetRegInfoStr(root, Key, ValName, value))
                FUZZ_CHECK(sys.GetRegInfoValue(root, Key, ValName) == trimmed(value),
                           what + QStringLiteral(" read back ") + sys.GetRegInfoValue(root, Key, ValName));
            else
                FUZZ_CHECK(sys.StoreDocument() == before, what);
        }
        if (in.mode() & 4)
            sys.RemoveRegInfoKey(root, Key);
        saved = sys.StoreDocument();
        readBefore = sys.GetRegInfoValue(root, Key, ValName);
    }

    // What was in memory is what the file holds, and what the next launch reads.
    FUZZ_CHECK(plain.CryptData(Fuzz::readFile(file), 2) == saved.toLatin1(), what);
    TBytes viaTool;
    QString error;
    FUZZ_CHECK(ReadStoreDocument(file, viaTool, error) && viaTool == saved.toLatin1(), what + error);
    {
        MacSys again(&files);
        FUZZ_CHECK(again.StoreDocument() == saved, what);
        FUZZ_CHECK(again.GetRegInfoValue(root, Key, ValName) == readBefore, what);
    }
    // Nothing but the store itself is left in its folder.
    FUZZ_CHECK(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                   == QStringList{QStringLiteral("RegInfos.infos")},
               what);
    DialGateway::clearRules();
    DialGateway::clearHistory();
    return 0;
}
