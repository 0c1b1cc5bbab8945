#pragma once
// Driving the installer's pages in the test's own process: finding the page
// on screen, and acting on a page from inside whichever modal loop runs
// when it shows. Header only, for tests that link the user interface.

#include "forms/Controls.h"
#include "forms/Forms.h"

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

// The polls still waiting; a test's cleanup cancels them, so that none
// fires into the next test.
inline QList<QPointer<QTimer>> &pendingPolls()
{
    static QList<QPointer<QTimer>> polls;
    return polls;
}

inline void cancelPolls()
{
    for (const QPointer<QTimer> &t : pendingPolls())
        delete t.data();
    pendingPolls().clear();
}

template <class T>
T *shownPage()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *p = dynamic_cast<T *>(w); p && p->isVisible())
            return p;
    return nullptr;
}

// Runs `action` once, on the page of type T, as soon as it is on screen.
template <class T>
void whenShown(std::function<void(T *)> action)
{
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
        if (T *p = shownPage<T>()) {
            poll->stop();
            poll->deleteLater();
            action(p);
        }
    });
    pendingPolls() << poll;
    poll->start();
}

// Runs `action` once, as soon as `ready` holds.
inline void when(std::function<bool()> ready, std::function<void()> action)
{
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, ready, action] {
        if (ready()) {
            poll->stop();
            poll->deleteLater();
            action();
        }
    });
    pendingPolls() << poll;
    poll->start();
}

inline void click(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

// The control `name` of a 608-wide page: at `bounds` (a zero height fixes
// only the top-left and the width), its text shown whole right of the
// picture, and that text `text`. The caller returns on a failure.
inline void checkControl(QWidget *page, const QString &name, const QRect &bounds, const QString &text)
{
    auto *c = page->findChild<QWidget *>(name);
    QVERIFY(c);
    auto *lb = qobject_cast<TLabel *>(c);
    if (lb && lb->alignment() & Qt::AlignHCenter) {
        // A centred line keeps its centre; a text too wide spreads both ways.
        QCOMPARE(c->x() * 2 + c->width(), bounds.x() * 2 + bounds.width());
        QCOMPARE(c->y(), bounds.y());
        QVERIFY(c->width() >= bounds.width());
    } else if (bounds.height() == 0) {
        QCOMPARE(QRect(c->x(), c->y(), c->width(), 0), bounds);
    } else {
        QCOMPARE(c->geometry(), bounds);
    }
    // Every text shows whole, within the page.
    if (lb && !lb->wordWrap()) {
        for (const QString &line : lb->Text().split("\r\n"))
            QVERIFY2(MeasureText(lb, line).width() <= lb->width(), qPrintable(line));
        QVERIFY(c->x() >= 195 && c->x() + c->width() <= 608);
    }
    if (lb)
        QCOMPARE(lb->Text(), text);
    else if (auto *b = qobject_cast<QAbstractButton *>(c))
        QCOMPARE(b->text(), text);
}
