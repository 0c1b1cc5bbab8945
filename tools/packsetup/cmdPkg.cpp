// packsetup pkg SETUP_APP OUT.pkg [--identifier ID] [--version V] [--munki OUT.plist]
//
// Wraps a finished installer bundle in a flat installer package for the
// fleet tools: the bundle is installed under /Library/Application Support/
// Tarvello, then its tarvello-setup installs the product for the person at
// the screen. Everything is checked before anything is written, the parts
// included; the package and the Munki item are written under temporary
// names beside them and take their places at the end.

#include "commands.h"
#include "files/packed/PackedPart.h"
#include "pkg/Pkg.h"
#include "system/sysBundle.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Turns one installer bundle into a package and, with --munki, a property list describing that
// package. cmdPkg drives the steps in order: parse fills Options, checkBundle reads the product's
// identity from the unpacked Prog1, chooseIdentity and checkPlaces settle names and destinations,
// then writePackage and writeMunki work in one temporary folder. Pkg::Facts carries the
// identifier, version and sizes to both outputs, so they agree. From chooseIdentity on, these
// steps report by returning a French message, empty for success, which cmdPkg prints through
// failed.
const char *const Usage = "pkg SETUP_APP OUT.pkg [--identifier ID] [--version V] [--munki OUT.plist]";
// Base names of the files under Contents/InstData. Prog1 must stay among them, since checkBundle
// reads the product's property list from its unpacked folder.
const char *const Parts[] = {"Prog1", "Prog2", "Aide", "Data"};
// The bundle's name inside the package, whatever SETUP_APP is called on disk. bundlesIn cuts this
// prefix off entry paths to find the same folder on disk.
const char *const PayloadName = "Setup_Tarvello.app";

bool fail(const QString &message)
{
    Packsetup::error(message);
    return false;
}

// The twin of fail for cmdPkg itself, which returns an exit status and not a bool.
int failed(const QString &message)
{
    Packsetup::error(message);
    return 1;
}

// The bundle's parts, each unpacked as the installation will unpack it: a
// package that would fail on every Mac is refused here. The product bundle
// from Prog1 says what it is.
bool checkBundle(const QString &app, QString &identifier, QString &version, QString &minimum)
{
    if (!QFileInfo(app).isDir())
        return fail(QStringLiteral("le bundle ") + app + QStringLiteral(" n'existe pas."));
    const QString setup = app + QStringLiteral("/Contents/MacOS/tarvello-setup");
    if (!QFileInfo(setup).isExecutable())
        return fail(app + QStringLiteral(" n'est pas un bundle d'installation : ") + setup + QStringLiteral(" manque."));
    // Holds the unpacked parts until this function returns, when its destructor deletes them; what
    // is needed from the product must be copied out before then.
    QTemporaryDir temp;
    if (!temp.isValid())
        return fail(QStringLiteral("impossible de créer un dossier temporaire."));
    for (const char *p : Parts) {
        const QString part = app + QStringLiteral("/Contents/InstData/") + QLatin1String(p) + QStringLiteral(".txt");
        const QString into = temp.filePath(QLatin1String(p));
        if (!QDir().mkpath(into))
            return fail(QStringLiteral("impossible de créer un dossier temporaire."));
        const PackedPart::Outcome o = PackedPart::Unpack(part, into);
        if (!o.ok())
            return fail(PackedPart::UnpackMessage(part, o));
    }
    const QString product = temp.filePath(QStringLiteral("Prog1"));
    // An empty value is no failure here: chooseIdentity decides whether an option makes up for it.
    identifier = BundleInfoString(product, "CFBundleIdentifier");
    version = BundleInfoString(product, "CFBundleShortVersionString");
    minimum = BundleInfoString(product, "LSMinimumSystemVersion");
    return true;
}

bool validIdentifier(const QString &id)
{
    // At least two names joined by single dots: "org.example" passes, "example" and "org..example"
    // do not.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$"));
    return id.size() <= 200 && re.match(id).hasMatch();
}

// A version a fleet tool can compare: never empty, never only zeros.
bool validVersion(const QString &v)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z._+-]*$"));
    // Matches digits 0 and dots alone, so "0.0.0" is refused while "0.1" passes. The first pattern
    // already refuses ".5", which starts with a dot.
    static const QRegularExpression zero(QStringLiteral("^[0.]*$"));
    return v.size() <= 100 && re.match(v).hasMatch() && !zero.match(v).hasMatch();
}

