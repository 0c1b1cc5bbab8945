/*
 * Builds the form layer's basic controls on Qt's widgets. Qt's signals and events end in callbacks
 * such as OnClick, OnChange or OnTimer, which may be empty and are tested before each call. The
 * controls painted here keep their look in members: a setter stores the value and asks for a
 * repaint, and paintEvent reads it. Some methods rely on the same layout and have to change
 * together: FitText with TLabel::paintEvent, and TCheckBox::NeededWidth with the painting of its
 * box and caption.
 */
#include "forms/Controls.h"

#include "forms/Preload.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

#include <algorithm>
#include <cmath>

void PlaceControl(QWidget *control, const QString &name, const QRect &bounds)
{
    control->setObjectName(name);
    // The bounds are in pixels, relative to the parent.
    control->setGeometry(bounds);
}

// --- TLabel ------------------------------------------------------------------------

TLabel::TLabel(QWidget *parent, const QString &name, const QRect &bounds, const QString &text)
    : QLabel(parent)
{
    PlaceControl(this, name, bounds);
    // Messages are shown as written, never read as markup.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    SetText(text);
}

void TLabel::SetText(const QString &text)
{
    // The text is kept as given; only the copy that is shown gets its line ends changed.
    m_text = text;
    QString shown = text;
    // The pair goes first: replacing single returns before it would turn "a\r\nb" into two line
    // breaks.
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    setText(shown);
}

void TLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Naming the Active group keeps the text colour the same when the window loses the focus.
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    QRect r = contentsRect();
    int flags = int(alignment());
    if (wordWrap()) {
        // Widths are whole pixels, measured text is not: a line measured a
        // fraction wider than its label still stays on one line.
        flags |= Qt::TextWordWrap;
        // Only for left-aligned text, where the two extra pixels lie beyond its end; centred or
        // right-aligned text would be shifted by them.
        if (alignment() & Qt::AlignLeft)
            r.setWidth(r.width() + 2);
    }
    p.drawText(r, flags, text());
}

void TLabel::SetHAlign(Qt::Alignment align)
{
    // The mask on the argument drops any vertical flag, so the vertical alignment set before
    // stays.
    setAlignment((alignment() & Qt::AlignVertical_Mask) | (align & Qt::AlignHorizontal_Mask));
}

void TLabel::SetVAlign(Qt::Alignment align)
{
    setAlignment((alignment() & Qt::AlignHorizontal_Mask) | (align & Qt::AlignVertical_Mask));
}

// Shrinks the label's font one pixel at a time until the text fits or minSize is reached; at
// minSize the text may still be too large. The font is never enlarged again, so a shorter text set
// later keeps the reduced size unless the caller restores the font first.
void FitText(TLabel *label, int minSize)
{
    const auto fits = [label] {
        const QRect room = label->contentsRect();
        const QFontMetrics fm(label->font());
        const int flags = label->wordWrap() ? int(Qt::TextWordWrap) : 0;
        // The width a wrapped label paints in (see paintEvent).
        const int width = room.width() + (label->wordWrap() && (label->alignment() & Qt::AlignLeft) ? 2 : 0);
        // The height given is far beyond any label, so that the text wraps by width alone and its
        // true height can be compared with the room.
        const QRect need = fm.boundingRect(QRect(0, 0, width, 100000), flags, label->text());
        return need.width() <= width && need.height() <= room.height();
    };
    QFont font = label->font();
    // A font set in points has a pixel size of -1; QFontInfo gives the size it really gets.
    int size = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    // From 14 with a minimum of 11, it tries 13, 12 and 11, then stops. The font must be set on
    // the label in each round, because fits() measures with the label's own.
    while (!fits() && size > minSize) {
        font.setPixelSize(--size);
        label->setFont(font);
    }
}

// --- TButton -----------------------------------------------------------------------

TButton::TButton(QWidget *parent, const QString &name, const QRect &bounds, const QString &text)
    : QPushButton(text, parent)
{
    PlaceControl(this, name, bounds);
    // Return is the form's business (its default button), not the focus's.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick)
            OnClick(this);
    });
}

