#pragma once
// The open and save file dialogs shown by the user interface. Filters are
// written as "Description|*.ext;*.ext2|Other|*.*" (pairs separated by "|"),
// or directly in Qt's "Description (*.ext);;Other (*)" form.

#include <QString>
#include <QStringList>

// Qt's filter text for a filter in either form.
QString QtFileFilter(const QString &filter);

// Each returns the chosen path(s), or an empty result when cancelled. A
// preselected name is shown in the starting folder.
QString OpenFileDialog(const QString &fileName, const QString &initialDir, const QString &title,
                       const QString &filter);
QStringList OpenFilesDialog(const QString &initialDir, const QString &title, const QString &filter);
QString SaveFileDialog(const QString &fileName, const QString &initialDir, const QString &title,
                       const QString &filter);
