/*
 * Reads single string values out of a bundle's property list and, on top of that, checks that the
 * bundle has its program. BundleVersion and BundleComplete both go through BundleInfoString, which
 * parses the file anew on each call and turns a failure into an empty string.
 */
#include "system/sysBundle.h"

#include <QFile>
#include <QFileInfo>

#include <plist/plist.h>

#include <cstdlib>

QString BundleInfoString(const QString &bundle, const char *key)
{
    QFile file(bundle + QStringLiteral("/Contents/Info.plist"));
    // A property list is a few kilobytes; anything far larger is no bundle's.
    if (!file.open(QIODevice::ReadOnly) || file.size() > (1 << 20))
        return QString();
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return QString();
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    QString value;
    if (root && plist_get_node_type(root) == PLIST_DICT) {
        // The node belongs to `root`: it has to be read before plist_free and is not freed by
        // itself.
        plist_t node = plist_dict_get_item(root, key);
        if (node && plist_get_node_type(node) == PLIST_STRING) {
            char *s = nullptr;
            plist_get_string_val(node, &s);
            if (s)
                value = QString::fromUtf8(s);
            std::free(s);
        }
    }
    if (root)
        plist_free(root);
    return value;
}

QString BundleVersion(const QString &bundle)
{
    return BundleInfoString(bundle, "CFBundleVersion");
}

bool BundleComplete(const QString &bundle)
{
    if (!QFileInfo(bundle + QStringLiteral("/Contents/Info.plist")).isFile())
        return false;
    QString program = BundleInfoString(bundle, "CFBundleExecutable");
    // A slash would lead out of Contents/MacOS, so such a name falls back like a missing one:
    // `Tarvello.app` gives `Tarvello`.
    if (program.isEmpty() || program.contains(QLatin1Char('/')))
        program = QFileInfo(bundle).completeBaseName();
    return QFileInfo(bundle + QStringLiteral("/Contents/MacOS/") + program).isFile();
}