void TButton::keyPressEvent(QKeyEvent *event)
{
    // A held Return presses the focused default button once; its repeats
    // go on to the form, which ignores them too.
    if (event->isAutoRepeat() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->ignore();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void TButton::SetDefault(bool isDefault)
{
    m_default = isDefault;
    setDefault(isDefault);
}

// --- TCheckBox ---------------------------------------------------------------------

TCheckBox::TCheckBox(QWidget *parent, const QString &name, const QRect &bounds, const QString &text)
    : QCheckBox(text, parent)
{
    PlaceControl(this, name, bounds);
    // toggled also comes when code changes the state, clicked does not come from setChecked. On a
    // user's click Qt changes the state first, so OnChange runs before OnClick.
    connect(this, &QCheckBox::toggled, this, [this] {
        if (OnChange)
            OnChange(this);
    });
    connect(this, &QCheckBox::clicked, this, [this] {
        if (OnClick)
            OnClick(this);
    });
}

void TCheckBox::SetWordWrap(bool wrap)
{
    // The flag also widens the area that answers a click, see hitButton.
    m_wrap = wrap;
    update();
}

void TCheckBox::paintEvent(QPaintEvent *event)
{
    // Qt paints a check box caption without wrapping it, so a wrapped one is drawn by hand: the
    // indicator from the style, then the text, then the focus frame.
    if (!m_wrap) {
        QCheckBox::paintEvent(event);
        return;
    }
    QPainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, this);
    // The style fills the rectangle of the option, which up to here is that of the whole control.
    opt.rect = box;
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, this);
    const int gap = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &opt, this);
    // right() is the last pixel inside the box, hence the + 1. With a box from 0 to 15, a gap of 6
    // and a width of 200, the text starts at 22 and has 178 pixels.
    const QRect textRect(box.right() + 1 + gap, 0, width() - box.right() - 1 - gap, height());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
    if (opt.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The frame goes round the text as it was laid out, not round the whole text area; one
        // pixel is added on either side and the result is cut to the control.
        focus.rect = p.boundingRect(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text())
                         .adjusted(-1, 0, 1, 0) & rect();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

// The width that shows the caption beside its box, made of the same parts as in paintEvent. The
// text is rounded up and one pixel is added to spare: a box ending at 15, a gap of 6 and a text of
// 80.3 need 16 + 6 + 81 + 1 = 104.
int TCheckBox::NeededWidth() const
{
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, this);
    const int gap = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &opt, this);
    return box.right() + 1 + gap + int(std::ceil(MeasureText(font(), text()).width())) + 1;
}

bool TCheckBox::hitButton(const QPoint &pos) const
{
    // The whole box answers a click, the wrapped caption included.
    return m_wrap ? rect().contains(pos) : QCheckBox::hitButton(pos);
}

// --- TRadioButton ------------------------------------------------------------------

TRadioButton::TRadioButton(QWidget *parent, const QString &name, const QRect &bounds,
                           const QString &text, const QString &groupName)
    : QRadioButton(text, parent)
{
    PlaceControl(this, name, bounds);
    // In a group a choice toggles two buttons, the one set and the one cleared, so OnChange runs
    // for both; a handler that wants the new choice has to look at the checked state.
    connect(this, &QRadioButton::toggled, this, [this] {
        if (OnChange)
            OnChange(this);
    });
    connect(this, &QRadioButton::clicked, this, [this] {
        if (OnClick)
            OnClick(this);
    });
    SetGroupName(groupName);
}

void TRadioButton::SetGroupName(const QString &name)
{
    // The old group is left even when the new name is empty; the button then belongs to no group,
    // and only Qt's exclusivity among the buttons of one parent remains.
    if (group())
        group()->removeButton(this);
    m_group = name;
    // Grouped by name, not by parent: the form's group decides, and takes
    // precedence over auto-exclusivity. That stays on all the same, because
    // it is what makes a screen reader announce a radio button and not a
    // check box.
    setAutoExclusive(true);
    if (name.isEmpty())
        return;
    // The group belongs to the form found through the parents. In a window that is not a TForm the
    // name is kept but no group is joined.
    if (auto *form = qobject_cast<TForm *>(window()))
        form->RadioGroup(name)->addButton(this);
}

// --- TEdit -------------------------------------------------------------------------

TEdit::TEdit(QWidget *parent, const QString &name, const QRect &bounds, const QString &text)
    : QLineEdit(text, parent), m_committed(text)
{
    PlaceControl(this, name, bounds);
}

