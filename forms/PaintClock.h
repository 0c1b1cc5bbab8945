#pragma once
// When SETUP_PAINT_CLOCK is set, the wall clock of the first window's first
// paint, once its pixels have gone to the display, is written to standard
// error as "first-paint <nanoseconds since the epoch>". The benchmark reads
// the installer and a bare Qt window this way, both from the same point,
// without polling the display while they start. Header only, so that the
// bare window needs nothing else of the installer.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWindow>

#include <cstdio>
#include <ctime>

class PaintClock : public QObject {
public:
    static void InstallIfAsked()
    {
        if (qEnvironmentVariableIsSet("SETUP_PAINT_CLOCK") && QCoreApplication::instance())
            QCoreApplication::instance()->installEventFilter(new PaintClock());
    }

protected:
    bool eventFilter(QObject *target, QEvent *event) override
    {
        if (m_done || event->type() != QEvent::Expose || !target->isWindowType()
            || !static_cast<QWindow *>(target)->isExposed())
            return false;
        // The window paints and flushes in its own handling of the event:
        // it is run here first, so that the clock is read after it.
        m_done = true;
        target->event(event);
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::fprintf(stderr, "first-paint %lld\n",
                     static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stderr);
        QCoreApplication::instance()->removeEventFilter(this);
        deleteLater();
        return true;
    }

private:
    bool m_done = false;
};
