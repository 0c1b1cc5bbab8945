#include "forms/Preload.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QImageReader>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <map>
#include <memory>

namespace {

struct State {
    QMutex mutex;
    QWaitCondition decoded;
    std::map<QString, QImage> pictures;   // null until decoded
    QStringList pending;
    std::unique_ptr<QThread> thread;
};

State &state()
{
    static State s;
    return s;
}

QImage decode(const QString &source)
{
    if (!QFileInfo::exists(source))
        return QImage();
    // The format named by the suffix, when there is one: probing every
    // image plugin to find it costs more than the decoding.
    QImageReader reader(source, QFileInfo(source).suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (image.isNull())
        image.load(source);
    return image;
}

} // namespace

namespace Preload {

void Start(const QStringList &pictures)
{
    State &s = state();
    if (s.thread)
        return;
    s.pending = pictures;
    s.thread.reset(QThread::create([&s] {
        // Every text drawn waits for the database otherwise; it is shared by
        // every thread, and the first picture is drawn beside the texts.
        static_cast<void>(QFontDatabase::families());
        QStringList todo;
        {
            QMutexLocker lock(&s.mutex);
            todo = s.pending;
        }
        for (const QString &source : todo) {
            QImage image = decode(source);
            QMutexLocker lock(&s.mutex);
            s.pictures[source] = image;
            s.pending.removeOne(source);
            s.decoded.wakeAll();
        }
    }));
    s.thread->start();
}

QImage TakePicture(const QString &source)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    while (s.pending.contains(source))
        s.decoded.wait(&s.mutex);
    const auto it = s.pictures.find(source);
    if (it == s.pictures.end())
        return QImage();
    QImage image = it->second;
    s.pictures.erase(it);
    return image;
}

void Finish()
{
    State &s = state();
    if (!s.thread)
        return;
    s.thread->wait();
    s.thread.reset();
    QMutexLocker lock(&s.mutex);
    s.pictures.clear();
    s.pending.clear();
}

} // namespace Preload
