/*
 * Pins down how date strings are checked, read and rewritten, and how long each month is. Each
 * test slot has a twin ending in _data that fills a table, and Qt Test runs the slot once per row,
 * fetching columns by name and type. The rows share no state, so a new case needs only a new row.
 * Checking is strict about form and calendar, while reading and rewriting accept loose input.
 */
#include "util/utlSDates.h"

#include <QtTest>

class TestUtlSDates : public QObject {
    Q_OBJECT
private slots:
    void isDate_data();
    void isDate();
    void writeForms_data();
    void writeForms();
    void decode_data();
    void decode();
    void daysInMonth_data();
    void daysInMonth();
};

void TestUtlSDates::isDate_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<bool>("valid");
    QTest::newRow("leap day") << "29/02/2024" << true;
    QTest::newRow("no leap day") << "29/02/2023" << false;
    QTest::newRow("april 31") << "31/04/2024" << false;
    QTest::newRow("day 0") << "00/01/2024" << false;
    // Refused here, though the writers below take "5/3/24" and pad it.
    QTest::newRow("one-digit fields") << "1/1/2024" << false;
    QTest::newRow("month 13") << "01/13/24" << false;
    QTest::newRow("month 0") << "01/00/24" << false;
    // Year 00 counts as 2000, a leap year since 400 divides it; read as 1900 it would have no 29
    // February.
    QTest::newRow("short 2000 leap") << "29/02/00" << true;
    QTest::newRow("year 0000 is 2000") << "01/01/0000" << true;
    QTest::newRow("1900 not leap") << "29/02/1900" << false;
    QTest::newRow("1900 feb 28") << "28/02/1900" << true;
    QTest::newRow("short 99") << "31/12/99" << true;
    QTest::newRow("three-digit year") << "01/01/202" << false;
    QTest::newRow("five-digit year") << "01/01/20245" << false;
    QTest::newRow("other separator") << "01-01-2024" << false;
    // The whole string must match: a pattern ending in a plain $ would let this final line break
    // through.
    QTest::newRow("line end") << "01/01/2024\n" << false;
    QTest::newRow("blank") << " 01/01/2024" << false;
    QTest::newRow("empty") << "" << false;
}

void TestUtlSDates::isDate()
{
    QFETCH(QString, s);
    QFETCH(bool, valid);
    QCOMPARE(IsDate(s), valid);
}

void TestUtlSDates::writeForms_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<QString>("order");
    QTest::addColumn<QString>("sep");
    QTest::addColumn<QString>("longForm");
    QTest::addColumn<QString>("shortForm");
    QTest::newRow("one-digit fields") << "5/3/24" << "DMY" << "/" << "05/03/2024" << "05/03/24";
    QTest::newRow("long to short") << "05/03/2024" << "DMY" << "/" << "05/03/2024" << "05/03/24";
    // The order and separator describe the input only; the result is day, month, year with
    // slashes.
    QTest::newRow("year first") << "2024-03-05" << "YMD" << "-" << "05/03/2024" << "05/03/24";
    QTest::newRow("month first") << "03.05.1999" << "MDY" << "." << "05/03/1999" << "05/03/-01";
    QTest::newRow("no calendar check") << "31/02/24" << "DMY" << "/" << "31/02/2024" << "31/02/24";
    // The empty first field keeps its place as day 0, so 05 is the month and 03 the year 2003.
    QTest::newRow("leading separator") << "/05/03" << "DMY" << "/" << "00/05/2003" << "00/05/03";
    QTest::newRow("not numbers") << "ab/cd/ef" << "DMY" << "/" << "00/00/2000" << "00/00/00";
    QTest::newRow("empty") << "" << "DMY" << "/" << "" << "";
}

void TestUtlSDates::writeForms()
{
    QFETCH(QString, s);
    QFETCH(QString, order);
    QFETCH(QString, sep);
    QFETCH(QString, longForm);
    QFETCH(QString, shortForm);
    // Every row needs a separator of at least one character, even the one with an empty date,
    // because its first character is taken unchecked.
    QCOMPARE(DateToDDMMYYYY(s, order, sep[0]), longForm);
    QCOMPARE(DateToDDMMYY(s, order, sep[0]), shortForm);
}

void TestUtlSDates::decode_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<QString>("order");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("year");
    QTest::newRow("DMY") << "05/03/2024" << "DMY" << 5 << 3 << 2024;
    // The year's value decides, not its digit count: 0024 is 24 and becomes 2024, while 100 below
    // stays as it is.
    QTest::newRow("padded short year") << "05/03/0024" << "DMY" << 5 << 3 << 2024;
    QTest::newRow("year 100 kept") << "05/03/100" << "DMY" << 5 << 3 << 100;
    QTest::newRow("YDM") << "2024/05/03" << "YDM" << 5 << 3 << 2024;
    // With no Y in the order, 1999 is ignored and the year comes out as 0 plus 2000.
    QTest::newRow("missing year letter") << "05/03/1999" << "DM" << 5 << 3 << 2000;
    QTest::newRow("missing fields") << "05" << "DMY" << 5 << 0 << 2000;
    QTest::newRow("signed field") << "+5/-3/2024" << "DMY" << 5 << -3 << 2024;
}

void TestUtlSDates::decode()
{
    QFETCH(QString, s);
    QFETCH(QString, order);
    QFETCH(int, day);
    QFETCH(int, month);
    QFETCH(int, year);
    // No row expects -9, so an output left unwritten fails the comparison.
    int d = -9, m = -9, y = -9;
    DecodeDateStr(s, d, m, y, order, u'/');
    QCOMPARE(d, day);
    QCOMPARE(m, month);
    QCOMPARE(y, year);
}

void TestUtlSDates::daysInMonth_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("days");
    QTest::newRow("january") << 2023 << 1 << 31;
    QTest::newRow("april") << 2023 << 4 << 30;
    QTest::newRow("december") << 2023 << 12 << 31;
    QTest::newRow("feb 2024") << 2024 << 2 << 29;
    QTest::newRow("feb 2023") << 2023 << 2 << 28;
    // 100 divides 2100 but 400 doesn't, so February has 28 days; 400 divides 2000, which gives 29.
    QTest::newRow("feb 2100") << 2100 << 2 << 28;
    QTest::newRow("feb 2000") << 2000 << 2 << 29;
    // A month outside 1 to 12 gives 0 days.
    QTest::newRow("month 0") << 2024 << 0 << 0;
    QTest::newRow("month 13") << 2024 << 13 << 0;
    QTest::newRow("negative month") << 2024 << -1 << 0;
}

void TestUtlSDates::daysInMonth()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, days);
    QCOMPARE(DaysInMonth(year, month), days);
}

QTEST_GUILESS_MAIN(TestUtlSDates)
#include "TestUtlSDates.moc"
