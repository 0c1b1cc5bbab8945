#pragma once
// Shared pieces of the fuzz targets. Each target is one entry point,
// LLVMFuzzerTestOneInput, built twice: with libFuzzer (clang, SETUP_FUZZ) to
// search for new inputs, and with replay_main.cpp in the ordinary build to
// replay its corpus as a regression test.
//
// A target checks what must hold for every input; a broken rule aborts, which
// libFuzzer records as a crash and the replay reports as a failed test.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace Fuzz {

[[noreturn]] void fail(const char *what, const char *file, int line, const QString &detail);

#define FUZZ_CHECK(cond, detail)                                                                \
    do {                                                                                        \
        if (!(cond))                                                                            \
            ::Fuzz::fail(#cond, __FILE__, __LINE__, (detail));                                  \
    } while (0)

// An input cut into a leading mode byte (0 when the input is empty) and the
// fields that follow it, separated by NUL bytes. Missing fields are empty.
class Input {
public:
    Input(const uint8_t *data, size_t size);
    quint8 mode() const { return m_mode; }
    QByteArray field(int i) const { return i < m_fields.size() ? m_fields[i] : QByteArray(); }
    int fieldCount() const { return int(m_fields.size()); }
    QByteArray rest() const { return m_rest; }   // everything after the mode byte

private:
    quint8 m_mode = 0;
    QByteArray m_rest;
    QList<QByteArray> m_fields;
};

// Bytes as text: one character per byte (the form of the installer's own
// files), or UTF-8, which also reaches characters above 255.
QString text(const QByteArray &bytes, bool utf8);

// A private folder for the whole run, removed at exit. Below TMPDIR, so that
// the fuzzing script can put it on a memory file system.
QString scratchFolder();

// Everything below a folder, links not followed: relative path -> "D" for a
// folder, "L" + target for a link, "F" + contents for a file, "?" otherwise.
QMap<QString, QByteArray> snapshot(const QString &folder);

// Removes a folder tree, links as links.
void removeTree(const QString &folder);

// Writes a whole file; false on failure.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

} // namespace Fuzz
