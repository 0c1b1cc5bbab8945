// File services: text encodings of the text files.

#include "files/clsFilesIntern.h"

using namespace FilesIntern;

namespace {

// Windows-1252 from 0x80 to 0x9F; the five unassigned codes keep their value,
// as the system's own conversion does.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isValidUtf8(const QByteArray &bytes, int from)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = from;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        char32_t cp;
        // The high bits of the first byte give the length of the sequence, and its low bits start
        // the code point.
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            // A continuation byte with no lead (0x80 to 0xBF), or a byte from 0xF8 up, cannot
            // start a character.
            return false;
        }
        // Keeps the loop below within the buffer; a sequence cut off by the end of the data makes
        // the whole text invalid.
        if (i + len > n)
            return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Smallest code point that needs each length, indexed by `len`: the bytes C0 80 give 0,
        // below 0x80, and are refused as overlong; ED A0 80 gives 0xD800, a surrogate.
        static const char32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// One byte gives one UTF-16 unit: 0x80 takes entry 0 of the table, U+20AC, while 0xE9 is outside
// the table's range and becomes U+00E9 by value.
QString decodeCodePage(const QByteArray &bytes, int from)
{
    QString out;
    out.reserve(bytes.size() - from);
    for (qsizetype i = from; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        out += (c >= 0x80 && c < 0xA0) ? QChar(kCp1252High[c - 0x80]) : QChar(c);
    }
    return out;
}

// Works on UTF-16 units, so a character past U+FFFF, held as two surrogates, comes out as two
// question marks.
QByteArray encodeCodePage(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out += char(u);
            continue;
        }
        // Stays when the table has no match. The unassigned codes do match, being listed under
        // their own value, so 0x81 decoded comes back as 0x81.
        char b = '?';
        for (int k = 0; k < 32; ++k)
            if (kCp1252High[k] == u) {
                b = char(0x80 + k);
                break;
            }
        out += b;
    }
    return out;
}

} // namespace

// A byte order mark decides alone, without a look at what follows it. Without one, empty or pure
// ASCII data passes the UTF-8 check and counts as Utf8, with `bomLength` 0.
TextEncoding FilesIntern::DetectEncoding(const QByteArray &bytes, int &bomLength)
{
    bomLength = 0;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bomLength = 3;
        return TextEncoding::Utf8;
    }
    if (bytes.startsWith("\xFF\xFE")) {
        bomLength = 2;
        return TextEncoding::Utf16LE;
    }
    if (bytes.startsWith("\xFE\xFF")) {
        bomLength = 2;
        return TextEncoding::Utf16BE;
    }
    // The installer's users are French: the locale's 8-bit page is
    // Windows-1252.
    return isValidUtf8(bytes, 0) ? TextEncoding::Utf8 : TextEncoding::CodePage;
}

// The mark is left out of the result.
QString FilesIntern::DecodeText(const QByteArray &bytes)
{
    int bom = 0;
    const TextEncoding enc = DetectEncoding(bytes, bom);
    const char *data = bytes.constData() + bom;
    const qsizetype size = bytes.size() - bom;
    switch (enc) {
    case TextEncoding::Utf8:
        return QString::fromUtf8(data, size);
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
        QString out;
        out.reserve(size / 2);
        // An odd last byte is dropped: five bytes give two units.
        for (qsizetype i = 0; i + 1 < size; i += 2) {
            // Unsigned, since a plain char may be negative and would fill the upper bits when
            // widened.
            const auto lo = static_cast<unsigned char>(data[i]);
            const auto hi = static_cast<unsigned char>(data[i + 1]);
            // The names fit little-endian order, AC 20 giving 0x20AC; for big-endian, `lo` holds
            // the high byte and is the one shifted.
            out += enc == TextEncoding::Utf16LE ? QChar(char16_t(lo | (hi << 8)))
                                                : QChar(char16_t(hi | (lo << 8)));
        }
        return out;
    }
    case TextEncoding::CodePage:
        return decodeCodePage(bytes, bom);
    }
    return QString();
}

// Writes no byte order mark; a caller that wants one must add it.
QByteArray FilesIntern::EncodeText(const QString &text, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf8:
        return text.toUtf8();
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
        QByteArray out;
        out.reserve(text.size() * 2);
        for (QChar ch : text) {
            const char lo = char(ch.unicode() & 0xFF), hi = char(ch.unicode() >> 8);
            if (encoding == TextEncoding::Utf16LE) {
                out += lo;
                out += hi;
            } else {
                out += hi;
                out += lo;
            }
        }
        return out;
    }
    case TextEncoding::CodePage:
        return encodeCodePage(text);
    }
    return QByteArray();
}
