// The compute floor of an unpack: reads the hexadecimal text of a part,
// decodes it, inflates every entry and checks its CRC-32, on one thread,
// writing nothing. Its processor time is what no unpack of the part can go
// below; the benchmark divides packsetup's by it.
//
//   bench_unpackfloor PART
//
// Prints the number of entries and of plain bytes; exits 1 on a part it
// cannot read, a bad digit or a failed check.

#include "files/packed/HexCodec.h"    // the same coder as the unpack's
#include "files/packed/HexSource.h"   // Scratch

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Item {
    uint64_t header = 0, compSize = 0, size = 0;
    uint32_t crc = 0;
    uint16_t method = 0;
};

uint16_t le16(const unsigned char *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char *p) { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }
uint64_t le64(const unsigned char *p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

int fail(const char *what)
{
    std::fprintf(stderr, "bench_unpackfloor: %s\n", what);
    return 1;
}

// Archive bytes [pos, pos + n) of the text in `fd`, decoded into `out`, the
// text read a chunk at a time into `hex`. Both buffers are the unpack's own
// kind (huge pages, never cleared) and are reused from one call to the next.
constexpr uint64_t kChunk = 1024 * 1024;

bool decode(int fd, uint64_t pos, uint64_t n, unsigned char *out, PackedPart::Scratch &hex)
{
    char *text = reinterpret_cast<char *>(hex.get(qint64(2 * std::min(n, kChunk))));
    for (uint64_t done = 0; done < n;) {
        const uint64_t c = std::min(kChunk, n - done);
        for (uint64_t got = 0; got < 2 * c;) {
            const ssize_t r = ::pread(fd, text + got, 2 * c - got, off_t(2 * (pos + done) + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            got += uint64_t(r);
        }
        if (!PackedPart::DecodeHex(text, qint64(2 * c), out + done))
            return false;
        done += c;
    }
    return true;
}

// The entries of the central directory, in the order of their data.
bool readDirectory(int fd, uint64_t archiveSize, std::vector<Item> &items, uint64_t &cdStart,
                   PackedPart::Scratch &buf, PackedPart::Scratch &hex)
{
    const uint64_t tail = std::min<uint64_t>(archiveSize, 22 + 65535);
    if (!decode(fd, archiveSize - tail, tail, buf.get(qint64(tail)), hex))
        return false;
    int64_t eocd = -1;
    for (int64_t i = int64_t(tail) - 22; i >= 0 && eocd < 0; --i)
        if (le32(buf.data() + i) == 0x06054b50)
            eocd = i;
    if (eocd < 0)
        return false;
    const unsigned char *e = buf.data() + eocd;
    const uint64_t count = le16(e + 10), cdSize = le32(e + 12);
    cdStart = le32(e + 16);
    if (count == 0xFFFF || cdStart == 0xFFFFFFFF || cdStart + cdSize > archiveSize)
        return false;   // zip64 directories: not in the benchmark's parts
    if (!decode(fd, cdStart, cdSize, buf.get(qint64(cdSize)), hex))
        return false;
    const unsigned char *p = buf.data(), *end = p + cdSize;
    for (uint64_t k = 0; k < count; ++k) {
        if (end - p < 46 || le32(p) != 0x02014b50)
            return false;
        Item it;
        it.method = le16(p + 10);
        it.crc = le32(p + 16);
        it.compSize = le32(p + 20);
        it.size = le32(p + 24);
        it.header = le32(p + 42);
        const uint16_t nameLen = le16(p + 28), extraLen = le16(p + 30), commentLen = le16(p + 32);
        if (end - p < 46 + nameLen + extraLen + commentLen)
            return false;
        // 64-bit values, in the order of the fields they stand for.
        const unsigned char *x = p + 46 + nameLen, *xEnd = x + extraLen;
        while (xEnd - x >= 4) {
            const uint16_t id = le16(x), sz = le16(x + 2);
            const unsigned char *v = x + 4, *vEnd = v + std::min<ptrdiff_t>(sz, xEnd - v);
            if (id == 0x0001) {
                for (uint64_t *f : {&it.size, &it.compSize, &it.header})
                    if (*f == 0xFFFFFFFF && vEnd - v >= 8) {
                        *f = le64(v);
                        v += 8;
                    }
            }
            x += 4 + sz;
        }
        items.push_back(it);
        p += 46 + nameLen + extraLen + commentLen;
    }
    std::sort(items.begin(), items.end(),
              [](const Item &a, const Item &b) { return a.header < b.header; });
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2)
        return fail("usage: bench_unpackfloor PART");
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 44 || st.st_size % 2 != 0)
        return fail("the part cannot be read");
    const uint64_t archiveSize = uint64_t(st.st_size) / 2;
    PackedPart::Scratch buf, plain, hex;
    std::vector<Item> items;
    uint64_t cdStart = 0;
    if (!readDirectory(fd, archiveSize, items, cdStart, buf, hex))
        return fail("no directory could be read");
    // Buffers of the largest stretch and entry, taken once: what is measured
    // is the work, not the growing of buffers.
    uint64_t stretch = 0, most = 0;
    for (size_t k = 0; k < items.size(); ++k) {
        const uint64_t next = k + 1 < items.size() ? items[k + 1].header : cdStart;
        stretch = std::max(stretch, next - std::min(next, items[k].header));
        most = std::max(most, items[k].size);
    }
    unsigned char *stretchBytes = buf.get(qint64(stretch));
    unsigned char *plainBytes = plain.get(qint64(std::max<uint64_t>(most, 1)));
    libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
    uint64_t total = 0;
    // Each entry's whole stretch, from its local header to the next one, so
    // that every digit of the text is read and decoded once.
    for (size_t k = 0; k < items.size(); ++k) {
        const Item &it = items[k];
        const uint64_t next = k + 1 < items.size() ? items[k + 1].header : cdStart;
        if (next < it.header + 30 || !decode(fd, it.header, next - it.header, stretchBytes, hex))
            return fail("an entry cannot be read");
        const unsigned char *h = stretchBytes;
        const uint64_t data = 30 + le16(h + 26) + le16(h + 28);
        if (le32(h) != 0x04034b50 || data + it.compSize > next - it.header)
            return fail("a local header does not match the directory");
        const unsigned char *bytes = h + data;
        if (it.method == 8) {
            size_t actual = 0;
            if (libdeflate_deflate_decompress(inflater, bytes, it.compSize, plainBytes, it.size,
                                              &actual) != LIBDEFLATE_SUCCESS
                || actual != it.size)
                return fail("an entry does not inflate");
            bytes = plainBytes;
        } else if (it.method != 0 || it.compSize != it.size) {
            return fail("an entry of another method");
        }
        if (libdeflate_crc32(0, bytes, it.size) != it.crc)
            return fail("a checksum does not match");
        total += it.size;
    }
    libdeflate_free_decompressor(inflater);
    std::printf("%zu entries, %llu bytes\n", items.size(), static_cast<unsigned long long>(total));
    return 0;
}
