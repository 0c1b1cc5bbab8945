#pragma once
// The controls of the form layer. Each one is the Qt widget it looks like,
// placed at a fixed position and size in its parent, with its field name as
// object name so that tests find it; events are fields holding a method of
// the form (see Method() in forms/Forms.h).

#include "forms/Forms.h"

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

// Places a control: object name, position and size in its parent.
void PlaceControl(QWidget *control, const QString &name, const QRect &bounds);

class TLabel : public QLabel {
    Q_OBJECT
public:
    TLabel(QWidget *parent, const QString &name, const QRect &bounds, const QString &text = {});

    // The text exactly as set; line breaks may be "\r\n".
    QString Text() const { return m_text; }
    void SetText(const QString &text);
    // Horizontal alignment: Qt::AlignLeft, Qt::AlignHCenter or Qt::AlignRight.
    void SetHAlign(Qt::Alignment align);
    void SetVAlign(Qt::Alignment align);
    // Lines break at word boundaries; what does not fit is cut off.
    void SetWordWrap(bool wrap) { setWordWrap(wrap); }
    // The control this label names, for screen readers.
    void SetFocusControl(QWidget *control) { setBuddy(control); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

// Shows a label's text whole in its box: its font shrinks a pixel at a time,
// to `minSize` pixels at the least, until the text (wrapped, when the label
// wraps) fits.
void FitText(TLabel *label, int minSize = 9);

class TButton : public QPushButton {
    Q_OBJECT
public:
    TButton(QWidget *parent, const QString &name, const QRect &bounds, const QString &text = {});

    TNotifyEvent OnClick;

    QString Text() const { return text(); }
    void SetText(const QString &t) { setText(t); }
    // The button that Return presses in its form.
    bool IsDefault() const { return m_default; }
    void SetDefault(bool isDefault);
    // The button that Escape presses in its form.
    bool IsCancel() const { return m_cancel; }
    void SetCancel(bool isCancel) { m_cancel = isCancel; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_default = false;
    bool m_cancel = false;
};

class TCheckBox : public QCheckBox {
    Q_OBJECT
public:
    TCheckBox(QWidget *parent, const QString &name, const QRect &bounds, const QString &text = {});

    // OnChange follows every change of IsChecked, also from code; OnClick
    // only a user's click, after the box has toggled.
    TNotifyEvent OnChange;
    TNotifyEvent OnClick;

    bool IsChecked() const { return isChecked(); }
    void SetChecked(bool checked) { setChecked(checked); }
    QString Text() const { return text(); }
    // The caption wraps over several lines within the box's width.
    void SetWordWrap(bool wrap);
    bool WordWrap() const { return m_wrap; }
    // The width that shows the caption whole on one line, the box included.
    int NeededWidth() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    bool m_wrap = false;
};

class TRadioButton : public QRadioButton {
    Q_OBJECT
public:
    TRadioButton(QWidget *parent, const QString &name, const QRect &bounds,
                 const QString &text = {}, const QString &groupName = {});

    TNotifyEvent OnChange;
    TNotifyEvent OnClick;

    bool IsChecked() const { return isChecked(); }
    void SetChecked(bool checked) { setChecked(checked); }
    QString Text() const { return text(); }
    QString GroupName() const { return m_group; }
    // Buttons of one group name are exclusive across the whole form.
    void SetGroupName(const QString &name);

private:
    QString m_group;
};

class TEdit : public QLineEdit {
    Q_OBJECT
public:
    TEdit(QWidget *parent, const QString &name, const QRect &bounds, const QString &text = {});

    // The user commits the text (Return, or leaving a changed box): the
    // handler receives it and may replace it. Return then goes on to the
    // form's default button, unless the handler refused the text.
    std::function<void(QObject *Sender, QString &Text)> OnValidate;
    TNotifyEvent OnClick;

    QString Text() const { return text(); }
    void SetText(const QString &t);
    // Commits the current text as the user would.
    void Validate();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QString m_committed;
    bool m_validating = false;
};

// A rectangle with a fill and a stroke; it may hold other controls.
class TRectangle : public QWidget {
    Q_OBJECT
public:
    TRectangle(QWidget *parent, const QString &name, const QRect &bounds);

    TNotifyEvent OnClick;

    QColor Fill() const { return m_fill; }
    void SetFill(const QColor &color);
    // A thickness of 0 draws no border.
    QColor Stroke() const { return m_stroke; }
    double StrokeThickness() const { return m_thickness; }
    void SetStroke(const QColor &color, double thickness);
    void SetCornerRadius(double radius);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QColor m_fill = Qt::white;
    QColor m_stroke = Qt::black;
    double m_thickness = 1;
    double m_radius = 0;
};

// A straight line along the top of its bounds, as thick as the stroke.
class TLine : public QWidget {
    Q_OBJECT
public:
    TLine(QWidget *parent, const QString &name, const QRect &bounds);

    QColor Stroke() const { return m_stroke; }
    void SetStroke(const QColor &color, double thickness = 1);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_stroke = Qt::darkGray;
    double m_thickness = 1;
};

// A picture stretched over the control, without scroll bars.
class TImage : public QWidget {
    Q_OBJECT
public:
    TImage(QWidget *parent, const QString &name, const QRect &bounds, const QString &source = {});

    // A file or resource path (":/..."); loaded when first needed, so a
    // picture can be named before its resources are registered.
    void LoadFromFile(const QString &source);
    QString Source() const { return m_source; }
    QPixmap Bitmap() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_source;
    mutable QPixmap m_pixmap;
};

// A bar that fills as a long task goes on. A screen reader hears its name
// and how far the task has got, as a share ("42 %").
class TProgressBar : public QProgressBar {
    Q_OBJECT
public:
    TProgressBar(QWidget *parent, const QString &name, const QRect &bounds);

    // `done` of `total` units (bytes, files); a total of 0 or less shows an
    // empty bar.
    void SetProgress(qint64 done, qint64 total);
    // The share shown, from 0 to 100.
    int Percent() const;
};

// A user-interface timer with a millisecond interval. Changing the interval
// of a running timer starts its count again.
class TTimer : public QObject {
    Q_OBJECT
public:
    TTimer(QObject *parent, const QString &name, int interval = 1000, bool enabled = false);

    TNotifyEvent OnTimer;

    bool Enabled() const { return m_timer.isActive(); }
    void SetEnabled(bool enabled);
    int Interval() const { return m_timer.interval(); }
    void SetInterval(int ms);
    // Runs the handler as a tick would (tests step a timer this way).
    void Fire();

private:
    QTimer m_timer;
};

// The folder picker: the chosen folder, or "" when the user cancels.
QString SelectDirectory(const QString &title, const QString &startDir);
// Tests answer the picker with their own function; an empty one restores
// the real dialog.
void SetDirectoryPicker(std::function<QString(const QString &title, const QString &startDir)> picker);
