#pragma once
// What the first window needs and takes long to load, loaded on threads of
// their own while the program goes on: the system's font configuration and
// the font database, which the first text measured would otherwise load,
// and the pictures named, decoded once. Begin before the application object,
// start after it and the pictures' resources, and finish before the
// application object goes. Without them, everything is loaded on first use
// as before.

#include <QImage>
#include <QString>
#include <QStringList>

namespace Preload {

// The font configuration that the font database is built from (fontconfig
// where Qt takes its fonts from it; nothing elsewhere), read while the
// application object reaches the display.
void Begin();

// Waits for Begin's thread, then loads the font database and decodes the
// pictures on a thread of its own.
void Start(const QStringList &pictures);

// The picture at `source` if it was named to Start, once decoded (waiting
// for the thread); a null image otherwise, the caller then loads it itself.
// Each picture is handed out once.
QImage TakePicture(const QString &source);

// Waits for the threads.
void Finish();

} // namespace Preload
