#pragma once
// The form layer: windows with the life cycle the pages and dialogs are
// written against (create, show at every showing, close, destroy), modal
// showing with a nested event loop, and the application object that owns
// the main form and the end of the run.
//
// A form is created with NewForm<T>() (or Application().CreateForm<T>() for
// the main form), which runs FormCreate once the whole object exists, and
// is freed with Free(), which runs FormDestroy first.

#include <QAccessible>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <functional>
#include <map>
#include <utility>

class QButtonGroup;
class QEventLoop;
class TButton;

using TNotifyEvent = std::function<void(QObject *Sender)>;
// The chaining fields of the pages: a method of the opener, object included.
using TProcedure = std::function<void()>;
using TPosProc = std::function<void(int Left, int Top)>;

// caHide: the form is hidden and its owner frees it; caNone: it stays open.
enum TCloseAction { caNone, caHide };
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

// Binds a handler method to its form, as an event field expects it:
// btnSuiv->OnClick = Method(this, &TForm1::btnSuivClick);
template <class Obj, class Meth>
auto Method(Obj *object, Meth method)
{
    return [object, method](auto &&...args) {
        return (object->*method)(std::forward<decltype(args)>(args)...);
    };
}

class TForm : public QWidget {
    Q_OBJECT
public:
    TForm();
    ~TForm() override;

    // --- handlers -----------------------------------------------------------
    // Once, right after construction (see NewForm).
    virtual void FormCreate(QObject *Sender);
    // Each time the form goes from hidden to visible, before it appears.
    virtual void FormShow(QObject *Sender);
    // On Close() or the close box; caNone keeps the form open.
    virtual void FormClose(QObject *Sender, TCloseAction &Action);
    // In Free(), before the form goes away.
    virtual void FormDestroy(QObject *Sender);

    // --- showing ------------------------------------------------------------
    void Show();
    void Hide();
    // Runs FormClose; unless it answers caNone, hides the form, ends its
    // modal showing and, for the main form, the application.
    void Close();
    // Shows the form and waits in a nested event loop until it closes.
    int ShowModal();
    bool IsModal() const { return m_modalLoop != nullptr; }
    int ModalResult() const { return m_modalResult; }
    void SetModalResult(int result);

    // Runs FormDestroy and deletes the form.
    void Free();

    // --- window -------------------------------------------------------------
    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString &caption) { setWindowTitle(caption); }
    // Screen position of the window; while it is hidden, the place where it
    // will show again.
    int Left() const;
    int Top() const;
    void SetLeft(int left);
    void SetTop(int top);
    void SetBounds(int left, int top);
    // Client area; the border is fixed, so the user cannot change it.
    int ClientWidth() const { return width(); }
    int ClientHeight() const { return height(); }
    void SetClientSize(int width, int height);
    void SetStayOnTop(bool onTop);
    // The button that Return presses: the first visible, enabled button
    // whose Default flag is set.
    TButton *DefaultButton() const;
    // The button that Escape presses, by the same rule with the Cancel flag.
    TButton *CancelButton() const;

    // What the window is to a screen reader (a window, a dialog, an alert);
    // its name is the caption.
    QAccessible::Role AccessibleRole() const { return m_role; }
    void SetAccessibleRole(QAccessible::Role role) { m_role = role; }

    // Radio buttons of the same group name are exclusive across the form.
    QButtonGroup *RadioGroup(const QString &name);

    // Runs FormCreate if it has not run yet (NewForm does it).
    void DoCreate();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The first control that the Tab key reaches.
    QWidget *FirstControl() const;

    bool m_created = false;
    bool m_inShow = false;
    bool m_closing = false;
    bool m_placed = false;
    QPoint m_place;
    int m_closeCount = 0;
    int m_modalResult = mrNone;
    QAccessible::Role m_role = QAccessible::Window;
    QEventLoop *m_modalLoop = nullptr;
    std::map<QString, QButtonGroup *> m_groups;
};

// Creates a form and runs its FormCreate.
template <class T, class... Args>
T *NewForm(Args &&...args)
{
    T *form = new T(std::forward<Args>(args)...);
    form->DoCreate();
    return form;
}

class TApplication {
public:
    // Settings every run needs: windows hidden or closed never end the run
    // by themselves, and the texts use a font with the French accents.
    void Initialize();

    // Creates a form; the first one created this way is the main form.
    template <class T, class... Args>
    T *CreateForm(Args &&...args)
    {
        T *form = new T(std::forward<Args>(args)...);
        if (!m_mainForm)
            m_mainForm = form;
        form->DoCreate();
        return form;
    }

    // Shows the main form and runs the event loop until the application is
    // asked to terminate; then frees the main form. Returns the exit status.
    int Run();

    // Ends every running event loop; modal showings return, Show() and
    // ShowModal() no longer show anything. Safe inside a create handler:
    // Run() then shows nothing.
    void Terminate(int exitCode = 0);
    bool Terminated() const { return m_terminated; }
    int ExitCode() const { return m_exitCode; }

    TForm *MainForm() const { return m_mainForm; }
    // The command-line arguments, the program's name first.
    QStringList Arguments() const;
    void SetArguments(const QStringList &arguments);

    // Forgets the main form and the termination (tests run many launches).
    void Reset();

    // Event loops in which a termination must end (internal).
    void PushLoop(QEventLoop *loop);
    void PopLoop(QEventLoop *loop);
    void FormGone(TForm *form);

private:
    TForm *m_mainForm = nullptr;
    bool m_terminated = false;
    int m_exitCode = 0;
    bool m_hasArgs = false;
    QStringList m_args;
    QVector<QEventLoop *> m_loops;
};

TApplication &Application();

// Runs `work` on the user-interface thread and returns once it is done:
// at once when called there, otherwise queued to that thread, which must
// keep its event loop turning meanwhile (a page waits for its run without
// blocking). Without an application object it runs where it is called.
void RunOnUiThread(const std::function<void()> &work);

// The size of the main screen.
QSize MainScreenSize();

// Width and height of a text in a font, with no width limit; "\r\n", "\n"
// and "\r" break lines.
QSizeF MeasureText(const QFont &font, const QString &text);
// The same in a control's font.
QSizeF MeasureText(const QWidget *control, const QString &text);

// The font of the installer's texts at a size in pixels.
QFont TextFont(double size, bool bold = false);
void SetFontSize(QWidget *control, double size);
void SetFontBold(QWidget *control, bool bold);

// Rounds to the nearest integer, halves to the even neighbour.
int RoundEven(double value);
