#include "util/utlStrings.h"

#include <QRegularExpression>
#include <QStringView>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// Whole-text match against an already compiled pattern; an empty text never
// passes, so patterns such as "\d*" cannot accept it.
bool MatchesWhole(const QRegularExpression &re, const QString &s)
{
    if (s.isEmpty() || !re.isValid())
        return false;
    const QRegularExpressionMatch m = re.match(s);
    return m.hasMatch() && m.capturedLength() > 0;
}

QRegularExpression Anchored(const QString &pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

QString DotsToCommas(QString s)
{
    s.replace(u'.', u',');
    return s;
}

// Field walk shared by the field functions: calls `take(start, length)` for
// each field of the normal form of `s`, without building that form. Stops
// early when `take` returns false.
template <typename Take>
void ForEachField(QStringView s, QChar sep, Take take)
{
    qsizetype from = (!s.isEmpty() && s.front() == sep) ? 1 : 0;
    const qsizetype n = s.size();
    // Nothing but separators (or nothing at all): no fields.
    bool any = false;
    for (qsizetype i = from; i < n; ++i) {
        if (s[i] != sep) {
            any = true;
            break;
        }
    }
    if (!any)
        return;
    while (from < n) {
        qsizetype at = s.indexOf(sep, from);
        if (at < 0)
            at = n; // the supplied closing separator
        if (!take(from, at - from))
            return;
        from = at + 1;
    }
}

bool IsLowCode(QChar c) { return c.unicode() <= 32; }

// Trims characters of code 32 or below at both ends (QString::trimmed would
// also take Unicode blanks, which the stored documents keep).
QStringView TrimLow(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && IsLowCode(s[b]))
        ++b;
    while (e > b && IsLowCode(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

} // namespace

// ---- Tests ----------------------------------------------------------------

bool IsEmptyStr(const QString &s)
{
    return s.isEmpty();
}

bool IsIntStr(const QString &s, bool positive)
{
    static const QRegularExpression pos = Anchored(QStringLiteral("[+]?[0-9]+"));
    static const QRegularExpression any = Anchored(QStringLiteral("[-+]?[0-9]+"));
    return MatchesWhole(positive ? pos : any, s);
}

bool IsNumStr(const QString &s, bool positive)
{
    static const QRegularExpression pos = Anchored(QStringLiteral("[+]?[0-9]*,?[0-9]+"));
    static const QRegularExpression any = Anchored(QStringLiteral("[-+]?[0-9]*,?[0-9]+"));
    return MatchesWhole(positive ? pos : any, DotsToCommas(s));
}

bool IsMatchStr(const QString &s, const QString &pattern)
{
    return MatchesWhole(Anchored(pattern), s);
}

// ---- Conversions ------------------------------------------------------------

int StrToInteger(const QString &s)
{
    if (!IsIntStr(s, false))
        return 0;
    qsizetype i = 0;
    bool negative = false;
    if (s[0] == u'+' || s[0] == u'-') {
        negative = s[0] == u'-';
        i = 1;
    }
    // A number beyond the signed 32-bit range is no integer of ours: 0, the
    // same answer as for any other text that is not one.
    const qint64 limit = negative ? qint64(2147483648LL) : qint64(2147483647LL);
    qint64 v = 0;
    for (; i < s.size(); ++i) {
        v = v * 10 + (s[i].unicode() - u'0');
        if (v > limit)
            return 0;
    }
    return int(negative ? -v : v);
}

float StrToNum(const QString &s)
{
    static const QRegularExpression num = Anchored(QStringLiteral("[-+]?[0-9]*,?[0-9]*"));
    QString t = DotsToCommas(s);
    if (!MatchesWhole(num, t))
        return 0;
    bool digit = false;
    for (QChar c : t)
        digit = digit || (c >= u'0' && c <= u'9');
    if (!digit)
        return 0;
    t.replace(u',', u'.');
    // toDouble does not take "1." or "+.5" everywhere; spell both out.
    if (t.endsWith(u'.'))
        t.append(u'0');
    bool ok = false;
    const double d = t.toDouble(&ok);
    // Beyond what a 32-bit float holds the conversion fails like any other.
    if (!ok || !std::isfinite(d) || std::fabs(d) > double(FLT_MAX))
        return 0;
    return float(d);
}

namespace {

// True when `fmt` holds exactly one floating-point conversion (flags, width
// and precision digits only) besides "%%": anything else handed to printf
// with a float argument would read arguments that are not there.
bool IsOneFloatFormat(const QByteArray &fmt)
{
    int conversions = 0;
    for (qsizetype i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%')
            continue;
        ++i;
        if (i < fmt.size() && fmt[i] == '%')
            continue;
        while (i < fmt.size() && (fmt[i] == '-' || fmt[i] == '+' || fmt[i] == ' ' || fmt[i] == '#' || fmt[i] == '0'))
            ++i;
        int digits = 0;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9' && ++digits <= 3)
            ++i;
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            digits = 0;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9' && ++digits <= 3)
                ++i;
        }
        if (i >= fmt.size() || !QByteArray("fFeEgG").contains(fmt[i]))
            return false;
        ++conversions;
    }
    return conversions == 1;
}

} // namespace

QString FormatNum(const QString &fmt, float value)
{
    const QByteArray f = fmt.toUtf8();
    // A format that is not one floating-point conversion still shows the
    // figure rather than reading past printf's arguments.
    QString r = IsOneFloatFormat(f) ? QString::asprintf(f.constData(), double(value))
                                    : QString::number(double(value), 'g', 7);
    r.replace(u',', u'.');
    return r;
}

QString UpperStr(const QString &s)
{
    QString r = s;
    for (QChar &c : r) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    }
    return r;
}

