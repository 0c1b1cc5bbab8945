#include "forms/Calendar.h"

#include "forms/Controls.h"

TCalendar::TCalendar(QWidget *parent, const QString &name, const QRect &bounds)
    : QCalendarWidget(parent)
{
    PlaceControl(this, name, bounds);
    // Month and day names in French, as every text of the installer.
    setLocale(QLocale(QLocale::French, QLocale::France));
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // Abbreviated French day names do not fit a small calendar.
    setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
    setGridVisible(false);
    const auto picked = [this](QDate date) {
        // A day of the next or the previous month counts as picked too.
        if (date.isValid() && date != selectedDate())
            setSelectedDate(date);
        if (OnDateSelected)
            OnDateSelected(this);
    };
    connect(this, &QCalendarWidget::clicked, this, picked);
    connect(this, &QCalendarWidget::activated, this, picked);
}

void TCalendar::SetDate(const QDate &date)
{
    if (!date.isValid())
        return;
    setSelectedDate(date);
    setCurrentPage(date.year(), date.month());
}
