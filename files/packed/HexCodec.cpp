// Packed parts: hexadecimal coding at the speed of memory. Parts run to
// hundreds of megabytes and the coding is most of the work of an unpack, so
// on x86-64 thirty-two digits (with AVX2) or sixteen go through at once;
// elsewhere, and for the last few digits, the shared table-driven coding
// does the work.

#include "files/packed/HexCodec.h"
#include "util/utlStrings.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PACKED_HEX_AVX2 1
#endif

namespace PackedPart {

namespace {

#ifdef PACKED_HEX_AVX2
#define PACKED_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Digit values of 32 characters; `good` keeps ones where the character is
// one of "0"-"9", "A"-"F" (unsigned compares through min).
PACKED_AVX2 __m256i digits32(__m256i c, __m256i &good)
{
    const __m256i d = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
    const __m256i l = _mm256_sub_epi8(c, _mm256_set1_epi8('A'));
    const __m256i isD = _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
    const __m256i isL = _mm256_cmpeq_epi8(_mm256_min_epu8(l, _mm256_set1_epi8(5)), l);
    good = _mm256_and_si256(good, _mm256_or_si256(isD, isL));
    return _mm256_or_si256(_mm256_and_si256(isD, d),
                           _mm256_and_si256(isL, _mm256_add_epi8(l, _mm256_set1_epi8(10))));
}

// Each 16-bit lane holds the high digit in its low byte: make it one byte.
PACKED_AVX2 __m256i join32(__m256i v)
{
    return _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(v, _mm256_set1_epi16(0x00FF)), 4),
                           _mm256_srli_epi16(v, 8));
}

// The same steps as decodeSse2, 32 digits at once, on processors that
// have AVX2; returns how many characters it decoded, or -1 on a bad digit.
__attribute__((target("avx2"))) qint64 decodeAvx2(const char *in, qint64 n, unsigned char *out)
{
    __m256i good = _mm256_set1_epi8(-1);
    qint64 i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i + 32));
        // The packing works within each half: put the four quarters back in order.
        const __m256i packed =
            _mm256_packus_epi16(join32(digits32(a, good)), join32(digits32(b, good)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i / 2),
                            _mm256_permute4x64_epi64(packed, 0xD8));
    }
    return _mm256_movemask_epi8(good) == -1 ? i : -1;
}

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

#if defined(__SSE2__)
// Sixteen characters to a register, two registers a round; returns how many
// characters it decoded, or -1 on a bad digit.
qint64 decodeSse2(const char *in, qint64 n, unsigned char *out)
{
    qint64 i = 0;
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
    return _mm_movemask_epi8(good) == 0xFFFF ? i : -1;
}
#endif

} // namespace

bool DecodeHex(const char *in, qint64 n, unsigned char *out)
{
    if (n % 2 != 0)
        return false;
    qint64 i = 0;
#ifdef PACKED_HEX_AVX2
    if (hasAvx2()) {
        i = decodeAvx2(in, n, out);
        if (i < 0)
            return false;
    }
#endif
#if defined(__SSE2__)
    const qint64 done = decodeSse2(in + i, n - i, out + i / 2);
    if (done < 0)
        return false;
    i += done;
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
