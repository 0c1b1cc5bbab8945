#pragma once
// What a bundle says of itself, read from its Contents/Info.plist (XML or
// binary) in this process: no tool is run and nothing is written, so any
// user who can read the bundle can ask.

#include <QString>

// The string value of `key` in the bundle's property list; "" when the file,
// the key or a string value is missing, or the list cannot be read.
QString BundleInfoString(const QString &bundle, const char *key);

// CFBundleVersion.
QString BundleVersion(const QString &bundle);

// Whether the bundle holds what it needs to run: its property list, and its
// program (CFBundleExecutable, by default the bundle's name) in
// Contents/MacOS.
bool BundleComplete(const QString &bundle);
