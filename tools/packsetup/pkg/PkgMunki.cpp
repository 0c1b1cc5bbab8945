// The Munki item: what Munki installs (the package), how it knows the
// product is there (the receipt and Tarvello.app's own version), what must
// be closed first, and how it removes it.

#include "Pkg.h"

namespace Pkg {

namespace {

// Builds the item's property list as text, from small helpers that each give one key or one value
// as a finished line. MunkiPlist joins them in pairs, since in a plist dictionary a value belongs
// to the key just before it. Nested arrays and dictionaries are written out by hand, with str()
// given a deeper indent to match.
QString key(const char *k) { return QStringLiteral("\t<key>") + QLatin1String(k) + QStringLiteral("</key>\n"); }
// Values go through Escaped because names and scripts may hold characters that XML reserves, such
// as & and <.
QString str(const QString &v, const char *indent = "\t")
{
    return QLatin1String(indent) + QStringLiteral("<string>") + Escaped(v) + QStringLiteral("</string>\n");
}
QString integer(qint64 v) { return QStringLiteral("\t<integer>") + QString::number(v) + QStringLiteral("</integer>\n"); }

} // namespace

QByteArray MunkiPlist(const MunkiFacts &f)
{
    QString x = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n");
    x += key("name") + str(f.name);
    x += key("display_name") + str(f.name);
    x += key("version") + str(f.version);
    x += key("installer_type") + str(QStringLiteral("pkg"));
    x += key("installer_item_location") + str(f.packageFile);
    x += key("installer_item_hash") + str(f.sha256);
    x += key("installer_item_size") + integer(f.itemKBytes);
    x += key("installed_size") + integer(f.installKBytes);
    // The key is left out altogether when any system will do, rather than written with an empty
    // value.
    if (!f.minimumSystem.isEmpty())
        x += key("minimum_os_version") + str(f.minimumSystem);
    x += key("blocking_applications") + QStringLiteral("\t<array>\n") + str(QStringLiteral("Tarvello.app"), "\t\t")
         + QStringLiteral("\t</array>\n");
    // The receipt is matched on the package's own identifier and version, while the installs entry
    // below uses the product's; the two versions may differ.
    x += key("receipts") + QStringLiteral("\t<array>\n\t\t<dict>\n")
         + QStringLiteral("\t\t\t<key>packageid</key>\n") + str(f.identifier, "\t\t\t")
         + QStringLiteral("\t\t\t<key>version</key>\n") + str(f.version, "\t\t\t")
         + QStringLiteral("\t\t</dict>\n\t</array>\n");
    x += key("installs") + QStringLiteral("\t<array>\n\t\t<dict>\n")
         + QStringLiteral("\t\t\t<key>type</key>\n") + str(QStringLiteral("application"), "\t\t\t")
         + QStringLiteral("\t\t\t<key>path</key>\n") + str(QStringLiteral("/Applications/Tarvello.app"), "\t\t\t")
         + QStringLiteral("\t\t\t<key>CFBundleIdentifier</key>\n") + str(f.productIdentifier, "\t\t\t")
         + QStringLiteral("\t\t\t<key>CFBundleShortVersionString</key>\n") + str(f.productVersion, "\t\t\t")
         + QStringLiteral("\t\t\t<key>version_comparison_key</key>\n")
         + str(QStringLiteral("CFBundleShortVersionString"), "\t\t\t")
         + QStringLiteral("\t\t</dict>\n\t</array>\n");
    x += key("uninstallable") + QStringLiteral("\t<true/>\n");
    x += key("uninstall_method") + str(QStringLiteral("uninstall_script"));
    // The whole script travels inside the string element, so its quotes, redirections and line
    // breaks must come back unchanged once the XML is read. It gets the same identifier as the
    // receipt above, so it forgets that very receipt.
    x += key("uninstall_script") + str(QString::fromUtf8(UninstallScript(f.identifier)));
    x += QStringLiteral("</dict>\n</plist>\n");
    // Must stay UTF-8, as the XML declaration at the top says; the script's messages hold accented
    // letters.
    return x.toUtf8();
}

} // namespace Pkg
