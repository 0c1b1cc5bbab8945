#pragma once
// Date texts "DD/MM/YYYY" and "DD/MM/YY", kept as texts throughout.
//
// A date text is three fields cut by `sep`, read as if preceded by one more
// separator (so a separator at the very start opens an empty first field).
// `order` gives, by the positions of "D", "M" and "Y" (from 1), the field of
// each number; a letter missing from it reads as 0. A year of 99 or less is
// taken as 2000 plus that year.

#include <QChar>
#include <QString>

void DecodeDateStr(const QString &s, int &day, int &month, int &year,
                   const QString &order = QStringLiteral("DMY"), QChar sep = u'/');
// "DD/MM/YYYY"; an empty `s` is returned as it is; no calendar check.
QString DateToDDMMYYYY(const QString &s, const QString &order = QStringLiteral("DMY"),
                       QChar sep = u'/');
// "DD/MM/YY" (the year minus 2000, so negative before 2000).
QString DateToDDMMYY(const QString &s, const QString &order = QStringLiteral("DMY"),
                     QChar sep = u'/');
// 28 to 31, or 0 for a month outside 1 to 12.
int DaysInMonth(int year, int month);
// Exactly "DD/MM/YY" or "DD/MM/YYYY" and an existing day of the calendar.
bool IsDate(const QString &s);
