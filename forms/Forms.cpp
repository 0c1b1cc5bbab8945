#include "forms/Forms.h"

#include "forms/Accessible.h"
#include "forms/Controls.h"
#include "forms/KeyGuard.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QScreen>
#include <QThread>
#include <QTranslator>

#include <cmath>

// --- TForm --------------------------------------------------------------------

TForm::TForm()
    : QWidget(nullptr,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    // A hidden or closed window never ends the run by itself: only closing
    // the main form or an explicit termination does.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    InstallAccessibility();
    InstallKeyGuard();
    setFont(TextFont(12));
    setAutoFillBackground(true);
}

TForm::~TForm()
{
    if (m_modalLoop)
        m_modalLoop->exit();
    Application().FormGone(this);
}

void TForm::FormCreate(QObject *) {}
void TForm::FormShow(QObject *) {}
void TForm::FormClose(QObject *, TCloseAction &) {}
void TForm::FormDestroy(QObject *) {}

void TForm::DoCreate()
{
    if (m_created)
        return;
    m_created = true;
    FormCreate(this);
}

void TForm::Show()
{
    if (Application().Terminated() || isVisible())
        return;
    if (m_inShow) {
        // The show handler opened something that shows this form again
        // before returning: the form appears, the handler does not run twice.
        QWidget::show();
        return;
    }
    if (!m_placed) {
        // The system's choice for a window that nobody placed: the middle
        // of the main screen.
        const QSize screen = MainScreenSize();
        SetBounds((screen.width() - width()) / 2, (screen.height() - height()) / 2);
    }
    const int closes = m_closeCount;
    m_inShow = true;
    // Each showing starts on the first control, unless the show handler
    // puts the focus elsewhere.
    if (QWidget *focused = focusWidget())
        focused->clearFocus();
    FormShow(this);
    m_inShow = false;
    if (closes != m_closeCount || Application().Terminated())
        return;
    if (!focusWidget())
        if (QWidget *first = FirstControl())
            first->setFocus(Qt::OtherFocusReason);
    // A hidden window may still receive a late report of where it was
    // before it was hidden: the place it was given wins.
    if (m_placed && pos() != m_place)
        move(m_place);
    QWidget::show();
    if (m_placed && pos() != m_place)
        move(m_place);
    // The focus is drawn from the start, not only once Tab has moved it:
    // someone on the keyboard must see where a key will act.
    setAttribute(Qt::WA_KeyboardFocusChange);
    // A passive notice never takes the keyboard from the user's window. A
    // window that takes it owes nothing to the keys held down now: they
    // were pressed for another one.
    if (!(windowFlags() & Qt::WindowDoesNotAcceptFocus)) {
        DisownHeldKeys();
        activateWindow();
    }
}

void TForm::Hide()
{
    if (isVisible())
        m_place = pos();
    QWidget::hide();
}

void TForm::Close()
{
    if (m_closing)
        return;
    m_closing = true;
    TCloseAction action = caHide;
    FormClose(this, action);
    m_closing = false;
    if (action == caNone)
        return;
    ++m_closeCount;
    if (m_modalResult == mrNone)
        m_modalResult = mrCancel;
    Hide();
    if (m_modalLoop)
        m_modalLoop->exit();
    if (Application().MainForm() == this)
        Application().Terminate(Application().ExitCode());
}

int TForm::ShowModal()
{
    if (Application().Terminated())
        return mrCancel;
    m_modalResult = mrNone;
    setWindowModality(Qt::ApplicationModal);
    const int closes = m_closeCount;
    Show();
    if (closes == m_closeCount && !Application().Terminated() && isVisible()) {
        QEventLoop loop;
        m_modalLoop = &loop;
        Application().PushLoop(&loop);
        loop.exec(QEventLoop::DialogExec);
        Application().PopLoop(&loop);
        m_modalLoop = nullptr;
    }
    setWindowModality(Qt::NonModal);
    if (m_modalResult == mrNone)
        m_modalResult = mrCancel;
    return m_modalResult;
}

void TForm::SetModalResult(int result)
{
    m_modalResult = result;
    if (result != mrNone && m_modalLoop)
        Close();
}

void TForm::Free()
{
    FormDestroy(this);
    delete this;
}

void TForm::SetLeft(int left)
{
    SetBounds(left, Top());
}

void TForm::SetTop(int top)
{
    SetBounds(Left(), top);
}

void TForm::SetBounds(int left, int top)
{
    m_placed = true;
    m_place = QPoint(left, top);
    move(left, top);
}

int TForm::Left() const
{
    return isVisible() || !m_placed ? pos().x() : m_place.x();
}

int TForm::Top() const
{
    return isVisible() || !m_placed ? pos().y() : m_place.y();
}

void TForm::SetClientSize(int width, int height)
{
    setFixedSize(width, height);
}

void TForm::SetStayOnTop(bool onTop)
{
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (shown)
        QWidget::show();
}