void TEdit::SetText(const QString &t)
{
    setText(t);
    // A text set by code counts as committed, so leaving the box untouched does not call
    // OnValidate.
    m_committed = t;
}

// Commits the typed text: OnValidate gets it in a variable it can change, and what it leaves there
// goes into the box. That variable has the last word, even over a text the handler put into the
// box itself.
void TEdit::Validate()
{
    // A handler that asks a question takes the focus away; that must not
    // commit the text a second time.
    if (m_validating)
        return;
    m_validating = true;
    QString value = text();
    if (OnValidate)
        OnValidate(this, value);
    if (value != text())
        setText(value);
    // Read back from the box and not from the variable, since the box may hold less, for instance
    // when it has a maximum length. Otherwise an unchanged text would look edited on leaving.
    m_committed = text();
    m_validating = false;
}

void TEdit::keyPressEvent(QKeyEvent *event)
{
    // A held Return confirms the text once.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        // Kept for comparison: if "abc" is typed and the handler puts "10" back, the two differ
        // and Return ends here. An accepted text lets Return go on to QLineEdit.
        const QString typed = text();
        Validate();
        // A refused text was put back: the user sees it before anything
        // else happens.
        if (text() != typed || Application().Terminated()) {
            // Accepting the event keeps it from travelling on to the parent, where Return could
            // press the default button. The same holds when the handler has ended the application.
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void TEdit::focusOutEvent(QFocusEvent *event)
{
    // Leaving the box commits a changed text; the window losing the focus
    // (a question shown above it) does not.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason
        && text() != m_committed)
        Validate();
    QLineEdit::focusOutEvent(event);
}

void TEdit::mousePressEvent(QMouseEvent *event)
{
    // QLineEdit goes first and places the cursor, so a selection made by the handler is not undone
    // by this press.
    QLineEdit::mousePressEvent(event);
    if (OnClick)
        OnClick(this);
}

// --- TRectangle --------------------------------------------------------------------

TRectangle::TRectangle(QWidget *parent, const QString &name, const QRect &bounds)
    : QWidget(parent)
{
    PlaceControl(this, name, bounds);
}

void TRectangle::SetFill(const QColor &color)
{
    m_fill = color;
    update();
}

void TRectangle::SetStroke(const QColor &color, double thickness)
{
    m_stroke = color;
    m_thickness = thickness;
    update();
}

void TRectangle::SetCornerRadius(double radius)
{
    m_radius = radius;
    update();
}

void TRectangle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, m_radius > 0);
    // A painter centres the stroke on the outline, so the rectangle is drawn in by half of it:
    // with a thickness of 4 and a width of 100 the outline runs from 2 to 98 and the stroke fills
    // 0 to 100. Without this the outer half would be cut off.
    const double half = m_thickness > 0 ? m_thickness / 2 : 0;
    const QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
    // No stroke needs NoPen: a pen of width 0 still draws a line one pixel wide.
    p.setPen(m_thickness > 0 ? QPen(m_stroke, m_thickness) : QPen(Qt::NoPen));
    p.setBrush(m_fill);
    if (m_radius > 0)
        p.drawRoundedRect(r, m_radius, m_radius);
    else
        p.drawRect(r);
}

void TRectangle::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    // A press that is dragged out of the rectangle before the release is no click.
    if (OnClick && rect().contains(event->position().toPoint()))
        OnClick(this);
}

// --- TLine -------------------------------------------------------------------------

TLine::TLine(QWidget *parent, const QString &name, const QRect &bounds)
    : QWidget(parent)
{
    PlaceControl(this, name, bounds);
    // Clicks go through the line to whatever lies under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TLine::SetStroke(const QColor &color, double thickness)
{
    m_stroke = color;
    m_thickness = thickness;
    update();
}

void TLine::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The line runs along the top edge and is at least one pixel thick; the rest of the control's
    // height stays empty.
    p.fillRect(QRectF(0, 0, width(), std::max(1.0, m_thickness)), m_stroke);
}

// --- TImage ------------------------------------------------------------------------

TImage::TImage(QWidget *parent, const QString &name, const QRect &bounds, const QString &source)
    : QWidget(parent)
{
    PlaceControl(this, name, bounds);
    LoadFromFile(source);
}

