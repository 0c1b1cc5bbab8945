#pragma once
// A long task run off the user-interface thread, so that the window goes on
// repainting and answering the system and screen readers while it works.
// Whatever the task reports, from any thread, is shown on the user-interface
// thread a few times a second; its end is told there once.

#include "forms/Forms.h"

#include <QMutex>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>

class QThread;

// The last value handed over by one thread, for another to take.
template <class T>
class TLatest {
public:
    void Set(const T &value)
    {
        QMutexLocker l(&m_lock);
        m_value = value;
        m_fresh = true;
    }
    // The value, when it changed since the last take.
    bool Take(T &value)
    {
        QMutexLocker l(&m_lock);
        if (!m_fresh)
            return false;
        value = m_value;
        m_fresh = false;
        return true;
    }

private:
    QMutex m_lock;
    T m_value{};
    bool m_fresh = false;
};

class TBackgroundTask : public QObject {
    Q_OBJECT
public:
    explicit TBackgroundTask(QObject *parent, int interval = 100);
    // A task still at work is waited for, the events still turning: its
    // questions must be answered before it can end.
    ~TBackgroundTask() override;

    // On the user-interface thread, every `interval` ms while the task runs,
    // and once more at its end: the page takes what was reported.
    TNotifyEvent OnTick;
    // On the user-interface thread, once, after the work has returned.
    TNotifyEvent OnDone;

    // Starts `work` on a thread of its own; false when a task already runs.
    bool Start(std::function<void()> work);
    bool Running() const { return m_thread != nullptr; }
    // Waits until the task has ended, the user-interface events still turning.
    void WaitFor();

private:
    void finished();

    QThread *m_thread = nullptr;
    QTimer m_tick;
};
