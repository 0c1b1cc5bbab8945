// Packed parts: hexadecimal coding at the speed of memory. Parts run to
// hundreds of megabytes and the coding is most of the work of an unpack, so
// on x86-64 sixteen digits go through at once; elsewhere, and for the last
// few digits, the shared table-driven coding does the work.

#include "files/PackedIntern.h"
#include "util/utlStrings.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace PackedPart {

bool DecodeHex(const char *in, qint64 n, unsigned char *out)
{
    if (n % 2 != 0)
        return false;
    qint64 i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
    const __m128i letterA = _mm_set1_epi8('A'), five = _mm_set1_epi8(5);
    const __m128i ten = _mm_set1_epi8(10), low = _mm_set1_epi16(0x00FF);
    __m128i good = _mm_set1_epi8(-1);
    // Digit value of each of 16 characters, and a lane of ones where it is
    // one of "0"-"9", "A"-"F" (unsigned compares through min).
    const auto digits = [&](__m128i c, __m128i &ok) {
        const __m128i d = _mm_sub_epi8(c, zero);
        const __m128i l = _mm_sub_epi8(c, letterA);
        const __m128i isD = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
        const __m128i isL = _mm_cmpeq_epi8(_mm_min_epu8(l, five), l);
        ok = _mm_and_si128(ok, _mm_or_si128(isD, isL));
        return _mm_or_si128(_mm_and_si128(isD, d), _mm_and_si128(isL, _mm_add_epi8(l, ten)));
    };
    // Each 16-bit lane holds the high digit in its low byte: make it one byte.
    const auto join = [&](__m128i v) {
        return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, low), 4), _mm_srli_epi16(v, 8));
    };
    for (; i + 32 <= n; i += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 16));
        const __m128i va = join(digits(a, good)), vb = join(digits(b, good));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i / 2), _mm_packus_epi16(va, vb));
    }
    if (_mm_movemask_epi8(good) != 0xFFFF)
        return false;
#endif
    return HexaDecode(in + i, n - i, out + i / 2);
}

void EncodeHex(const unsigned char *in, qint64 n, char *out)
{
    qint64 i = 0;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi8(0x0F), nine = _mm_set1_epi8(9);
    const __m128i zero = _mm_set1_epi8('0'), gap = _mm_set1_epi8('A' - '0' - 10);
    const auto chars = [&](__m128i nib) {
        const __m128i over = _mm_cmpgt_epi8(nib, nine);
        return _mm_add_epi8(_mm_add_epi8(nib, zero), _mm_and_si128(over, gap));
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i hi = chars(_mm_and_si128(_mm_srli_epi16(b, 4), mask));
        const __m128i lo = chars(_mm_and_si128(b, mask));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), _mm_unpacklo_epi8(hi, lo));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i + 16), _mm_unpackhi_epi8(hi, lo));
    }
#endif
    HexaEncode(in + i, n - i, out + 2 * i);
}

} // namespace PackedPart