void TImage::LoadFromFile(const QString &source)
{
    // Nothing is read yet: dropping the old pixmap makes Bitmap() load the new source when it is
    // first needed.
    m_source = source;
    m_pixmap = QPixmap();
    update();
}

QPixmap TImage::Bitmap() const
{
    // Loads once and keeps the result. A source that cannot be read leaves the pixmap null, so the
    // next call tries again.
    if (m_pixmap.isNull() && !m_source.isEmpty()) {
        QImage preloaded = Preload::TakePicture(m_source);
        // Moved, so that the pixmap takes the pixels over without a copy.
        if (!preloaded.isNull())
            m_pixmap = QPixmap::fromImage(std::move(preloaded));
        else
            m_pixmap.load(m_source);
    }
    return m_pixmap;
}

void TImage::paintEvent(QPaintEvent *)
{
    const QPixmap pix = Bitmap();
    if (pix.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The picture is stretched to the bounds; its proportions are kept only if the bounds have the
    // same ones.
    p.drawPixmap(rect(), pix);
}

// --- TProgressBar -----------------------------------------------------------------

namespace {
constexpr int ProgressSteps = 1000;   // fine enough to move at every few megabytes
}

TProgressBar::TProgressBar(QWidget *parent, const QString &name, const QRect &bounds)
    : QProgressBar(parent)
{
    PlaceControl(this, name, bounds);
    setRange(0, ProgressSteps);
    setValue(0);
    // The share is said, not drawn: the bar is too thin for a text, and a
    // label beside it tells what is under way.
    setFormat(QStringLiteral("%p %"));
    setTextVisible(false);
}

void TProgressBar::SetProgress(qint64 done, qint64 total)
{
    // A total of zero or less shows an empty bar, and done is held between 0 and total.
    // Multiplying before dividing keeps the fraction: 500 of 2000 gives 250 steps. In 64 bits the
    // product has room for sizes up to about nine million gigabytes.
    int steps = 0;
    if (total > 0)
        steps = int(std::clamp<qint64>(done, 0, total) * ProgressSteps / total);
    if (steps != value())
        setValue(steps);
}

int TProgressBar::Percent() const
{
    // Rounded down, so 999 steps are still 99 and 100 appears only with a full bar.
    return value() * 100 / ProgressSteps;
}

// --- TTimer ------------------------------------------------------------------------

TTimer::TTimer(QObject *parent, const QString &name, int interval, bool enabled)
    : QObject(parent)
{
    setObjectName(name);
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &TTimer::Fire);
    if (enabled)
        m_timer.start();
}

void TTimer::SetEnabled(bool enabled)
{
    // Starting a QTimer that already runs begins its interval afresh; without this test, enabling
    // it repeatedly would keep putting off the next tick.
    if (enabled == m_timer.isActive())
        return;
    if (enabled)
        m_timer.start();
    else
        m_timer.stop();
}

void TTimer::SetInterval(int ms)
{
    m_timer.setInterval(ms);   // a running timer starts counting again
}

void TTimer::Fire()
{
    // Looked up at each tick, so the handler can be set or replaced while the timer runs.
    if (OnTimer)
        OnTimer(this);
}

// --- folder picker -------------------------------------------------------------------

namespace {
// Holds the replacement for the folder dialog. It is created on first use, so it does not depend
// on the order in which globals are set up, and it is returned by reference so that the setter can
// change it.
std::function<QString(const QString &, const QString &)> &directoryPicker()
{
    static std::function<QString(const QString &, const QString &)> picker;
    return picker;
}
} // namespace

QString SelectDirectory(const QString &title, const QString &startDir)
{
    // A picker that has been set takes the place of the dialog entirely. The dialog blocks until
    // it is closed and gives an empty string when the user cancels.
    if (directoryPicker())
        return directoryPicker()(title, startDir);
    return QFileDialog::getExistingDirectory(QApplication::activeWindow(), title, startDir,
                                             QFileDialog::ShowDirsOnly);
}

void SetDirectoryPicker(std::function<QString(const QString &, const QString &)> picker)
{
    // Setting an empty function brings the standard dialog back.
    directoryPicker() = std::move(picker);
}
