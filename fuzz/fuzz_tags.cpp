// The tagged-text functions on any document, path, value and tag.
//
// Input: a mode byte, then NUL-separated fields: the document, a key path,
// a value, a single tag name. Mode bit 0 reads the fields as UTF-8 instead
// of one character per byte; bits 1-2 pick the field separator of the field
// checks ("\", ";", "|", "/").

#include "FuzzSupport.h"

#include "util/utlStrings.h"

#include <QSet>
#include <QStringList>

namespace {

QString show(const QString &s)
{
    QString out;
    for (QChar c : s)
        out += c.unicode() < 32 || c.unicode() > 126 || c == QLatin1Char('\\')
                   ? QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'))
                   : QString(c);
    return QLatin1Char('"') + out.left(400) + (out.size() > 400 ? QStringLiteral("...") : QString())
           + QLatin1Char('"');
}

// The expected trimming, worked out independently of the functions under test: it drops codes up
// to 32, control characters included, but keeps wider spaces such as U+00A0, which
// QString::trimmed would drop.
QString trimmed(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 32)
        ++b;
    // Stopping at b makes a wholly blank text come out empty.
    while (e > b && s[e - 1].unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}

QString open(const QString &n) { return QLatin1Char('<') + n + QLatin1Char('>'); }
QString close(const QString &n) { return QStringLiteral("</") + n + QLatin1Char('>'); }

// Positions are one-based, with 0 for not found: 1 asks for the start of the opening tag, 2 for
// the place just past the closing tag. For "<a>x</a>" and tag "a" they are 1 and 9, and the
// content is mid(3, 1), "x".
void checkSingle(const QString &text, const QString &tag)
{
    const QString what = show(text) + QStringLiteral(" tag ") + show(tag);
    const int p1 = TagPos(text, tag, 1), p2 = TagPos(text, tag, 2);
    FUZZ_CHECK(TagPos(text, tag, 0) == 0 && TagPos(text, tag, 3) == 0 && TagPos(text, tag, -1) == 0,
               what);
    // The searched prefix stops one character short of the match's own ">", so a hit there means
    // an earlier opening tag was passed over.
    if (p1 > 0)
        FUZZ_CHECK(text.mid(p1 - 1).startsWith(open(tag)) && !text.left(p1 - 1 + tag.size() + 1).contains(open(tag)),
                   what);
    if (p2 > 0)
        FUZZ_CHECK(p2 - 1 >= close(tag).size()
                       && text.mid(p2 - 1 - close(tag).size(), close(tag).size()) == close(tag),
                   what);

    // The literal is split because "\x01default" would take "def" as further hex digits. Trimmed
    // content cannot begin with character 1, so the default is distinct from any real value.
    const QString deflt = QStringLiteral("\x01" "default");
    const QString value = GetTagValue(text, tag, deflt);
    if (!TagExists(text, tag)) {
        FUZZ_CHECK(value == deflt, what + QStringLiteral(" value ") + show(value));
        return;
    }
    // The two tags may touch but not overlap, which keeps the content length below from going
    // negative.
    FUZZ_CHECK(p1 > 0 && p2 > 0 && p2 - close(tag).size() >= p1 + open(tag).size(), what);
    const QString content = text.mid(p1 - 1 + open(tag).size(),
                                     p2 - close(tag).size() - p1 - open(tag).size());
    const QString t = trimmed(content);
    // A tag that is present but blank gives the default, just as a missing one does.
    FUZZ_CHECK(value == (t.isEmpty() ? deflt : t), what + QStringLiteral(" value ") + show(value));
}

void checkFields(const QString &text, QChar sep)
{
    const QString what = show(text) + QStringLiteral(" sep ") + QString(sep);
    const int count = FieldsCount(text, sep);
    QStringList list;
    FUZZ_CHECK(SplitToList(list, text, 0, sep) == count && list.size() == count, what);
    // GetField counts from 1 and the list from 0; the numbers just outside the range, 0 and count
    // + 1, must read as empty.
    for (int i = 0; i < count; ++i)
        FUZZ_CHECK(GetField(text, i + 1, sep) == list[i], what);
    FUZZ_CHECK(GetField(text, count + 1, sep).isEmpty() && GetField(text, 0, sep).isEmpty(), what);

    // Covers both ends and their neighbours. With no fields, count - 1 is -1, and every number
    // tried must leave the text unchanged.
    for (int n : {0, 1, 2, count - 1, count, count + 1}) {
        QString t = text;
        RemoveField(t, n, sep);
        if (n < 1 || n > count) {
            FUZZ_CHECK(t == text, what + QStringLiteral(" n %1").arg(n));
            continue;
        }
        QStringList rest = list;
        rest.removeAt(n - 1);
        // Fields that are all empty leave separators alone, which hold none.
        bool allEmpty = true;
        // When the only field was removed, rest is empty and the flag stays true, so the
        // comparison after splitting again is skipped as well.
        for (const QString &r : qAsConst(rest))
            allEmpty = allEmpty && r.isEmpty();
        FUZZ_CHECK(t.startsWith(sep) && t.endsWith(sep), what + QStringLiteral(" -> ") + show(t));
        if (!allEmpty) {
            QStringList got;
            SplitToList(got, t, 0, sep);
            FUZZ_CHECK(got == rest, what + QStringLiteral(" n %1 -> ").arg(n) + show(t));
        }
    }
}

void checkKeyPath(const QString &doc, const QString &path, const QString &value)
{
    const QString what = show(doc) + QStringLiteral(" path ") + show(path);
    QStringList names;
    SplitToList(names, path, 0, QLatin1Char('\\'));
    const bool exists = TagKeyExists(doc, path);
    const int p1 = TagKeyPos(doc, path, 1), p2 = TagKeyPos(doc, path, 2);
    FUZZ_CHECK(TagKeyPos(doc, path, 0) == 0 && TagKeyPos(doc, path, 3) == 0, what);

    // A path without names stands for the whole document: it exists at position 0, reads back
    // untrimmed, ignores removal, and is replaced entirely by a set.
    if (names.isEmpty()) {
        FUZZ_CHECK(exists && p1 == 0 && p2 == 0 && GetTagKeyValue(doc, path) == doc, what);
        QString d = doc;
        RemoveTagKey(d, path);
        FUZZ_CHECK(d == doc, what);
        SetTagKeyValue(d, value, path);
        FUZZ_CHECK(d == value, what);
        return;
    }

    const QString last = names.last();
    FUZZ_CHECK(exists == (p1 > 0) && exists == (p2 > 0), what + QStringLiteral(" %1 %2").arg(p1).arg(p2));
    QString d = doc;
    if (exists) {
        // p2 may be one more than the document's size, since it is one-based and points past the
        // closing tag.
        FUZZ_CHECK(p1 >= 1 && p2 <= doc.size() + 1 && p2 - p1 >= open(last).size() + close(last).size(),
                   what + QStringLiteral(" %1 %2").arg(p1).arg(p2));
        // For "<a><b>x</b></a>" and the path a\b, p1 is 4 and p2 is 12, so the element is mid(3,
        // 8), "<b>x</b>".
        const QString element = doc.mid(p1 - 1, p2 - p1);
        FUZZ_CHECK(element.startsWith(open(last)) && element.endsWith(close(last)),
                   what + QStringLiteral(" element ") + show(element));
        const QString content = element.mid(open(last).size(),
                                            element.size() - open(last).size() - close(last).size());
        FUZZ_CHECK(GetTagKeyValue(doc, path) == trimmed(content),
                   what + QStringLiteral(" value ") + show(GetTagKeyValue(doc, path)));

        RemoveTagKey(d, path);
        // Only the element itself goes; the text on both sides, parent tags included, must stay
        // byte for byte.
        FUZZ_CHECK(d == doc.left(p1 - 1) + doc.mid(p2 - 1), what + QStringLiteral(" removed ") + show(d));

        // Start again from the original, since the removal above changed d and p1 and p2 refer to
        // doc.
        d = doc;
        SetTagKeyValue(d, value, path);
        // The value replaces all former content, nested elements included, and is written
        // untrimmed; trimming happens only on reading.
        FUZZ_CHECK(d == doc.left(p1 - 1) + open(last) + value + close(last) + doc.mid(p2 - 1),
                   what + QStringLiteral(" set ") + show(d));
    } else {
        FUZZ_CHECK(GetTagKeyValue(doc, path).isEmpty(), what);
        RemoveTagKey(d, path);
        FUZZ_CHECK(d == doc, what);
        SetTagKeyValue(d, value, path);
        // The new element is always written whole, wherever it lands.
        FUZZ_CHECK(d.contains(open(last) + value + close(last)), what + QStringLiteral(" set ") + show(d));
    }

    // In a document that holds no tag and with names and a value that cannot
    // form one, what is set reads back, trimmed. Not when the first name is
    // empty: the parent path of creation is then made of separators alone,
    // which name nothing, so the element is made at the top instead.
    bool clean = !names.first().isEmpty() && !doc.contains(QLatin1Char('<')) && !doc.contains(QLatin1Char('>'))
                 && !value.contains(QLatin1Char('<')) && !value.contains(QLatin1Char('>'));
    QSet<QString> seen;
    for (const QString &n : qAsConst(names)) {
        // A slash is refused because the name "/a" would open with "</a>", the closing tag of "a".
        // Repeated names are refused too.
        clean = clean && !n.contains(QLatin1Char('<')) && !n.contains(QLatin1Char('>'))
                && !n.contains(QLatin1Char('/')) && !seen.contains(n);
        seen.insert(n);
    }
    // An existing key needs "<" in the document, so clean holds only after the creation branch,
    // and d is then the document with the new element.
    if (clean) {
        FUZZ_CHECK(TagKeyExists(d, path), what + QStringLiteral(" set ") + show(d));
        FUZZ_CHECK(GetTagKeyValue(d, path) == trimmed(value),
                   what + QStringLiteral(" set ") + show(d) + QStringLiteral(" read ")
                       + show(GetTagKeyValue(d, path)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Fuzz::Input in(data, size);
    const bool utf8 = in.mode() & 1;
    // The order is part of the input format: mode 5 means UTF-8 and index 2, "|". Reordering would
    // change what saved inputs test.
    const QChar seps[] = {QLatin1Char('\\'), QLatin1Char(';'), QLatin1Char('|'), QLatin1Char('/')};
    const QString doc = Fuzz::text(in.field(0), utf8);
    const QString path = Fuzz::text(in.field(1), utf8);
    const QString value = Fuzz::text(in.field(2), utf8);
    const QString tag = Fuzz::text(in.field(3), utf8);

    checkSingle(doc, tag);
    // The path field also serves as the field list here, split on the chosen separator, while
    // checkKeyPath splits it on the backslash whatever the mode.
    checkFields(path, seps[(in.mode() >> 1) & 3]);
    checkKeyPath(doc, path, value);
    return 0;
}
