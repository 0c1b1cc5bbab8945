// The bill of materials, in the binary format of NeXT's and Apple's BOM
// files, which `installer` records as the package's receipt and `lsbom` and
// `pkgutil --files` list. All numbers are big-endian. After a header padded
// to 512 bytes come numbered blocks; a table gives each block's place, and
// named blocks ("Paths", "BomInfo", ...) are the entry points. The paths are
// a tree of numbered entries: each names its parent's number and its own
// name, and points to a block of its kind, mode, owners, size, time,
// checksum and link target.

#include "Pkg.h"

#include <QFile>
#include <QHash>

#include <array>

namespace Pkg {

namespace {

constexpr int HeaderSize = 512;
constexpr quint32 PathsBlockSize = 4096;
constexpr quint32 SmallBlockSize = 128;

void put32(QByteArray &out, quint32 v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}
void put16(QByteArray &out, quint16 v)
{
    const char b[2] = {char(v >> 8), char(v)};
    out.append(b, 2);
}

// The numbered blocks; number 0 is the null block.
class Blocks {
public:
    quint32 add(const QByteArray &bytes)
    {
        m_blocks.push_back(bytes);
        return quint32(m_blocks.size());
    }
    // A tree node takes a whole block of the tree's size, as Apple's do.
    quint32 addNode(bool leaf, const std::vector<std::pair<quint32, quint32>> &items, quint32 next,
                    quint32 prev, quint32 blockSize)
    {
        QByteArray node;
        put16(node, leaf ? 1 : 0);
        put16(node, quint16(items.size()));
        put32(node, next);
        put32(node, prev);
        for (const auto &i : items) {
            put32(node, i.first);
            put32(node, i.second);
        }
        if (node.size() < int(blockSize))
            node.append(int(blockSize) - node.size(), '\0');
        return add(node);
    }
    quint32 count() const { return quint32(m_blocks.size()); }
    quint32 addTree(quint32 root, quint32 blockSize, quint32 count)
    {
        QByteArray tree("tree");
        put32(tree, 1);
        put32(tree, root);
        put32(tree, blockSize);
        put32(tree, count);
        tree.append('\0');
        return add(tree);
    }
    quint32 addEmptyTree(quint32 blockSize)
    {
        return addTree(addNode(true, {}, 0, 0, blockSize), blockSize, 0);
    }
    // Header, blocks, named blocks, then the table of blocks.
    QByteArray file(const std::vector<std::pair<QByteArray, quint32>> &named) const
    {
        QByteArray body;
        QByteArray table;
        put32(table, quint32(m_blocks.size() + 1));
        put32(table, 0);
        put32(table, 0);
        for (const QByteArray &b : m_blocks) {
            put32(table, quint32(HeaderSize + body.size()));
            put32(table, quint32(b.size()));
            body += b;
        }
        // The free list, empty.
        put32(table, 2);
        table.append(16, '\0');
        QByteArray vars;
        put32(vars, quint32(named.size()));
        for (const auto &n : named) {
            put32(vars, n.second);
            vars.append(char(n.first.size()));
            vars += n.first;
        }
        const quint32 varsOffset = quint32(HeaderSize + body.size());
        const quint32 tableOffset = varsOffset + quint32(vars.size());
        QByteArray out("BOMStore");
        put32(out, 1);
        put32(out, quint32(m_blocks.size()));
        put32(out, tableOffset);
        put32(out, quint32(table.size()));
        put32(out, varsOffset);
        put32(out, quint32(vars.size()));
        out.append(HeaderSize - out.size(), '\0');
        return out + body + vars + table;
    }

private:
    std::vector<QByteArray> m_blocks;
};

QByteArray metadata(const Entry &e)
{
    static const unsigned Types[] = {0100000, 0040000, 0120000};
    QByteArray m;
    m.append(char(e.kind == Entry::File ? 1 : e.kind == Entry::Folder ? 2 : 3));
    m.append(char(1));
    put16(m, 0x000f);   // a whole record, of no particular binary type
    put16(m, quint16(Types[e.kind] | (e.mode & 07777)));
    put32(m, e.uid);
    put32(m, e.gid);
    put32(m, quint32(e.mtime));
    put32(m, e.kind == Entry::Folder ? 0 : quint32(e.size));
    m.append(char(1));
    if (e.kind == Entry::File) {
        put32(m, 0);   // the checksum, set by the caller
    } else if (e.kind == Entry::Link) {
        put32(m, Cksum(e.target));
        put32(m, quint32(e.target.size() + 1));
        m += e.target;
        m.append('\0');
    }
    m.append(8, '\0');
    return m;
}

QByteArray fileChecksumed(const Entry &e, quint32 crc)
{
    QByteArray m = metadata(e);
    // The checksum follows the 23 bytes of the common fields.
    const char b[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    m.replace(23, 4, b, 4);
    return m;
}

const std::array<quint32, 256> &crcTable()
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i << 24;
            for (int k = 0; k < 8; ++k)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

quint32 crcUpdate(quint32 crc, const char *data, qint64 n)
{
    const auto &t = crcTable();
    for (qint64 i = 0; i < n; ++i)
        crc = (crc << 8) ^ t[((crc >> 24) ^ quint8(data[i])) & 0xff];
    return crc;
}

quint32 crcFinish(quint32 crc, quint64 length)
{
    for (; length; length >>= 8) {
        const char b = char(length & 0xff);
        crc = crcUpdate(crc, &b, 1);
    }
    return ~crc;
}

bool fileCksum(const Entry &e, quint32 &crc, QString &why)
{
    if (e.source.isEmpty()) {
        crc = Cksum(e.bytes);
        return true;
    }
    QFile in(e.source);
    if (!in.open(QIODevice::ReadOnly)) {
        why = e.source + QStringLiteral(" : ") + in.errorString();
        return false;
    }
    QByteArray buffer(1 << 16, '\0');
    quint32 c = 0;
    quint64 length = 0;
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            why = e.source + QStringLiteral(" : ") + in.errorString();
            return false;
        }
        if (n == 0)
            break;
        c = crcUpdate(c, buffer.constData(), n);
        length += quint64(n);
    }
    if (qint64(length) != e.size) {
        why = e.source + QStringLiteral(" : le fichier a changé pendant la lecture");
        return false;
    }
    crc = crcFinish(c, length);
    return true;
}

} // namespace

