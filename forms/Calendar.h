#pragma once
// A month calendar control: a day is picked with the mouse or the keyboard;
// setting the date from code raises nothing.

#include "forms/Forms.h"

#include <QCalendarWidget>
#include <QDate>

class TCalendar : public QCalendarWidget {
    Q_OBJECT
public:
    TCalendar(QWidget *parent, const QString &name, const QRect &bounds);

    // The user picked a day (clicked it, or pressed Return on it).
    TNotifyEvent OnDateSelected;

    QDate Date() const { return selectedDate(); }
    // Selects and shows the day; an invalid date changes nothing.
    void SetDate(const QDate &date);
};
