#pragma once
// What the first window needs and takes long to load, loaded on a thread of
// its own while the program goes on: the font database, which the first
// text measured would otherwise load, and the pictures named, decoded once.
// Start it after the application object and the pictures' resources, and
// finish it before the application object goes. Without it, everything is
// loaded on first use as before.

#include <QImage>
#include <QString>
#include <QStringList>

namespace Preload {

void Start(const QStringList &pictures);

// The picture at `source` if it was named to Start, once decoded (waiting
// for the thread); a null image otherwise, the caller then loads it itself.
// Each picture is handed out once.
QImage TakePicture(const QString &source);

// Waits for the thread.
void Finish();

} // namespace Preload