TButton *TForm::DefaultButton() const
{
    for (TButton *b : findChildren<TButton *>())
        if (b->IsDefault() && b->isVisible() && b->isEnabled())
            return b;
    return nullptr;
}

TButton *TForm::CancelButton() const
{
    for (TButton *b : findChildren<TButton *>())
        if (b->IsCancel() && b->isVisible() && b->isEnabled())
            return b;
    return nullptr;
}

QWidget *TForm::FirstControl() const
{
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this))
            return w;
    return nullptr;
}

QButtonGroup *TForm::RadioGroup(const QString &name)
{
    auto it = m_groups.find(name);
    if (it != m_groups.end())
        return it->second;
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    m_groups.emplace(name, group);
    return group;
}

void TForm::closeEvent(QCloseEvent *event)
{
    // The close box goes through the same path as Close(); the window is
    // only hidden, its owner frees it.
    event->ignore();
    Close();
}

void TForm::keyPressEvent(QKeyEvent *event)
{
    const bool buttonKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
        || event->key() == Qt::Key_Escape;
    // A held key presses a button once, not at every repeat.
    if (buttonKey && event->isAutoRepeat()) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (TButton *b = DefaultButton()) {
            b->click();
            return;
        }
    }
    if (event->key() == Qt::Key_Escape) {
        if (TButton *b = CancelButton()) {
            b->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// --- TApplication ---------------------------------------------------------------

TApplication &Application()
{
    static TApplication app;
    return app;
}

namespace {

// Qt's own dialogs (the folder picker, its buttons and menus) speak French,
// as every page does: the bundle's copy of Qt's translations first (macOS),
// then the system's. Without either they stay in English.
void loadQtTranslations()
{
    static bool loaded = false;
    if (loaded || !QCoreApplication::instance())
        return;
    auto *translator = new QTranslator(QCoreApplication::instance());
    const QStringList dirs{QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources/translations"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString &dir : dirs) {
        if (translator->load(QStringLiteral("qtbase_fr"), dir)) {
            loaded = QCoreApplication::installTranslator(translator);
            return;
        }
    }
    delete translator;
}

} // namespace

void TApplication::Initialize()
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QApplication::setFont(TextFont(12));
    loadQtTranslations();
}

int TApplication::Run()
{
    if (m_mainForm && !m_terminated)
        m_mainForm->Show();
    if (m_mainForm && !m_terminated) {
        QEventLoop loop;
        PushLoop(&loop);
        loop.exec();
        PopLoop(&loop);
    }
    if (TForm *form = m_mainForm) {
        m_mainForm = nullptr;
        form->Free();
    }
    return m_exitCode;
}

void TApplication::Terminate(int exitCode)
{
    if (!m_terminated)
        m_exitCode = exitCode;
    m_terminated = true;
    for (QEventLoop *loop : m_loops)
        loop->exit();
}

QStringList TApplication::Arguments() const
{
    return m_hasArgs ? m_args : QCoreApplication::arguments();
}

void TApplication::SetArguments(const QStringList &arguments)
{
    m_args = arguments;
    m_hasArgs = true;
}

void TApplication::Reset()
{
    m_mainForm = nullptr;
    m_terminated = false;
    m_exitCode = 0;
    m_hasArgs = false;
    m_args.clear();
    m_loops.clear();
}

void TApplication::PushLoop(QEventLoop *loop)
{
    m_loops.append(loop);
}

void TApplication::PopLoop(QEventLoop *loop)
{
    m_loops.removeAll(loop);
}

void TApplication::FormGone(TForm *form)
{
    if (m_mainForm == form)
        m_mainForm = nullptr;
}

// --- threads ------------------------------------------------------------------------

void RunOnUiThread(const std::function<void()> &work)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
}

// --- screen and text ----------------------------------------------------------------

QSize MainScreenSize()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

QSizeF MeasureText(const QFont &font, const QString &text)
{
    QString norm = text;
    norm.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    norm.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = norm.split(QLatin1Char('\n'));
    const QFontMetricsF fm(font);
    qreal width = 0;
    for (const QString &line : lines)
        width = std::max(width, fm.horizontalAdvance(line));
    const qreal height = fm.height() + (lines.size() - 1) * fm.lineSpacing();
    return QSizeF(width, height);
}

QSizeF MeasureText(const QWidget *control, const QString &text)
{
    return MeasureText(control->font(), text);
}

QFont TextFont(double size, bool bold)
{
    // DejaVu Sans carries every French accent; where it is missing the
    // platform's own sans-serif takes its place.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(std::max(1, RoundEven(size)));
    font.setBold(bold);
    return font;
}

void SetFontSize(QWidget *control, double size)
{
    QFont font = control->font();
    font.setPixelSize(std::max(1, RoundEven(size)));
    control->setFont(font);
}

void SetFontBold(QWidget *control, bool bold)
{
    QFont font = control->font();
    font.setBold(bold);
    control->setFont(font);
}

int RoundEven(double value)
{
    // The default floating-point rounding mode rounds halves to even.
    return static_cast<int>(std::nearbyint(value));
}
