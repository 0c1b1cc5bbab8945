#include "forms/Task.h"

#include <QEventLoop>
#include <QThread>

TBackgroundTask::TBackgroundTask(QObject *parent, int interval) : QObject(parent)
{
    m_tick.setInterval(interval);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        if (OnTick)
            OnTick(this);
    });
}

TBackgroundTask::~TBackgroundTask()
{
    WaitFor();
}

bool TBackgroundTask::Start(std::function<void()> work)
{
    if (m_thread)
        return false;
    m_thread = QThread::create(std::move(work));
    // Queued: the end is told on this object's thread, the user interface's.
    connect(m_thread, &QThread::finished, this, &TBackgroundTask::finished, Qt::QueuedConnection);
    m_tick.start();
    m_thread->start();
    return true;
}

void TBackgroundTask::WaitFor()
{
    while (m_thread) {
        QEventLoop loop;
        connect(m_thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        if (m_thread->isFinished())
            finished();
        else
            loop.exec();
        // The queued end may still be on its way: it runs here at the latest.
        if (m_thread && m_thread->isFinished())
            finished();
    }
}

void TBackgroundTask::finished()
{
    if (!m_thread)
        return;
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_tick.stop();
    if (OnTick)
        OnTick(this);
    if (OnDone)
        OnDone(this);
}
