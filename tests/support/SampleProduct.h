#pragma once
// A small product of our own, in the four folders that become the packed
// parts: "prog1" (the product bundle's content), "prog2" (the help bundle's),
// "aide" (the help pages) and "data" (the projects folder's first content).
// Version 2 differs from version 1: a help page and a product file of
// version 1 are gone, others are new, shared files have new contents.

#include <QString>
#include <QStringList>

// The ini file as the product ships it.
inline const char *const SampleIni = "<conf>\r\n<pres><disp>O</disp></pres>\r\n</conf>\r\n";

void writeSampleProduct(const QString &root, int version);

// The files each folder holds in a version, relative to it.
QStringList sampleFiles(const QString &folder, int version);