// An earlier package or item may be replaced; nothing else is.
bool replaceable(const QString &path, const QByteArray &magic)
{
    const QFileInfo fi(path);
    // exists() follows links and is false for a dangling one, so the link itself is tested too;
    // otherwise it would pass for a free place.
    if (!fi.exists() && !fi.isSymLink())
        return true;
    if (!fi.isFile() || fi.isSymLink())
        return false;
    QFile f(path);
    // The magic may stand anywhere in the first 4096 bytes, because "<plist" comes after the XML
    // declaration. An empty or unreadable file is refused.
    return f.open(QIODevice::ReadOnly) && f.read(4096).contains(magic);
}

// Describes the .app folders of the payload, the installer itself and those nested in it, for the
// package's facts.
std::vector<Pkg::Facts::Bundle> bundlesIn(const QString &app, const std::vector<Pkg::Entry> &entries)
{
    std::vector<Pkg::Facts::Bundle> out;
    const QByteArray top = QByteArray("./") + PayloadName;
    for (const Pkg::Entry &e : entries) {
        if (e.kind != Pkg::Entry::Folder || !e.path.endsWith(".app"))
            continue;
        // Maps a payload path back to disk: with the 20 bytes of "./Setup_Tarvello.app" cut,
        // "./Setup_Tarvello.app/Contents/X.app" becomes app + "/Contents/X.app", and the top entry
        // becomes app itself.
        const QString disk = app + QString::fromUtf8(e.path.mid(top.size()));
        if (!QFileInfo(disk + QStringLiteral("/Contents/Info.plist")).isFile())
            continue;
        Pkg::Facts::Bundle b;
        b.path = QString::fromUtf8(e.path);
        b.identifier = BundleInfoString(disk, "CFBundleIdentifier");
        b.shortVersion = BundleInfoString(disk, "CFBundleShortVersionString");
        b.version = BundleVersion(disk);
        if (!b.identifier.isEmpty())
            out.push_back(b);
    }
    return out;
}

// A script whose text is held in memory. Its mode carries the execute bits, and its size must
// equal the length of its bytes.
Pkg::Entry scriptEntry(const char *name, const QByteArray &text)
{
    Pkg::Entry e;
    e.path = QByteArray("./") + name;
    e.mode = 0755;
    e.size = text.size();
    e.bytes = text;
    e.gid = 0;
    return e;
}

// Reads the file through the hash to its end; `hex` is left untouched on failure.
bool sha256Of(const QString &path, QString &hex)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !h.addData(&f))
        return false;
    hex = QString::fromLatin1(h.result().toHex());
    return true;
}

// After parse, app and out are absolute, while munki stays as typed for messages and cmdPkg makes
// its own absolute copy. An empty identifier or version means the product's.
struct Options {
    QString app, out, identifier, version, munki;
};

bool parse(const QStringList &args, Options &o)
{
    // Each option points at its field in `o`, so storing through the map fills the structure
    // directly.
    QMap<QString, QString *> named{{QStringLiteral("--identifier"), &o.identifier},
                                   {QStringLiteral("--version"), &o.version},
                                   {QStringLiteral("--munki"), &o.munki}};
    QStringList positional;
    QStringList seen;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (named.contains(a)) {
            // An option needs a value and may come once. The value is taken as it stands, even
            // when it starts with a dash.
            if (i + 1 >= args.size() || seen.contains(a))
                return false;
            seen << a;
            *named[a] = args[++i];
        } else if (a.startsWith(QLatin1Char('-'))) {
            return false;
        } else {
            positional << a;
        }
    }
    if (positional.size() != 2)
        return false;
    // cleanPath drops a trailing slash, so that paths built by appending "/Contents/..." stay
    // regular.
    o.app = QDir::cleanPath(QFileInfo(positional[0]).absoluteFilePath());
    o.out = QFileInfo(positional[1]).absoluteFilePath();
    // An empty --munki would otherwise look like no --munki, and the item would be skipped without
    // a word.
    return !(seen.contains(QStringLiteral("--munki")) && o.munki.isEmpty());
}

// Whether `path` would lie in `folder`, judged from its nearest existing
// folder: nothing is made before the answer.
bool inside(const QString &path, const QString &folder)
{
    QString existing = path;
    // Climbs to the first folder that exists, because canonicalFilePath is empty for a missing
    // path. For /a/new/sub with only /a present, /a is judged.
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath())
        existing = QFileInfo(existing).absolutePath();
    const QString f = QFileInfo(folder).canonicalFilePath();
    const QString p = QFileInfo(existing).canonicalFilePath();
    // The slash keeps a sibling out: /a/S.app2 starts with /a/S.app but is not inside it.
    return !f.isEmpty() && !p.isEmpty() && (p == f || p.startsWith(f + QLatin1Char('/')));
}

