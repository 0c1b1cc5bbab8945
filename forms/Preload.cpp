#include "forms/Preload.h"

#include <QAccessible>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImageReader>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <dlfcn.h>

#include <map>
#include <memory>
#include <thread>

namespace {

struct State {
    QMutex mutex;
    QWaitCondition decoded;
    std::map<QString, QImage> pictures;   // null until decoded
    QStringList pending;
    std::unique_ptr<QThread> thread;
    std::thread configuration;   // Begin's, joined by Start or by Finish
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

void Begin()
{
    State &s = state();
    if (s.thread || s.configuration.joinable())
        return;
    // Looked up, not linked: it is there only where Qt's font database is
    // built on it, and the first call reads every file of its configuration.
    using Init = int (*)();
    const auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FcInit"));
    if (init)
        s.configuration = std::thread([init] { static_cast<void>(init()); });
}

void Start(const QStringList &pictures)
{
    State &s = state();
    if (s.thread)
        return;
    // The desktop's accessibility bridge is made with the first accessible
    // control, and reaches the desktop's message bus then, which it may
    // start: a child forked while another thread holds the memory
    // allocator's lock can hang before it runs the bus's program (the
    // sanitizers' allocator lets it). It is made now, while no thread of
    // ours runs.
    if (s.configuration.joinable())
        s.configuration.join();
    static_cast<void>(QAccessible::isActive());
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
    if (s.thread) {
        s.thread->wait();
        s.thread.reset();
    }
    if (s.configuration.joinable())
        s.configuration.join();
    QMutexLocker lock(&s.mutex);
    s.pictures.clear();
    s.pending.clear();
}

} // namespace Preload
