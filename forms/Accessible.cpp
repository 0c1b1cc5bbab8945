/*
 * Tells screen readers about the form layer's own controls. Qt calls formsFactory with an object
 * and a class name; the factory wraps the object in one of the classes below, or returns null to
 * leave it to others. The wrappers copy nothing from their control: each answer is read from it
 * when asked, so it follows a changed colour, handler or progress.
 */
#include "forms/Accessible.h"

#include "forms/ColorControls.h"
#include "forms/Controls.h"

#include <QAccessibleWidget>

namespace {

// A window: its name is its caption, its role the one its form plays.
class FormAccessible : public QAccessibleWidget {
public:
    explicit FormAccessible(TForm *form) : QAccessibleWidget(form) {}
    QAccessible::Role role() const override { return static_cast<TForm *>(widget())->AccessibleRole(); }
};

// A colour box says its colour unless it was given a name; the boxes the
// user picks from are buttons.
class ColorBoxAccessible : public QAccessibleWidget {
public:
    explicit ColorBoxAccessible(TColorBox *box) : QAccessibleWidget(box) {}

    TColorBox *box() const { return static_cast<TColorBox *>(widget()); }

    QAccessible::Role role() const override
    {
        // The role follows the handler of the moment: setting OnClick later turns the graphic into
        // a button.
        return box()->OnClick ? QAccessible::Button : QAccessible::Graphic;
    }

    QString text(QAccessible::Text t) const override
    {
        // An accessible name given to the box wins; the colour is only the fallback.
        if (t == QAccessible::Name && box()->accessibleName().isEmpty())
            return ColorDescription(box()->Color());
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        return box()->OnClick ? QStringList{pressAction()} : QStringList();
    }

    void doAction(const QString &name) override
    {
        // This call does not come through the mouse, so the enabled state Qt checks for clicks has
        // to be checked here.
        if (name == pressAction() && box()->OnClick && box()->isEnabled())
            box()->OnClick(box());
    }
};

// A progress bar says how far it has got as a share, from 0 to 100 %.
class ProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressAccessible(TProgressBar *bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    TProgressBar *bar() const { return static_cast<TProgressBar *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // The caller gets an untyped pointer, so the cast must pick the exact base: with two base
        // classes its address differs from that of the object.
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return QStringLiteral("%1 %").arg(bar()->Percent());
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return bar()->Percent(); }
    void setCurrentValue(const QVariant &) override {}   // only the task moves it
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

QAccessibleInterface *formsFactory(const QString &className, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    // Qt asks again with the name of each base class until a factory answers, so a form derived
    // from TForm is found here too.
    if (className == QLatin1String("TForm"))
        return new FormAccessible(static_cast<TForm *>(widget));
    // A picture is one image, named by whoever shows it.
    if (className == QLatin1String("TImage"))
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    if (className == QLatin1String("TLine"))
        return new QAccessibleWidget(widget, QAccessible::Separator);
    if (className == QLatin1String("TProgressBar"))
        return new ProgressAccessible(static_cast<TProgressBar *>(widget));
    if (className == QLatin1String("TColorBox"))
        return new ColorBoxAccessible(static_cast<TColorBox *>(widget));
    return nullptr;
}

} // namespace

void InstallAccessibility()
{
    // A static local is initialised once, so later calls do not register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(formsFactory);
        return true;
    }();
    (void)installed;
}

QString ColorDescription(TAlphaColor color)
{
    // The alpha byte is left out: 0x80FF8000 gives 255, 128 and 0, as 0xFFFF8000 does.
    return QStringLiteral("rouge %1, vert %2, bleu %3")
        .arg((color >> 16) & 0xFF)
        .arg((color >> 8) & 0xFF)
        .arg(color & 0xFF);
}