struct Product {
    QString identifier, version, minimum;
};

// The package's identifier and version: given, or the product's. A French
// message when they cannot be used.
QString chooseIdentity(const Options &o, const Product &product, QString &identifier, QString &version)
{
    identifier = o.identifier;
    // The suffix keeps the package's identifier apart from the product's: "org.example.app" gives
    // "org.example.app.setup".
    if (identifier.isEmpty() && !product.identifier.isEmpty())
        identifier = product.identifier + QStringLiteral(".setup");
    if (identifier.isEmpty())
        return QStringLiteral("Tarvello.app n'a pas d'identifiant (CFBundleIdentifier) : donnez --identifier.");
    if (!validIdentifier(identifier))
        return QStringLiteral("identifiant invalide « ") + identifier
               + QStringLiteral(" » : des lettres, des chiffres et des tirets, en noms séparés par des points.");
    version = o.version.isEmpty() ? product.version : o.version;
    if (version.isEmpty())
        return QStringLiteral("Tarvello.app n'a pas de version (CFBundleShortVersionString) : donnez --version.");
    if (!validVersion(version))
        return QStringLiteral("version invalide « ") + version
               + QStringLiteral(" » : des chiffres, des lettres et « . _ + - », jamais « 0 ».");
    // Needed even when --identifier and --version are given: those name the package, while the
    // item also carries the product's own identity.
    if (!o.munki.isEmpty() && (product.identifier.isEmpty() || !validVersion(product.version)))
        return QStringLiteral("l'élément Munki reconnaît Tarvello.app à son identifiant et à sa version, "
                              "que son Info.plist ne donne pas.");
    return QString();
}

// Where the package and the item go: outside the bundle, in place of an
// earlier one or of nothing.
QString checkPlaces(const Options &o, const QString &munki)
{
    const QString parent = QFileInfo(o.out).absolutePath();
    if (inside(parent, o.app) || (!munki.isEmpty() && inside(QFileInfo(munki).absolutePath(), o.app)))
        return QStringLiteral("le paquet ne peut pas être fait dans le bundle qu'il emporte.");
    if (!replaceable(o.out, "xar!"))
        return o.out + QStringLiteral(" existe déjà et n'est pas un paquet.");
    // The same path for both would let the second rename overwrite the package just made.
    if (!munki.isEmpty() && (munki == o.out || !replaceable(munki, "<plist")))
        return munki + QStringLiteral(" existe déjà et n'est pas une liste de propriétés.");
    // Made here because cmdPkg then creates its temporary folder in `parent`. This comes after the
    // refusals above, so a refused request creates no folder.
    for (const QString &dir : {parent, munki.isEmpty() ? parent : QFileInfo(munki).absolutePath()})
        if (!QDir().mkpath(dir))
            return QStringLiteral("le dossier ") + dir + QStringLiteral(" ne peut pas être créé.");
    return QString();
}