quint32 Cksum(const QByteArray &bytes)
{
    return crcFinish(crcUpdate(0, bytes.constData(), bytes.size()), quint64(bytes.size()));
}

bool BomBytes(const std::vector<Entry> &entries, QByteArray &out, QString &why)
{
    Blocks blocks;
    // Entries come parents first; each one's number is its place + 1.
    QHash<QByteArray, quint32> numbers;
    std::vector<std::pair<quint32, quint32>> items;
    quint32 total = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        if (e.size > qint64(0xffffffffu)) {
            why = QString::fromUtf8(e.path) + QStringLiteral(" : un fichier de 4 Gio ou plus ne peut pas être listé");
            return false;
        }
        quint32 crc = 0;
        if (e.kind == Entry::File && !fileCksum(e, crc, why))
            return false;
        const quint32 meta = blocks.add(e.kind == Entry::File ? fileChecksumed(e, crc) : metadata(e));
        numbers.insert(e.path, quint32(i + 1));
        QByteArray key;
        put32(key, quint32(i + 1));
        put32(key, meta);
        QByteArray value;
        quint32 parent = 0;
        QByteArray name = e.path;
        const int slash = e.path.lastIndexOf('/');
        if (slash >= 0) {
            parent = numbers.value(e.path.left(slash));
            name = e.path.mid(slash + 1);
        }
        put32(value, parent);
        value += name;
        value.append('\0');
        items.emplace_back(blocks.add(key), blocks.add(value));
        if (e.kind != Entry::Folder)
            total += quint32(e.size);
    }

    // One leaf when the paths fit, else leaves chained both ways under one
    // branch node listing each leaf with its last value.
    const size_t perNode = (PathsBlockSize - 12) / 8;
    quint32 root;
    if (items.size() <= perNode) {
        root = blocks.addNode(true, items, 0, 0, PathsBlockSize);
    } else {
        const size_t leaves = (items.size() + perNode - 1) / perNode;
        if (leaves > perNode) {
            why = QStringLiteral("trop d'entrées pour la liste des fichiers");
            return false;
        }
        std::vector<std::pair<quint32, quint32>> branch;
        // Leaves are numbered in a row, so each knows its neighbours' numbers.
        const quint32 first = blocks.count() + 1;
        for (size_t l = 0; l < leaves; ++l) {
            const auto from = items.begin() + long(l * perNode);
            const auto to = l + 1 == leaves ? items.end() : from + long(perNode);
            const std::vector<std::pair<quint32, quint32>> part(from, to);
            const quint32 next = l + 1 == leaves ? 0 : first + quint32(l) + 1;
            const quint32 prev = l == 0 ? 0 : first + quint32(l) - 1;
            const quint32 at = blocks.addNode(true, part, next, prev, PathsBlockSize);
            branch.emplace_back(at, part.back().second);
        }
        root = blocks.addNode(false, branch, 0, 0, PathsBlockSize);
    }
    const quint32 paths = blocks.addTree(root, PathsBlockSize, quint32(items.size()));
    const quint32 hardLinks = blocks.addEmptyTree(PathsBlockSize);
    const quint32 sizes64 = blocks.addEmptyTree(SmallBlockSize);
    QByteArray vindex;
    put32(vindex, 1);
    put32(vindex, blocks.addEmptyTree(SmallBlockSize));
    put32(vindex, 0);
    vindex.append(char(1));
    const quint32 virtualPaths = blocks.add(vindex);
    QByteArray info;
    put32(info, 1);
    put32(info, quint32(entries.size()));
    put32(info, 1);
    put32(info, 0);
    put32(info, 0);
    put32(info, total);
    put32(info, 0);
    const quint32 bomInfo = blocks.add(info);
    out = blocks.file({{"BomInfo", bomInfo}, {"Paths", paths}, {"HLIndex", hardLinks},
                        {"VIndex", virtualPaths}, {"Size64", sizes64}});
    return true;
}

} // namespace Pkg
