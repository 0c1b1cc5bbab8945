// Distribution and PackageInfo: what `installer` reads before anything is
// installed. The product archive offers one choice, the local system only,
// on both Mac processors; the component installs as root, in place (no
// bundle is relocated to where an older copy was found).

#include "Pkg.h"

namespace Pkg {

// toHtmlEscaped covers the angle brackets, the ampersand and the double quote but not the
// apostrophe. That one is replaced afterwards, since the ampersand of its entity would otherwise
// be escaped in turn.
QString Escaped(const QString &text)
{
    QString out = text.toHtmlEscaped();
    out.replace(QLatin1Char('\''), QStringLiteral("&apos;"));
    return out;
}

namespace {

// The leading space lets calls be chained straight after an element's name. The value must come in
// raw: one already passed through Escaped would have its ampersands escaped twice.
QString attr(const char *name, const QString &value)
{
    return QLatin1Char(' ') + QLatin1String(name) + QStringLiteral("=\"") + Escaped(value) + QLatin1Char('"');
}

} // namespace

// Builds the product archive's script as text. The identifier ties its parts together: the
// outline's inner line names the choice, the choice names the pkg-ref, and the last pkg-ref gives
// the version and the component, so all of them must carry the same string.
QByteArray DistributionXml(const Facts &f)
{
    // Escaped once for the places where it is joined by hand; the calls to attr below take
    // f.identifier raw, because they escape it themselves.
    const QString id = Escaped(f.identifier);
    QString x = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                               "<installer-gui-script minSpecVersion=\"2\">\n");
    x += QStringLiteral("    <title>") + Escaped(f.title) + QStringLiteral("</title>\n");
    x += QStringLiteral("    <options customize=\"never\" require-scripts=\"false\" "
                        "hostArchitectures=\"arm64,x86_64\"/>\n");
    x += QStringLiteral("    <domains enable_anywhere=\"false\" enable_currentUserHome=\"false\" "
                        "enable_localSystem=\"true\"/>\n");
    // Without a minimum the whole element is left out, rather than written with an empty version.
    if (!f.minimumSystem.isEmpty())
        x += QStringLiteral("    <allowed-os-versions>\n        <os-version") + attr("min", f.minimumSystem)
             + QStringLiteral("/>\n    </allowed-os-versions>\n");
    x += QStringLiteral("    <choices-outline>\n        <line choice=\"default\">\n            <line choice=\"")
         + id + QStringLiteral("\"/>\n        </line>\n    </choices-outline>\n");
    x += QStringLiteral("    <choice id=\"default\"/>\n");
    // The component hangs under the empty "default" choice and is hidden.
    x += QStringLiteral("    <choice id=\"") + id + QStringLiteral("\" visible=\"false\">\n        <pkg-ref id=\"")
         + id + QStringLiteral("\"/>\n    </choice>\n");
    // The "#" before the component's name says that it lies inside this same archive.
    x += QStringLiteral("    <pkg-ref") + attr("id", f.identifier) + attr("version", f.version)
         + attr("onConclusion", QStringLiteral("none")) + attr("installKBytes", QString::number(f.installKBytes))
         + QStringLiteral(">#") + QLatin1String(ComponentName) + QStringLiteral("</pkg-ref>\n");
    x += QStringLiteral("</installer-gui-script>\n");
    return x.toUtf8();
}

// Describes the component itself. The version, identifier and installed size come from the same
// Facts fields as in DistributionXml, so the two documents agree when both are built from one
// Facts.
QByteArray PackageInfoXml(const Facts &f)
{
    QString x = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pkg-info");
    x += attr("format-version", QStringLiteral("2")) + attr("identifier", f.identifier)
         + attr("version", f.version) + attr("install-location", QLatin1String(InstallLocation))
         + attr("auth", QStringLiteral("root")) + QStringLiteral(">\n");
    x += QStringLiteral("    <payload") + attr("numberOfFiles", QString::number(f.fileCount))
         + attr("installKBytes", QString::number(f.installKBytes)) + QStringLiteral("/>\n");
    x += QStringLiteral("    <bundle-version>\n");
    // The identifier is written twice, as `id` and as CFBundleIdentifier. With no bundles the
    // surrounding element stays, empty.
    for (const Facts::Bundle &b : f.bundles)
        x += QStringLiteral("        <bundle") + attr("id", b.identifier) + attr("CFBundleIdentifier", b.identifier)
             + attr("path", b.path) + attr("CFBundleShortVersionString", b.shortVersion)
             + attr("CFBundleVersion", b.version) + QStringLiteral("/>\n");
    x += QStringLiteral("    </bundle-version>\n");
    // Both scripts are declared whatever the facts hold, so the component has to carry files with
    // exactly these names.
    x += QStringLiteral("    <scripts>\n        <preinstall file=\"./preinstall\"/>\n"
                        "        <postinstall file=\"./postinstall\"/>\n    </scripts>\n");
    x += QStringLiteral("</pkg-info>\n");
    return x.toUtf8();
}

} // namespace Pkg