// Payload, Scripts and Bom in `work`, then the container at `pkgFile`.
QString writePackage(const QString &work, const std::vector<Pkg::Entry> &payload, const Pkg::Facts &facts,
                     const QString &pkgFile)
{
    const QString payloadFile = work + QStringLiteral("/Payload");
    const QString scriptsFile = work + QStringLiteral("/Scripts");
    Pkg::Entry scriptsRoot;
    scriptsRoot.kind = Pkg::Entry::Folder;
    scriptsRoot.path = ".";
    scriptsRoot.mode = 0755;
    scriptsRoot.gid = 0;
    const std::vector<Pkg::Entry> scripts{scriptsRoot, scriptEntry("preinstall", Pkg::PreinstallScript()),
                                          scriptEntry("postinstall", Pkg::PostinstallScript())};
    QByteArray bom;
    QString why;
    // Payload and Bom come from the same entries, so the list of files matches what is packed. The
    // first failure leaves its reason in `why` and stops the rest.
    if (!Pkg::WriteCpio(payload, payloadFile, why) || !Pkg::WriteCpio(scripts, scriptsFile, why)
        || !Pkg::BomBytes(payload, bom, why))
        return QStringLiteral("écriture impossible du paquet : ") + why;
    const QByteArray component(Pkg::ComponentName);
    // The component's folder is listed before the members named under it. A member takes its
    // content from a file in `work`, as Payload and Scripts do, or from bytes in memory.
    const std::vector<Pkg::Member> members{
        {"Distribution", false, {}, Pkg::DistributionXml(facts)},
        {component, true, {}, {}},
        {component + "/Bom", false, {}, bom},
        {component + "/Payload", false, payloadFile, {}},
        {component + "/Scripts", false, scriptsFile, {}},
        {component + "/PackageInfo", false, {}, Pkg::PackageInfoXml(facts)},
    };
    if (!Pkg::WriteXar(members, pkgFile, why))
        return QStringLiteral("écriture impossible du paquet : ") + why;
    QFile::setPermissions(pkgFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return QString();
}

QString writeMunki(const Options &o, const Product &product, const Pkg::Facts &facts, const QString &pkgFile,
                   const QString &itemFile)
{
    Pkg::MunkiFacts m;
    m.name = QStringLiteral("Tarvello");
    m.version = facts.version;
    m.identifier = facts.identifier;
    m.packageFile = QFileInfo(o.out).fileName();
    m.minimumSystem = facts.minimumSystem;
    m.productIdentifier = product.identifier;
    m.productVersion = product.version;
    // Rounds up to whole kilobytes: 1024 bytes give 1, 1025 give 2.
    m.itemKBytes = (QFileInfo(pkgFile).size() + 1023) / 1024;
    m.installKBytes = facts.installKBytes;
    QFile item(itemFile);
    // Must run before MunkiPlist, which puts the digest in the text, and after the package is
    // complete, since any later change to its bytes would make the digest wrong.
    const bool hashed = sha256Of(pkgFile, m.sha256);
    const QByteArray text = Pkg::MunkiPlist(m);
    // The flush brings a write error out here, before the item is moved into place.
    if (!hashed || !item.open(QIODevice::WriteOnly) || item.write(text) != text.size() || !item.flush())
        return QStringLiteral("écriture impossible de ") + o.munki + QLatin1Char('.');
    return QString();
}

bool renamed(const QString &from, const QString &to)
{
    // The C call replaces an existing file in one step, where QFile::rename refuses when the
    // target exists.
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

int cmdPkg(const QStringList &args)
{
    Options o;
    if (!parse(args, o))
        return Packsetup::usage(QString::fromLatin1(Usage));
    Product product;
    if (!checkBundle(o.app, product.identifier, product.version, product.minimum))
        return 1;
    Pkg::Facts facts;
    const QString munki = o.munki.isEmpty() ? QString() : QFileInfo(o.munki).absoluteFilePath();
    // Fills facts.identifier and facts.version, which the package's XML and the item both use, so
    // it must come before either is written.
    QString why = chooseIdentity(o, product, facts.identifier, facts.version);
    if (why.isEmpty())
        why = checkPlaces(o, munki);
    if (!why.isEmpty())
        return failed(why);

    std::vector<Pkg::Entry> payload;
    if (!Pkg::WalkTree(o.app, PayloadName, payload, why))
        return failed(QStringLiteral("lecture impossible du bundle : ") + why);
    facts.title = QStringLiteral("Tarvello");
    // The installer's own minimum system comes first; the product's only stands in when the
    // installer gives none.
    facts.minimumSystem = BundleInfoString(o.app, "LSMinimumSystemVersion");
    if (facts.minimumSystem.isEmpty())
        facts.minimumSystem = product.minimum;
    facts.fileCount = Pkg::FileCount(payload);
    facts.installKBytes = Pkg::InstallKBytes(payload);
    facts.bundles = bundlesIn(o.app, payload);

    const QString parent = QFileInfo(o.out).absolutePath();
    // Lies in the package's destination folder, so the final rename of the package stays within
    // one folder tree. Its destructor removes whatever is left in it, on failure as on success.
    QTemporaryDir work(parent + QStringLiteral("/.") + QFileInfo(o.out).fileName() + QStringLiteral("-XXXXXX"));
    if (!work.isValid())
        return failed(QStringLiteral("impossible de créer un dossier temporaire dans ") + parent + QLatin1Char('.'));
    const QString pkgFile = work.filePath(QStringLiteral("package.pkg"));
    const QString itemFile = work.filePath(QStringLiteral("item.plist"));
    why = writePackage(work.path(), payload, facts, pkgFile);
    // The item records the package's size and digest, so it is written only once the package is
    // finished.
    if (why.isEmpty() && !munki.isEmpty())
        why = writeMunki(o, product, facts, pkgFile, itemFile);
    if (!why.isEmpty())
        return failed(why);
    // Both are whole before either takes its place.
    if (!renamed(pkgFile, o.out))
        return failed(QStringLiteral("impossible de créer ") + o.out + QLatin1Char('.'));
    if (!munki.isEmpty() && !renamed(itemFile, munki))
        return failed(QStringLiteral("impossible de créer ") + munki + QLatin1Char('.'));
    return 0;
}
