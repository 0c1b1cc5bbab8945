// A task off the user-interface thread: the window's thread goes on turning
// while it works, takes its reports a few times a second and its end once,
// on the user-interface thread; a task still at work when its owner goes is
// waited for, its questions to the user-interface thread still answered.

#include "forms/Task.h"

#include <QApplication>
#include <QThread>
#include <QtTest>

#include <atomic>

class TestTask : public QObject {
    Q_OBJECT

private slots:
    void windowThreadTurnsWhileTheTaskWorks();
    void taskAtWorkIsWaitedFor();
};

void TestTask::windowThreadTurnsWhileTheTaskWorks()
{
    TBackgroundTask task(nullptr, 10);
    TLatest<int> reported;
    std::atomic<int> uiTicks{0};
    QList<int> seen;
    int done = 0;
    bool doneOnUiThread = false;
    task.OnTick = [&](QObject *) {
        ++uiTicks;
        int value = 0;
        if (reported.Take(value))
            seen << value;
    };
    task.OnDone = [&](QObject *) {
        ++done;
        doneOnUiThread = QThread::currentThread() == qApp->thread();
    };
    bool workOnUiThread = true;
    QVERIFY(task.Start([&] {
        workOnUiThread = QThread::currentThread() == qApp->thread();
        // Each step waits until the window's thread has taken the one before:
        // a window thread held up by the work would never let it end.
        for (int step = 1; step <= 3; ++step) {
            reported.Set(step);
            const int ticks = uiTicks;
            while (uiTicks < ticks + 2)
                QThread::msleep(1);
        }
    }));
    QVERIFY(task.Running());
    QVERIFY(!task.Start([] {}));   // one at a time
    QTRY_COMPARE_WITH_TIMEOUT(done, 1, 20000);
    QVERIFY(!workOnUiThread);
    QVERIFY(doneOnUiThread);
    QVERIFY(!task.Running());
    QCOMPARE(seen, (QList<int>{1, 2, 3}));
    QTest::qWait(50);
    QCOMPARE(done, 1);
}

void TestTask::taskAtWorkIsWaitedFor()
{
    std::atomic<bool> asked{false}, ended{false};
    int done = 0;
    {
        TBackgroundTask task(nullptr);
        task.OnDone = [&](QObject *) { ++done; };
        task.Start([&] {
            QThread::msleep(50);
            // A question for the window's thread, while its owner waits.
            RunOnUiThread([&] { asked = QThread::currentThread() == qApp->thread(); });
            ended = true;
        });
    }
    QVERIFY(asked);
    QVERIFY(ended);
    QCOMPARE(done, 1);
}

QTEST_MAIN(TestTask)
#include "TestTask.moc"
