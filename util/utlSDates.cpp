/*
 * Turns date texts into day, month and year numbers and writes them back in fixed forms. The
 * formatters and the calendar test share DecodeDateStr, which reports no error, so only IsDate
 * tells a real date from a bad one.
 */
#include "util/utlSDates.h"

#include "util/utlStrings.h"

void DecodeDateStr(const QString &s, int &day, int &month, int &year, const QString &order, QChar sep)
{
    // The extra separator in front makes a leading one open an empty field.
    const QString t = sep + s;
    const auto field = [&](QChar letter) {
        // With order "YMD" and separator "-", "2024-03-05" puts D at position 3, so the day is 5.
        const int k = int(order.indexOf(letter)) + 1;
        return k == 0 ? 0 : StrToInteger(GetField(t, k, sep));
    };
    day = field(u'D');
    month = field(u'M');
    year = field(u'Y');
    // A missing or unreadable year arrives here as 0 and becomes 2000.
    if (year <= 99)
        year += 2000;
}

QString DateToDDMMYYYY(const QString &s, const QString &order, QChar sep)
{
    if (s.isEmpty())
        return s;
    int d = 0, m = 0, y = 0;
    DecodeDateStr(s, d, m, y, order, sep);
    return QString::asprintf("%.2d/%.2d/%.4d", d, m, y);
}

QString DateToDDMMYY(const QString &s, const QString &order, QChar sep)
{
    if (s.isEmpty())
        return s;
    int d = 0, m = 0, y = 0;
    DecodeDateStr(s, d, m, y, order, sep);
    return QString::asprintf("%.2d/%.2d/%.2d", d, m, y - 2000);
}

int DaysInMonth(int year, int month)
{
    switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
        return 31;
    case 4: case 6: case 9: case 11:
        return 30;
    case 2:
        return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 29 : 28;
    default:
        return 0;
    }
}

bool IsDate(const QString &s)
{
    // Decoding ignores extra fields and reads bad ones as 0, so the shape is settled first.
    if (!IsMatchStr(s, QStringLiteral("[0-9]{2}/[0-9]{2}/(?:[0-9]{2}|[0-9]{4})")))
        return false;
    int d = 0, m = 0, y = 0;
    DecodeDateStr(DateToDDMMYYYY(s, QStringLiteral("DMY"), u'/'), d, m, y, QStringLiteral("DMY"), u'/');
    // "29/02/23" fails, as February 2023 has 28 days; "29/02/24" passes.
    return d >= 1 && m >= 1 && m <= 12 && d <= DaysInMonth(y, m);
}
