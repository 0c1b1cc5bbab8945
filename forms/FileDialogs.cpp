/*
 * Turns the callers' filters and starting names into what QFileDialog's static functions expect,
 * then runs those dialogs over the active window, each blocking until the user answers.
 */
#include "forms/FileDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

QString QtFileFilter(const QString &filter)
{
    // Without a "|" the text is taken as Qt's own form, or as empty, and passes through unchanged.
    if (!filter.contains(QLatin1Char('|')))
        return filter;
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    // "Text|*.txt;*.md|All|*.*" becomes "Text (*.txt *.md);;All (*)"; a last description with no
    // patterns after it is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1].trimmed();
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // As a plain wildcard "*.*" misses names without a dot, such as "Makefile"; "*" matches
        // them too.
        patterns.replace(QLatin1String("*.*"), QLatin1String("*"));
        out << parts[i].trimmed() + QLatin1String(" (") + patterns.simplified() + QLatin1Char(')');
    }
    return out.join(QLatin1String(";;"));
}

namespace {

QString startPath(const QString &fileName, const QString &initialDir)
{
    if (fileName.isEmpty())
        return initialDir;
    // An absolute name wins over the folder; a relative one is joined to it, so "a.txt" in "/docs"
    // gives "/docs/a.txt".
    if (QDir::isAbsolutePath(fileName) || initialDir.isEmpty())
        return fileName;
    return QDir(initialDir).filePath(fileName);
}

} // namespace

QString OpenFileDialog(const QString &fileName, const QString &initialDir, const QString &title,
                       const QString &filter)
{
    return QFileDialog::getOpenFileName(QApplication::activeWindow(), title,
                                        startPath(fileName, initialDir), QtFileFilter(filter));
}

QStringList OpenFilesDialog(const QString &initialDir, const QString &title, const QString &filter)
{
    return QFileDialog::getOpenFileNames(QApplication::activeWindow(), title, initialDir,
                                         QtFileFilter(filter));
}

QString SaveFileDialog(const QString &fileName, const QString &initialDir, const QString &title,
                       const QString &filter)
{
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), title,
                                        startPath(fileName, initialDir), QtFileFilter(filter));
}