QString LowerNoAccent(const QString &s, bool fold)
{
    QString r = s;
    for (QChar &c : r) {
        const char16_t u = c.unicode();
        if (u >= u'A' && u <= u'Z') {
            c = QChar(u + 32);
            continue;
        }
        if (!fold || u < 0xE0 || u > 0xFD)
            continue;
        switch (u) {
        case 0xE0: case 0xE1: case 0xE2: case 0xE4: case 0xE3: c = u'a'; break;
        case 0xE8: case 0xE9: case 0xEA: case 0xEB: c = u'e'; break;
        case 0xEC: case 0xED: case 0xEE: case 0xEF: c = u'i'; break;
        case 0xF2: case 0xF3: case 0xF4: case 0xF6: case 0xF0: c = u'o'; break;
        case 0xF9: case 0xFA: case 0xFB: case 0xFC: c = u'u'; break;
        case 0xFD: c = u'y'; break;
        case 0xE7: c = u'c'; break;
        case 0xF1: c = u'n'; break;
        default: break;
        }
    }
    return r;
}

QString TrimRightChar(const QString &s, QChar ch)
{
    qsizetype e = s.size();
    while (e > 0 && s[e - 1] == ch)
        --e;
    return s.left(e);
}

QString DateToYMD(const QString &s)
{
    if (s.isEmpty())
        return QStringLiteral("00010101");
    ArString f(3);
    int count = 3;
    SplitToArray(f, count, s, u'/');
    if (f[2].size() == 2)
        f[2].prepend(QStringLiteral("20"));
    return f[2] + f[1] + f[0];
}

// ---- Fields -----------------------------------------------------------------

QString NormSeparators(const QString &s, QChar sep)
{
    QString r = (!s.isEmpty() && s.front() == sep) ? s.mid(1) : s;
    if (r.isEmpty() || r.back() != sep)
        r.append(sep);
    return r;
}

