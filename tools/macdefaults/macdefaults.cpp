// Prints a property list file as macOS "defaults read" does:
//
//   macdefaults read [--] FILE [KEY]
//
// Without KEY the whole dictionary, as
//   {
//       CFBundleVersion = "1.2.3";
//   }
// with KEY that entry's value alone. Reads XML and binary lists. A file that
// is missing or not a property list gives a message on standard error and
// the exit status 1, like the real tool.

#include <plist/plist.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Four blanks per level; the result is added to text that already ends in a line feed or is about
// to open a line.
std::string indent(int level)
{
    return std::string(size_t(level) * 4, ' ');
}

// Strings are always quoted, so every entry reads the same way.
std::string quoted(const char *s)
{
    std::string out = "\"";
    for (const char *p = s; *p; ++p) {
        // Quotes and backslashes are escaped so that the closing quote stays unambiguous, and line
        // ends so that an entry stays on one line. Other bytes, UTF-8 included, pass through as
        // they are.
        switch (*p) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out += *p;
        }
    }
    return out + "\"";
}

// Tells whether a key can be printed without quotes. An empty key can't, since nothing would stand
// before the equals sign. The ranges are spelled out so that the locale has no say, and a key such
// as my-key gets quotes.
bool bareKey(const char *s)
{
    if (!*s)
        return false;
    for (const char *p = s; *p; ++p) {
        const char c = *p;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'))
            return false;
    }
    return true;
}

// Declared ahead because containers and values call each other: dictText and arrayText print their
// items through text, one level deeper.
std::string text(plist_t node, int level);

// level is the depth of the line holding the opening brace. That line is indented by the caller;
// only the entries and the closing brace are indented here.
std::string dictText(plist_t node, int level)
{
    std::string out = "{\n";
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    for (;;) {
        char *key = nullptr;
        plist_t val = nullptr;
        plist_dict_next_item(node, it, &key, &val);
        // A null value marks the end of the iteration, so it is tested before the key is used.
        if (!val) {
            std::free(key);
            break;
        }
        out += indent(level + 1) + (bareKey(key) ? std::string(key) : quoted(key)) + " = "
            + text(val, level + 1) + ";\n";
        // The key is a copy made for the caller and is freed on each pass. The value still belongs
        // to the tree and must not be freed.
        std::free(key);
    }
    std::free(it);
    return out + indent(level) + "}";
}

std::string arrayText(plist_t node, int level)
{
    std::string out = "(\n";
    const uint32_t n = plist_array_get_size(node);
    // Commas stand between items only: two items give one comma, and the last line ends without
    // one.
    for (uint32_t i = 0; i < n; ++i)
        out += indent(level + 1) + text(plist_array_get_item(node, i), level + 1) + (i + 1 < n ? ",\n" : "\n");
    return out + indent(level) + ")";
}

std::string text(plist_t node, int level)
{
    char buf[64];
    switch (plist_get_node_type(node)) {
    case PLIST_DICT:
        return dictText(node, level);
    case PLIST_ARRAY:
        return arrayText(node, level);
    case PLIST_STRING:
    case PLIST_KEY: {
        char *s = nullptr;
        if (plist_get_node_type(node) == PLIST_STRING)
            plist_get_string_val(node, &s);
        else
            plist_get_key_val(node, &s);
        const std::string out = quoted(s ? s : "");
        // Freed only after quoted has copied the characters; s may be null, which free accepts.
        std::free(s);
        return out;
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return b ? "1" : "0";
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // Negative integers come back as their two's complement.
        std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<int64_t>(v));
        return buf;
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        // Seventeen significant digits are enough to restore a double exactly, at the price of
        // output such as 0.10000000000000001 for 0.1.
        std::snprintf(buf, sizeof buf, "%.17g", d);
        return buf;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Property list dates count from 2001-01-01 UTC.
        const time_t t = time_t(sec) + 978307200;
        std::tm tm{};
        gmtime_r(&t, &tm);
        // The quotes are part of the format. A stored value of 0 prints as "2001-01-01 00:00:00
        // +0000".
        std::strftime(buf, sizeof buf, "\"%Y-%m-%d %H:%M:%S +0000\"", &tm);
        return buf;
    }
    case PLIST_DATA: {
        char *data = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &data, &len);
        std::string out = "{length = " + std::to_string(len) + ", bytes = 0x";
        for (uint64_t i = 0; i < len; ++i) {
            // Without the cast a negative char would be widened with its sign, and 0xFF would
            // print as ffffffff. Two bytes 01 AB give {length = 2, bytes = 0x01ab}.
            std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(data[i]));
            out += buf;
        }
        std::free(data);
        return out + "}";
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return "<CFKeyedArchiverUID>{value = " + std::to_string(v) + "}";
    }
    default:
        return "\"\"";
    }
}

// Status 2 marks a wrong command line, apart from the 1 used for a missing file or key.
int usage()
{
    std::fprintf(stderr, "usage : macdefaults read [--] FICHIER [CLE]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    int i = 1;
    if (i >= argc || std::string(argv[i]) != "read")
        return usage();
    ++i;
    // Skips one "--", so what follows is taken as the file name even if it begins with a dash.
    if (i < argc && std::string(argv[i]) == "--")
        ++i;
    if (i >= argc)
        return usage();
    const std::string path = argv[i++];
    const char *key = i < argc ? argv[i++] : nullptr;
    // An argument left over after the key is an error rather than being ignored.
    if (i < argc)
        return usage();

    std::ifstream in(path, std::ios::binary);
    std::ostringstream raw;
    if (in)
        raw << in.rdbuf();
    const std::string bytes = raw.str();
    plist_t root = nullptr;
    // An unreadable file and an empty one both leave bytes empty and root null, so they end in the
    // same message below.
    if (!bytes.empty())
        plist_from_memory(bytes.data(), uint32_t(bytes.size()), &root);
    // A list whose top level is an array or a single value is refused too, because keys exist only
    // in a dictionary.
    if (!root || plist_get_node_type(root) != PLIST_DICT) {
        std::fprintf(stderr, "\nThe domain/default pair of (%s%s%s) does not exist\n", path.c_str(),
                     key ? ", " : "", key ? key : "");
        if (root)
            plist_free(root);
        return 1;
    }

    int rc = 0;
    if (!key) {
        std::printf("%s\n", text(root, 0).c_str());
    } else if (plist_t val = plist_dict_get_item(root, key)) {
        // A single string is printed as it is, like the real tool does.
        if (plist_get_node_type(val) == PLIST_STRING) {
            char *s = nullptr;
            plist_get_string_val(val, &s);
            std::printf("%s\n", s ? s : "");
            std::free(s);
        } else {
            std::printf("%s\n", text(val, 0).c_str());
        }
    } else {
        std::fprintf(stderr, "\nThe domain/default pair of (%s, %s) does not exist\n", path.c_str(), key);
        // Only records the status, so that the tree is still freed below.
        rc = 1;
    }
    // Releases the whole tree, including the node found by key, which is why that node is not
    // freed separately.
    plist_free(root);
    return rc;
}
