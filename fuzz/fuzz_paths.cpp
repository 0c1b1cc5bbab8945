// The pure path operations of the file services: cutting, joining, the
// parent of a path, time-stamped names.
//
// Input: a mode byte, then NUL-separated fields: the path, a name, an
// extension, and two bytes for UniqueFileName's Cpos and Lg. Mode bits 0-1
// choose the separator ("/", "\", or the code 0 of a bare GenFiles); bit 2
// reads the fields as UTF-8 instead of one character per byte.

#include "FuzzSupport.h"

#include "files/clsFiles.h"

#include <QStringList>

namespace {

class AnyFiles : public GenFiles {
public:
    explicit AnyFiles(QChar separ) { Separ = separ; }
};

// The elements of a path by the cutting rule: one leading separator dropped,
// a trailing one adds nothing, a text of separators alone has none.
QStringList elements(const QString &text, QChar sep)
{
    bool onlySep = true;
    for (QChar c : text)
        onlySep = onlySep && c == sep;
    if (onlySep)
        return {};
    QString body = text.startsWith(sep) ? text.mid(1) : text;
    if (body.endsWith(sep))
        body.chop(1);
    return body.split(sep);
}

QString show(const QString &s)
{
    QString out;
    for (QChar c : s)
        out += c.unicode() < 32 || c.unicode() > 126
                   ? QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'))
                   : QString(c);
    return QLatin1Char('"') + out + QLatin1Char('"');
}

void checkSplit(GenFiles &f, const QString &path, QChar sep)
{
    QString root, dir, name, ext, root2, dir2;
    f.SplitPath(path, root, dir, name, ext);
    f.SplitPath(path, root2, dir2);
    const QString what = show(path) + QStringLiteral(" -> ") + show(root) + QLatin1Char(' ')
                         + show(dir) + QLatin1Char(' ') + show(name) + QLatin1Char(' ') + show(ext);

    FUZZ_CHECK(root == root2, what + QStringLiteral(" / ") + show(root2));
    const QStringList e = elements(path, sep);
    if (e.isEmpty()) {
        FUZZ_CHECK(root.isEmpty() && dir.isEmpty() && name.isEmpty() && ext.isEmpty(), what);
        FUZZ_CHECK(dir2.isEmpty(), what);
        return;
    }

    // The two cuts agree: the short one keeps the file name in its folder.
    if (!dir.isEmpty())
        FUZZ_CHECK(dir2.startsWith(dir + sep), what + QStringLiteral(" / ") + show(dir2));
    if (!name.isEmpty() || !ext.isEmpty())
        FUZZ_CHECK(dir2.endsWith(e.last()), what + QStringLiteral(" / ") + show(dir2));
    FUZZ_CHECK(!ext.contains(QLatin1Char('.')), what);

    // A plain path comes back whole from its parts: every element non-empty,
    // no "|", a folder between root and name, and a last element that
    // neither begins nor ends with a dot.
    bool plain = !path.contains(QLatin1Char('|')) && sep != QLatin1Char('|') && !dir.isEmpty()
                 && !e.last().startsWith(QLatin1Char('.')) && !e.last().endsWith(QLatin1Char('.'))
                 && !path.endsWith(sep);
    for (const QString &el : e)
        plain = plain && !el.isEmpty();
    if (plain) {
        QString expected = e.join(sep);
        // A drive root is written without a separator before it; every other
        // path comes back absolute.
        const bool drive = e[0] != QLatin1String("Volumes") && e[0].contains(QLatin1Char(':'));
        if (!drive)
            expected.prepend(sep);
        FUZZ_CHECK(f.BuildPath(root, dir, name, ext) == expected,
                   what + QStringLiteral(" rebuilt ") + show(f.BuildPath(root, dir, name, ext)));
    }
}

void checkJoin(GenFiles &f, const QString &dirPath, const QString &name, const QString &ext,
               QChar sep)
{
    const QString folder = f.BuildPath(dirPath, QString(), QString());
    const QString joined = f.BuildPath(dirPath, name, ext);
    const QString what = show(dirPath) + QLatin1Char(' ') + show(name) + QLatin1Char(' ')
                         + show(ext) + QStringLiteral(" -> ") + show(joined);
    if (sep != QLatin1Char('|'))
        FUZZ_CHECK(!joined.contains(QLatin1Char('|')), what);

    QString tail;
    if (!name.isEmpty())
        tail += sep + name;
    if (!ext.isEmpty())
        tail += QLatin1Char('.') + ext;
    tail.replace(QLatin1Char('|'), sep);
    FUZZ_CHECK(joined == folder + tail, what + QStringLiteral(" folder ") + show(folder));

    // Normalising a folder twice changes nothing more, unless a "|" turned
    // into a trailing separator the first time.
    if (!folder.endsWith(sep))
        FUZZ_CHECK(f.BuildPath(folder, QString(), QString()) == folder, what);

    // The four-part join always puts the separator between root and folder,
    // whatever either holds.
    const QString four = f.BuildPath(dirPath, name, QString(), ext);
    FUZZ_CHECK(four.size() == dirPath.size() + 1 + name.size() + (ext.isEmpty() ? 0 : ext.size() + 1),
               what + QStringLiteral(" four ") + show(four));
}

void checkParent(GenFiles &f, const QString &path, QChar sep)
{
    QString viaVar = QStringLiteral("unset");
    f.DirPath(path, viaVar);
    const QString parent = f.RemoveLastPathElt(path);
    const QString what = show(path) + QStringLiteral(" -> ") + show(parent);
    FUZZ_CHECK(viaVar == parent, what + QStringLiteral(" / ") + show(viaVar));
    if (parent.isEmpty()) {
        FUZZ_CHECK(path.lastIndexOf(sep) <= 0, what);
        return;
    }
    FUZZ_CHECK(parent.size() < path.size() && path.startsWith(parent), what);
    FUZZ_CHECK(path[parent.size()] == sep, what);
    FUZZ_CHECK(!path.mid(parent.size() + 1).contains(sep), what);
}

void checkUniqueName(GenFiles &f, const QString &prefix, const QString &ext, int cpos, int lg)
{
    const QString name = f.UniqueFileName(prefix, ext, cpos, lg);
    const QString what = show(prefix) + QLatin1Char(' ') + show(ext)
                         + QStringLiteral(" %1 %2 -> ").arg(cpos).arg(lg) + show(name);
    FUZZ_CHECK(name.startsWith(prefix), what);
    QString digits = name.mid(prefix.size());
    if (!ext.isEmpty()) {
        FUZZ_CHECK(digits.endsWith(QLatin1Char('.') + ext), what);
        digits.chop(ext.size() + 1);
    }
    int expected = 15 - qMax(0, qMin(cpos, 15));
    if (lg > 0)
        expected = qMin(expected, lg);
    FUZZ_CHECK(digits.size() == expected, what);
    for (QChar c : digits)
        FUZZ_CHECK(c.isDigit(), what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool clockSet = [] {
        // A fixed moment, so that the time-stamped names do not depend on
        // when the input runs.
        FilesClock::setSource([] {
            return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 42));
        });
        return true;
    }();
    Q_UNUSED(clockSet);

    const Fuzz::Input in(data, size);
    const QChar seps[] = {QLatin1Char('/'), QLatin1Char('\\'), QChar(0), QLatin1Char('/')};
    const QChar sep = seps[in.mode() & 3];
    const bool utf8 = in.mode() & 4;
    AnyFiles f(sep);

    // With the separator of code 0, "/" in the input stands for it.
    const auto field = [&](int i) {
        QString s = Fuzz::text(in.field(i), utf8);
        if (sep.isNull())
            s.replace(QLatin1Char('/'), sep);
        return s;
    };
    const QString path = field(0);
    const QString name = field(1);
    const QString ext = field(2);
    const QByteArray nums = in.field(3);

    checkSplit(f, path, sep);
    checkJoin(f, path, name, ext, sep);
    checkParent(f, path, sep);
    // Signed bytes scaled up reach past both ends of the 15 digits.
    const int cpos = nums.size() > 0 ? int(qint8(nums[0])) * (nums.size() > 2 ? 1 << 24 : 1) : 8;
    const int lg = nums.size() > 1 ? int(qint8(nums[1])) * (nums.size() > 2 ? 1 << 24 : 1) : 0;
    checkUniqueName(f, name, ext, cpos, lg);
    return 0;
}