int SplitToList(QStringList &list, const QString &s, int lead, QChar sep)
{
    list.clear();
    int count = 0;
    bool first = true;
    ForEachField(s, sep, [&](qsizetype from, qsizetype len) {
        if (first && lead == 1)
            list.append(QString());
        first = false;
        list.append(s.mid(from, len));
        ++count;
        return true;
    });
    return count;
}

void SplitToArray(ArString &cells, int &count, const QString &s, QChar sep)
{
    const int room = qBound(0, count, int(cells.size()));
    for (int i = 0; i < room; ++i)
        cells[i].clear();
    count = 0;
    if (room == 0)
        return;
    ForEachField(s, sep, [&](qsizetype from, qsizetype len) {
        cells[count++] = s.mid(from, len);
        return count < room;
    });
}

QString GetField(const QString &s, int index, QChar sep)
{
    if (index <= 0)
        return QString();
    QString r;
    int k = 0;
    ForEachField(s, sep, [&](qsizetype from, qsizetype len) {
        if (++k < index)
            return true;
        r = s.mid(from, len);
        return false;
    });
    return r;
}

void JoinFrom(const QStringList &list, QString &result, int start, QChar sep, bool enclose)
{
    result = enclose ? QString(sep) : QString();
    const qsizetype last = list.size() - 1;
    for (qsizetype i = qMax(0, start); i <= last; ++i) {
        result += list[i];
        if (i < last || enclose)
            result += sep;
    }
}

// ---- Comparisons ------------------------------------------------------------

int CompareValues(const QString &a, const QString &b, const QString &mode)
{
    const QChar m = mode.isEmpty() ? QChar(u' ') : mode.front();
    switch (m.unicode()) {
    case u'N': case u'n': case u'I': case u'i': {
        const float x = StrToNum(a), y = StrToNum(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case u'A':
        return Sign(QString::compare(a, b, Qt::CaseSensitive));
    case u'a':
        return Sign(QString::compare(LowerNoAccent(a, true), LowerNoAccent(b, true), Qt::CaseSensitive));
    case u'd':
        // "d" is the optional date of the input form, which checks its bounds
        // with this mode: comparing nothing would let any date through a set
        // bound, so a filled date is compared like "D" and only an empty one,
        // which has no value to bound, is equal to anything.
        if (a.isEmpty() || b.isEmpty())
            return 0;
        Q_FALLTHROUGH();
    case u'D':
        return Sign(QString::compare(DateToYMD(a), DateToYMD(b), Qt::CaseSensitive));
    default:
        return 0;
    }
}

int CompareBytes(const TBytes &a, const TBytes &b)
{
    const qsizetype n = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y)
            return x < y ? 1 : -1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? 1 : -1;
}

int FindInList(const QStringList &list, const QString &text, const QString &mode)
{
    const bool sorted = !mode.isEmpty() && mode.front() != u' ';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i] == text)
            return int(i);
        if (sorted && CompareValues(list[i], text, mode) > 0)
            return -1;
    }
    return -1;
}

// ---- Tagged text ------------------------------------------------------------

namespace {

QString OpenTag(const QString &tag) { return u'<' + tag + u'>'; }
QString CloseTag(const QString &tag) { return QStringLiteral("</") + tag + u'>'; }

QStringList PathNames(const QString &path)
{
    QStringList names;
    SplitToList(names, path, 0, u'\\');
    return names;
}

// The designated element of `path` in `doc`: 0-based offsets of its opening
// tag's "<" and just after its closing tag's ">". False when nothing is
// designated or the path has no names.
bool FindElement(const QString &doc, const QString &path, qsizetype &begin, qsizetype &end)
{
    const QStringList names = PathNames(path);
    if (names.isEmpty())
        return false;
    qsizetype from = 0, len = doc.size();
    for (const QString &name : names) {
        const QStringView region = QStringView(doc).mid(from, len);
        const QString open = OpenTag(name), close = CloseTag(name);
        const qsizetype a = region.indexOf(open);
        if (a < 0)
            return false;
        const qsizetype content = a + open.size();
        const qsizetype b = region.indexOf(close);
        if (b < content)
            return false;
        begin = from + a;
        end = from + b + close.size();
        from += content;
        len = b - content;
    }
    return true;
}

} // namespace

