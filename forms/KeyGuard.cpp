#include "forms/KeyGuard.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWindow>

#include <map>
#include <utility>

namespace {

// Watches the key events as the window system hands them to the windows,
// before any control sees them.
class KeyGuard : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void disownHeldKeys();

private:
    // A physical key where the window system names it, else the Qt key.
    using KeyId = std::pair<quint32, int>;
    static KeyId keyId(const QKeyEvent *event)
    {
        return event->nativeScanCode() ? KeyId(event->nativeScanCode(), 0) : KeyId(0, event->key());
    }

    struct Press {
        QPointer<QWindow> window;   // where it was pressed; none once another took the keyboard
        bool down = true;
        ulong pressedAt = 0;        // its last press or repeat
        ulong releasedAt = 0;
    };
    // Repeats of a key that stays down come this close to one another. A
    // release sent to a window blocked by a modal one is dropped before
    // anybody sees it, so a key can look down long after it was let go.
    static constexpr ulong RepeatGap = 250;
    std::map<KeyId, Press> m_presses;
};

bool KeyGuard::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (!watched->isWindowType()
        || (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride))
        return false;
    auto *window = static_cast<QWindow *>(watched);
    auto *key = static_cast<QKeyEvent *>(event);
    const KeyId id = keyId(key);
    const auto last = m_presses.find(id);
    const bool known = last != m_presses.end();
    const bool ours = known && last->second.window && last->second.window == window;

    if (type == QEvent::KeyRelease) {
        if (known && !key->isAutoRepeat()) {
            last->second.down = false;
            last->second.releasedAt = key->timestamp();
        }
    } else {
        // A repeat, even unflagged: a press of a key still down, or one
        // stamped with the very time of its release (X reports a held key
        // as release and press pairs, and cannot always tell them from
        // real ones).
        const ulong at = key->timestamp();
        const bool stillDown = known && last->second.down
                               && (at == 0 || at - last->second.pressedAt < RepeatGap);
        const bool repeat = key->isAutoRepeat() || stillDown
                            || (known && at != 0 && at == last->second.releasedAt);
        if (!repeat) {
            // A new press belongs to the window it is made on.
            if (type == QEvent::KeyPress)
                m_presses[id] = Press{window, true, at, 0};
            return false;
        }
        if (known && type == QEvent::KeyPress) {
            last->second.down = true;
            last->second.pressedAt = at;
        }
    }
    if (ours)
        return false;
    // A key pressed for another window: no shortcut either, and no control
    // sees it.
    event->accept();
    return true;
}

void KeyGuard::disownHeldKeys()
{
    for (auto &press : m_presses)
        press.second.window = nullptr;
}

KeyGuard *guard()
{
    static KeyGuard *const instance = [] {
        auto *g = new KeyGuard;
        g->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(g);
        return g;
    }();
    return instance;
}

} // namespace

void InstallKeyGuard()
{
    guard();
}

void DisownHeldKeys()
{
    guard()->disownHeldKeys();
}
