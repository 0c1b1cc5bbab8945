// Hexadecimal text and bytes: HexaToBytes with the strict check IsHexaStr,
// the 8-bit decoder HexaDecode that reads packed parts, and the encoders.
//
// Input: a mode byte, then the bytes. The bytes are tried as 8-bit text, as
// 16-bit text (two bytes per character, low byte first, so that characters
// whose low eight bits are a digit come up) and as bytes to encode. Mode bit
// 0 lowers the number of bytes taken by one, so that odd lengths come up.

#include "FuzzSupport.h"

#include "util/utlStrings.h"

#include <vector>

namespace {

bool isDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }

int valueOf(char16_t c) { return c <= u'9' ? c - u'0' : c - u'A' + 10; }

// What the strict check must answer, by its plain definition.
bool strictHexa(const QString &s)
{
    if (s.isEmpty() || s.size() % 2 != 0)
        return false;
    for (QChar c : s)
        if (!isDigit(c.unicode()))
            return false;
    return true;
}

void checkText(const QString &s, const QString &what)
{
    const bool valid = strictHexa(s);
    FUZZ_CHECK(IsHexaStr(s) == valid, what);
    const TBytes bytes = HexaToBytes(s);
    if (!valid) {
        FUZZ_CHECK(bytes.isEmpty(), what);
        return;
    }
    FUZZ_CHECK(bytes.size() == s.size() / 2, what);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        FUZZ_CHECK(quint8(bytes[i]) == valueOf(s[2 * i].unicode()) * 16 + valueOf(s[2 * i + 1].unicode()),
                   what + QStringLiteral(" byte %1").arg(i));
    FUZZ_CHECK(BytesToHexa(bytes) == s, what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Fuzz::Input in(data, size);
    QByteArray raw = in.rest();
    if ((in.mode() & 1) && !raw.isEmpty())
        raw.chop(1);

    // As 8-bit text, through both decoders.
    const QString latin = QString::fromLatin1(raw);
    checkText(latin, QStringLiteral("8-bit text of %1 characters").arg(latin.size()));
    std::vector<unsigned char> out(size_t(raw.size() / 2) + 1, 0);
    const bool decoded = HexaDecode(raw.constData(), raw.size(), out.data());
    FUZZ_CHECK(decoded == (strictHexa(latin) || raw.isEmpty()),
               QStringLiteral("HexaDecode of %1 bytes").arg(raw.size()));
    if (decoded)
        FUZZ_CHECK(QByteArray(reinterpret_cast<const char *>(out.data()), raw.size() / 2) == HexaToBytes(latin),
                   QStringLiteral("HexaDecode and HexaToBytes differ"));

    // As 16-bit text.
    QString wide;
    for (qsizetype i = 0; i + 1 < raw.size(); i += 2)
        wide += QChar(char16_t(quint8(raw[i]) | quint8(raw[i + 1]) << 8));
    checkText(wide, QStringLiteral("16-bit text of %1 characters").arg(wide.size()));

    // As bytes: encoded, checked, decoded back.
    const QString hexa = BytesToHexa(raw);
    FUZZ_CHECK(hexa.size() == 2 * raw.size(), QStringLiteral("BytesToHexa length"));
    FUZZ_CHECK(IsHexaStr(hexa) == !raw.isEmpty(), QStringLiteral("IsHexaStr of encoded bytes"));
    FUZZ_CHECK(HexaToBytes(hexa) == raw, QStringLiteral("HexaToBytes(BytesToHexa) round trip"));
    std::vector<char> narrow(size_t(2 * raw.size()) + 1, 0);
    HexaEncode(reinterpret_cast<const unsigned char *>(raw.constData()), raw.size(), narrow.data());
    FUZZ_CHECK(QString::fromLatin1(narrow.data(), 2 * raw.size()) == hexa,
               QStringLiteral("HexaEncode and BytesToHexa differ"));
    FUZZ_CHECK(StrToBytes(BytesToStr(raw)) == raw, QStringLiteral("StrToBytes(BytesToStr) round trip"));
    return 0;
}