int TagPos(const QString &text, const QString &tag, int mode)
{
    if (mode == 1)
        return int(text.indexOf(OpenTag(tag)) + 1);
    if (mode == 2) {
        const qsizetype b = text.indexOf(CloseTag(tag));
        return b < 0 ? 0 : int(b + 1 + tag.size() + 3);
    }
    return 0;
}

bool TagExists(const QString &text, const QString &tag)
{
    const qsizetype a = text.indexOf(OpenTag(tag));
    return a >= 0 && text.indexOf(CloseTag(tag)) >= a + tag.size() + 2;
}

QString GetTagValue(const QString &text, const QString &tag, const QString &deflt)
{
    const qsizetype a = text.indexOf(OpenTag(tag));
    if (a < 0)
        return deflt;
    const qsizetype content = a + tag.size() + 2;
    const qsizetype b = text.indexOf(CloseTag(tag));
    if (b <= content)
        return deflt;
    const QStringView v = TrimLow(QStringView(text).mid(content, b - content));
    return v.isEmpty() ? deflt : v.toString();
}

int FieldsCount(const QString &text, QChar sep)
{
    int n = 0;
    ForEachField(text, sep, [&](qsizetype, qsizetype) { ++n; return true; });
    return n;
}

void RemoveField(QString &text, int n, QChar sep)
{
    if (n < 1)
        return;
    QStringList list;
    if (SplitToList(list, text, 1, sep) < n)
        return;
    list.removeAt(n);
    JoinFrom(list, text, 1, sep, true);
}

int TagKeyPos(const QString &doc, const QString &path, int mode)
{
    qsizetype begin = 0, end = 0;
    if ((mode != 1 && mode != 2) || !FindElement(doc, path, begin, end))
        return 0;
    return int(mode == 1 ? begin + 1 : end + 1);
}

bool TagKeyExists(const QString &doc, const QString &path)
{
    if (FieldsCount(path, u'\\') == 0)
        return true;
    qsizetype begin = 0, end = 0;
    return FindElement(doc, path, begin, end);
}

QString GetTagKeyValue(const QString &doc, const QString &path)
{
    const QStringList names = PathNames(path);
    if (names.isEmpty())
        return doc;
    QString region = doc;
    for (const QString &name : names) {
        if (!TagExists(region, name))
            return QString();
        region = GetTagValue(region, name, QString());
    }
    return region;
}

void SetTagKeyValue(QString &doc, const QString &value, const QString &path)
{
    const int count = FieldsCount(path, u'\\');
    if (count == 0) {
        doc = value;
        return;
    }
    qsizetype begin = 0, end = 0;
    if (FindElement(doc, path, begin, end)) {
        const QString name = GetField(path, count, u'\\');
        doc.replace(begin, end - begin, OpenTag(name) + value + CloseTag(name));
        return;
    }
    // Missing: append it to its parent's content, creating the parent the
    // same way, up to the first element that exists or the whole document.
    const QString name = GetField(path, count, u'\\');
    QString parent = path;
    RemoveField(parent, count, u'\\');
    SetTagKeyValue(doc, GetTagKeyValue(doc, parent) + OpenTag(name) + value + CloseTag(name), parent);
}

void RemoveTagKey(QString &doc, const QString &path)
{
    qsizetype begin = 0, end = 0;
    if (FindElement(doc, path, begin, end))
        doc.remove(begin, end - begin);
}

// ---- Bytes and hexadecimal ----------------------------------------------------

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Both digits of every byte value, in each character width, so that
// encoding is one lookup and one two-character store per byte.
struct EncodeTable {
    char pair[256][2];
    char16_t wide[256][2];
    constexpr EncodeTable() : pair(), wide()
    {
        for (int i = 0; i < 256; ++i) {
            pair[i][0] = kDigits[i >> 4];
            pair[i][1] = kDigits[i & 15];
            wide[i][0] = char16_t(pair[i][0]);
            wide[i][1] = char16_t(pair[i][1]);
        }
    }
};

// Value of each 8-bit code as a digit; kBad for anything but "0"-"9", "A"-"F".
constexpr unsigned short kBad = 0x100;
struct DecodeTable {
    unsigned short value[256];
    constexpr DecodeTable() : value()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = kBad;
        for (int i = 0; i < 16; ++i)
            value[static_cast<unsigned char>(kDigits[i])] = static_cast<unsigned short>(i);
    }
};

constexpr EncodeTable kEncode;
constexpr DecodeTable kDecode;

inline const char (&PairOf(unsigned char b, char *))[2] { return kEncode.pair[b]; }
inline const char16_t (&PairOf(unsigned char b, char16_t *))[2] { return kEncode.wide[b]; }

template <typename Out>
void EncodeInto(const unsigned char *in, qsizetype n, Out *out)
{
    for (qsizetype i = 0; i < n; ++i)
        std::memcpy(out + 2 * i, PairOf(in[i], out), 2 * sizeof(Out));
}

inline unsigned DigitOf(char c) { return kDecode.value[static_cast<unsigned char>(c)]; }
inline unsigned DigitOf(char16_t c) { return c > 0xFF ? kBad : kDecode.value[c]; }

// Bad digits are gathered in one flag rather than tested per character, so
// the loop stays branch-free; the caller drops the output when it is set.
template <typename In>
bool DecodeInto(const In *in, qsizetype n, unsigned char *out)
{
    if (n % 2 != 0)
        return false;
    unsigned bad = 0;
    for (qsizetype i = 0; i < n / 2; ++i) {
        const unsigned hi = DigitOf(in[2 * i]);
        const unsigned lo = DigitOf(in[2 * i + 1]);
        bad |= hi | lo;
        out[i] = static_cast<unsigned char>((hi << 4) | (lo & 15));
    }
    return (bad & kBad) == 0;
}

} // namespace

QString BytesToStr(const TBytes &bytes)
{
    return QString::fromLatin1(bytes);
}

TBytes StrToBytes(const QString &text)
{
    TBytes r(text.size(), Qt::Uninitialized);
    const char16_t *in = reinterpret_cast<const char16_t *>(text.constData());
    char *out = r.data();
    for (qsizetype i = 0; i < text.size(); ++i)
        out[i] = static_cast<char>(in[i] & 0xFF);
    return r;
}

void HexaEncode(const unsigned char *in, qsizetype n, char *out)
{
    EncodeInto(in, n, out);
}

bool HexaDecode(const char *in, qsizetype n, unsigned char *out)
{
    return DecodeInto(in, n, out);
}

QString BytesToHexa(const TBytes &bytes)
{
    QString r(bytes.size() * 2, Qt::Uninitialized);
    EncodeInto(reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size(),
               reinterpret_cast<char16_t *>(r.data()));
    return r;
}

TBytes HexaToBytes(const QString &text)
{
    if (text.size() % 2 != 0)
        return TBytes();
    TBytes r(text.size() / 2, Qt::Uninitialized);
    if (!DecodeInto(reinterpret_cast<const char16_t *>(text.constData()), text.size(),
                    reinterpret_cast<unsigned char *>(r.data())))
        return TBytes();
    return r;
}

bool IsHexaStr(const QString &s)
{
    if (s.isEmpty() || s.size() % 2 != 0)
        return false;
    const char16_t *p = reinterpret_cast<const char16_t *>(s.constData());
    unsigned bad = 0;
    for (qsizetype i = 0; i < s.size(); ++i)
        bad |= DigitOf(p[i]);
    return (bad & kBad) == 0;
}
