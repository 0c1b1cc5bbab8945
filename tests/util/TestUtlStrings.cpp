/*
 * Runs the string helpers of utlStrings.h against tables of inputs and expected results. A
 * function whose name ends in _data declares typed columns and fills rows; QtTest then calls the
 * function of the same name once per row, where QFETCH reads the columns back by name. The three
 * tests without a table build their inputs themselves. The tests share no fields, so they don't
 * depend on their order, and the one global setting they change, the default locale, is put back
 * by the test that changes it. Several outputs start with stale content to prove that the helper
 * replaces it.
 */
#include "util/utlStrings.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QtTest>

// QtTest finds the tests through the meta-object, so each must stay a private slot, and a table
// must keep the exact name of its test plus _data. A renamed table is no longer paired with its
// test, and the QFETCH calls then find no data.
class TestUtlStrings : public QObject {
    Q_OBJECT
private slots:
    void numberTests_data();
    void numberTests();
    void strToInteger_data();
    void strToInteger();
    void strToNum_data();
    void strToNum();
    void formatNum_data();
    void formatNum();
    void letterCase_data();
    void letterCase();
    void trimRightChar_data();
    void trimRightChar();
    void dateToYMD_data();
    void dateToYMD();
    void fieldRule_data();
    void fieldRule();
    void getField_data();
    void getField();
    void splitToArray();
    void joinFrom_data();
    void joinFrom();
    void compareValues_data();
    void compareValues();
    void compareBytes_data();
    void compareBytes();
    void findInList_data();
    void findInList();

    void singleTag_data();
    void singleTag();
    void removeField_data();
    void removeField();
    void keyPaths_data();
    void keyPaths();
    void setTagKeyValue_data();
    void setTagKeyValue();
    void removeTagKey_data();
    void removeTagKey();

    void bytesAndText();
    void hexaRoundTrip();
    void hexaRejects_data();
    void hexaRejects();
};

// ---- Tests and conversions ----------------------------------------------------

void TestUtlStrings::numberTests_data()
{
    QTest::addColumn<QString>("s");
    // The Pos columns hold the answer when the second argument is true and a minus sign is
    // refused; the Any columns hold it when the argument is false. So "-5" is an integer only in
    // intAny, while "+5" passes both ways.
    QTest::addColumn<bool>("intPos");
    QTest::addColumn<bool>("intAny");
    QTest::addColumn<bool>("numPos");
    QTest::addColumn<bool>("numAny");
    QTest::newRow("empty") << "" << false << false << false << false;
    QTest::newRow("digit") << "5" << true << true << true << true;
    QTest::newRow("plus") << "+5" << true << true << true << true;
    QTest::newRow("minus") << "-5" << false << true << false << true;
    QTest::newRow("leading zeros") << "007" << true << true << true << true;
    QTest::newRow("dot") << "1.5" << false << false << true << true;
    QTest::newRow("comma") << "1,5" << false << false << true << true;
    QTest::newRow("no integer part") << ",5" << false << false << true << true;
    QTest::newRow("negative decimal") << "-0.5" << false << false << false << true;
    // A separator needs a digit after it, but not before it: ",5" passes and "1," does not.
    // StrToNum is more lenient and reads "1," as 1.
    QTest::newRow("trailing comma") << "1," << false << false << false << false;
    QTest::newRow("two separators") << "1.2.3" << false << false << false << false;
    QTest::newRow("lone sign") << "+" << false << false << false << false;
    QTest::newRow("lone comma") << "," << false << false << false << false;
    QTest::newRow("two signs") << "+-1" << false << false << false << false;
    QTest::newRow("blank before") << " 1" << false << false << false << false;
    // A regular expression ended by $ can match just before a final line feed, so this row guards
    // against accepting "12\n".
    QTest::newRow("line end after") << "12\n" << false << false << false << false;
    QTest::newRow("exponent") << "1e5" << false << false << false << false;
    // QChar::isDigit is true for this character and the next one. Both rows must fail, so only the
    // ASCII digits 0 to 9 count.
    QTest::newRow("arabic-indic digit") << QString(QChar(0x0663)) << false << false << false << false;
    QTest::newRow("full-width digit") << QString(QChar(0xFF11)) << false << false << false << false;
}

void TestUtlStrings::numberTests()
{
    QFETCH(QString, s);
    QFETCH(bool, intPos);
    QFETCH(bool, intAny);
    QFETCH(bool, numPos);
    QFETCH(bool, numAny);
    QCOMPARE(IsIntStr(s, true), intPos);
    QCOMPARE(IsIntStr(s, false), intAny);
    QCOMPARE(IsNumStr(s, true), numPos);
    QCOMPARE(IsNumStr(s, false), numAny);
    // Emptiness means zero length, whatever the characters are; the row " 1" has length 2 and is
    // not empty.
    QCOMPARE(IsEmptyStr(s), s.size() == 0);
}

void TestUtlStrings::strToInteger_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<int>("value");
    // Text that is not an integer gives 0, the same result as a real zero. A caller that must tell
    // them apart has to test the text with IsIntStr first.
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("lone minus") << "-" << 0;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("plus") << "+42" << 42;
    QTest::newRow("minus") << "-42" << -42;
    QTest::newRow("decimal") << "1.5" << 0;
    QTest::newRow("blank") << " 1" << 0;
    QTest::newRow("largest") << "2147483647" << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would have
    // a wider type. QtTest requires the streamed type to match the column's type exactly.
    QTest::newRow("smallest") << "-2147483648" << int(-2147483647 - 1);
    // One past the range gives 0; the value is neither clamped to 2147483647 nor wrapped round to
    // the negative side.
    QTest::newRow("just above") << "2147483648" << 0;
    QTest::newRow("just below") << "-2147483649" << 0;
    QTest::newRow("beyond 64 bits") << "99999999999999999999999" << 0;
    // The value decides, not the number of digits: these 25 characters still convert to 12.
    QTest::newRow("many leading zeros") << "0000000000000000000000012" << 12;
}

void TestUtlStrings::strToInteger()
{
    QFETCH(QString, s);
    QFETCH(int, value);
    QCOMPARE(StrToInteger(s), value);
}

void TestUtlStrings::strToNum_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<float>("value");
    QTest::newRow("dot") << "2.5" << 2.5f;
    QTest::newRow("comma") << "2,5" << 2.5f;
    QTest::newRow("rounded to float") << "0.1" << 0.1f;
    // The integer part may be missing even after a sign, so "-,5" is read as -0.5.
    QTest::newRow("negative fraction") << "-,5" << -0.5f;
    QTest::newRow("plus dot") << "+.25" << 0.25f;
    // Accepted here although IsNumStr refuses the same text, so the two functions don't share one
    // definition of a number.
    QTest::newRow("trailing comma") << "1," << 1.0f;
    QTest::newRow("integer") << "-12" << -12.0f;
    QTest::newRow("lone comma") << "," << 0.0f;
    QTest::newRow("lone sign") << "-" << 0.0f;
    QTest::newRow("empty") << "" << 0.0f;
    QTest::newRow("two separators") << "1.2.3" << 0.0f;
    QTest::newRow("exponent") << "1e5" << 0.0f;
    // Sixty nines are near 1e60, far above the largest float of about 3.4e38. The result is 0, not
    // infinity.
    QTest::newRow("beyond float") << QString(60, u'9') << 0.0f;
}

void TestUtlStrings::strToNum()
{
    QFETCH(QString, s);
    QFETCH(float, value);
    // QCOMPARE allows floats a small relative difference, but none around zero: the rows that
    // expect 0 pass only with an exact zero.
    QCOMPARE(StrToNum(s), value);
}

void TestUtlStrings::formatNum_data()
{
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("one decimal") << "%.1f" << 2.5f << "2.5";
    QTest::newRow("three decimals") << "%.3f" << 0.125f << "0.125";
    // The width counts the sign and the dot: "-1.50" has five characters, so %6.2f puts one blank
    // before it.
    QTest::newRow("width") << "%6.2f" << -1.5f << " -1.50";
    QTest::newRow("around") << "%% %.2f s" << 3.0f << "% 3.00 s";
    QTest::newRow("exponent") << "%.1e" << 1500.0f << "1.5e+03";
    // Formats that would read a missing or wrong printf argument.
    QTest::newRow("string conversion") << "%s" << 2.5f << "2.5";
    // An integer conversion handed a floating-point argument is undefined behaviour in printf. The
    // expected text is the plain number, which shows that the format is left aside.
    QTest::newRow("integer conversion") << "%d" << 2.5f << "2.5";
    // A single value is supplied, so a second conversion makes the whole format unusable; not even
    // the first one is applied.
    QTest::newRow("two conversions") << "%.1f %.1f" << 2.5f << "2.5";
    QTest::newRow("star width") << "%*f" << 2.5f << "2.5";
    // A format with no conversion is dropped too: the result is the number alone, without "abc".
    QTest::newRow("no conversion") << "abc" << 2.5f << "2.5";
}

void TestUtlStrings::formatNum()
{
    QFETCH(QString, fmt);
    QFETCH(float, value);
    QFETCH(QString, text);
    // A default-constructed QLocale copies the current default, so it must be taken before
    // setDefault is called.
    const QLocale saved;
    // French writes decimals with a comma. The expected texts keep the dot, which proves that
    // FormatNum does not follow the default locale.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    const QString got = FormatNum(fmt, value);
    // Restored before the comparison because a failing QCOMPARE returns from the function at once
    // and would leave the French locale set for the tests that follow.
    QLocale::setDefault(saved);
    QCOMPARE(got, text);
}

void TestUtlStrings::letterCase_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<QString>("upper");
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("folded");
    QTest::newRow("ascii") << "Ab-Zz 9" << "AB-ZZ 9" << "ab-zz 9" << "ab-zz 9";
    // Capital accented letters pass through unchanged in the three results. UpperStr turns t into
    // T but leaves é alone, giving "ÉTé"; folding turns é into e but keeps É, giving "Éte".
    QTest::newRow("capital accent kept") << "Été" << "ÉTé" << "Été" << "Éte";
    QTest::newRow("capitals") << "ÉCOLE" << "ÉCOLE" << "École" << "École";
    // Folding goes letter by letter and keeps the length: 25 characters in, 25 out. The ð in the
    // middle becomes o. Without folding, the lower-case text is the same as the input, and
    // UpperStr doesn't touch these letters either.
    QTest::newRow("every folded letter") << "àáâäãèéêëìíîïòóôöðùúûüýçñ"
                                        << "àáâäãèéêëìíîïòóôöðùúûüýçñ"
                                        << "àáâäãèéêëìíîïòóôöðùúûüýçñ"
                                        << "aaaaaeeeeiiiiooooouuuuycn";
    // Neighbours of the table that it does not name.
    QTest::newRow("unlisted letters") << "õ÷øþÿß" << "õ÷øþÿß" << "õ÷øþÿß" << "õ÷øþÿß";
    QTest::newRow("beyond latin-1") << "œŒ€" << "œŒ€" << "œŒ€" << "œŒ€";
}

void TestUtlStrings::letterCase()
{
    QFETCH(QString, s);
    QFETCH(QString, upper);
    QFETCH(QString, lower);
    QFETCH(QString, folded);
    QCOMPARE(UpperStr(s), upper);
    // The second argument switches accent folding on; with false only the letters A to Z change.
    QCOMPARE(LowerNoAccent(s, false), lower);
    QCOMPARE(LowerNoAccent(s, true), folded);
}

void TestUtlStrings::trimRightChar_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<QString>("trimmed");
    QTest::newRow("run") << "a//" << "a";
    // A text made only of the trimmed character becomes empty, so the loop or search behind it
    // must stop at the start of the text.
    QTest::newRow("only") << "//" << "";
    QTest::newRow("inside kept") << "/a/b" << "/a/b";
    QTest::newRow("empty") << "" << "";
}

void TestUtlStrings::trimRightChar()
{
    QFETCH(QString, s);
    QFETCH(QString, trimmed);
    QCOMPARE(TrimRightChar(s, u'/'), trimmed);
}

void TestUtlStrings::dateToYMD_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<QString>("key");
    // An empty date still gives a full eight-digit key, and one that sorts before the other
    // complete dates of this table.
    QTest::newRow("empty") << "" << "00010101";
    // The parts are turned round so that plain text order is date order: 05/03/24 becomes 2024,
    // 03, 05. A two-digit year gets 20 in front.
    QTest::newRow("short year") << "05/03/24" << "20240305";
    QTest::newRow("long year") << "05/03/2024" << "20240305";
    QTest::newRow("leading slash") << "/05/03/24" << "20240305";
    // With no third field nothing stands in for the year, so the key is only month and day, four
    // digits that don't compare sensibly with full keys.
    QTest::newRow("two fields") << "05/03" << "0305";
    QTest::newRow("extra field ignored") << "05/03/2024/9" << "20240305";
}

void TestUtlStrings::dateToYMD()
{
    QFETCH(QString, s);
    QFETCH(QString, key);
    QCOMPARE(DateToYMD(s), key);
}

// ---- Fields -----------------------------------------------------------------

void TestUtlStrings::fieldRule_data()
{
    // One leading separator is ignored and one trailing separator only ends the last field; other
    // empty places count as empty fields. The norm column drops one leading separator and makes
    // sure that the text ends with one. For ";;a" that gives ";a;", hence the fields "" and "a".
    QTest::addColumn<QString>("s");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("norm");
    QTest::newRow("trailing separator") << "a;b;" << QStringList{"a", "b"} << "a;b;";
    QTest::newRow("leading separator") << ";a" << QStringList{"a"} << "a;";
    QTest::newRow("empty last field") << "a;;" << QStringList{"a", ""} << "a;;";
    QTest::newRow("empty inner field") << "a;;b" << QStringList{"a", "", "b"} << "a;;b;";
    QTest::newRow("two leading") << ";;a" << QStringList{"", "a"} << ";a;";
    QTest::newRow("one field") << "a" << QStringList{"a"} << "a;";
    QTest::newRow("empty") << "" << QStringList{} << ";";
    QTest::newRow("separator alone") << ";" << QStringList{} << ";";
    // Text made only of separators has no fields, although its normal form keeps two of them.
    // Splitting ";;" by the general rule would give empty fields, so this is a case of its own.
    QTest::newRow("only separators") << ";;;" << QStringList{} << ";;";
}

// SplitToList, FieldsCount and GetField must agree on every text.
void TestUtlStrings::fieldRule()
{
    QFETCH(QString, s);
    QFETCH(QStringList, fields);
    QFETCH(QString, norm);
    QCOMPARE(NormSeparators(s, u';'), norm);

    // The old item must disappear: SplitToList replaces the content of the list and does not
    // append to it.
    QStringList list{"stale"};
    QCOMPARE(SplitToList(list, s, 0, u';'), int(fields.size()));
    QCOMPARE(list, fields);

    QStringList led{"stale"};
    // A third argument of 1 puts one empty item first, so that field 1 lands at index 1. The
    // returned count leaves that item out: "a;b;" returns 2 for a list of three.
    QCOMPARE(SplitToList(led, s, 1, u';'), int(fields.size()));
    // With no fields the list is left empty, without even the leading item.
    QCOMPARE(led, fields.isEmpty() ? QStringList{} : QStringList{""} + fields);

    QCOMPARE(FieldsCount(s, u';'), int(fields.size()));
    // GetField counts from 1 while QStringList counts from 0, hence the k - 1.
    for (int k = 1; k <= fields.size(); ++k)
        QCOMPARE(GetField(s, k, u';'), fields[k - 1]);
}

void TestUtlStrings::getField_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("field");
    // An existing empty field and an index past the end both give empty text. Only FieldsCount
    // tells them apart: it says 4 for this text.
    QTest::newRow("empty third") << "a;b;;c" << 3 << "";
    QTest::newRow("fourth") << "a;b;;c" << 4 << "c";
    QTest::newRow("past the end") << "a;b" << 3 << "";
    QTest::newRow("zero") << "a;b" << 0 << "";
    QTest::newRow("negative") << "a;b" << -1 << "";
    QTest::newRow("leading separator") << ";a;b" << 1 << "a";
    // Agrees with the field rule above: there is no field 1 in text that holds only separators.
    QTest::newRow("only separators") << ";;" << 1 << "";
}

void TestUtlStrings::getField()
{
    QFETCH(QString, s);
    QFETCH(int, index);
    QFETCH(QString, field);
    QCOMPARE(GetField(s, index, u';'), field);
}

void TestUtlStrings::splitToArray()
{
    // The fourth cell lies beyond the count of 3 passed below, and must still read "keep" after
    // each call.
    ArString cells{"x", "y", "z", "keep"};

    // Fewer cells than fields: the first fields only, the rest dropped.
    int count = 3;
    // count works both ways: on entry the number of cells that may be used, on return the number
    // of fields stored. That is why it is set again before each call.
    SplitToArray(cells, count, "a/b/c/d/e", u'/');
    QCOMPARE(count, 3);
    QCOMPARE(cells, (ArString{"a", "b", "c", "keep"}));

    // Fewer fields than cells: the leftover cells are emptied.
    count = 3;
    // The leading separator is skipped as elsewhere, so "/q" is one field. Emptying the other two
    // cells keeps values of an earlier split from being read as new ones.
    SplitToArray(cells, count, "/q", u'/');
    QCOMPARE(count, 1);
    QCOMPARE(cells, (ArString{"q", "", "", "keep"}));

    // No fields at all.
    count = 3;
    SplitToArray(cells, count, "//", u'/');
    QCOMPARE(count, 0);
    QCOMPARE(cells, (ArString{"", "", "", "keep"}));

    // A count larger than the array never reaches past it.
    ArString two{"x", "y"};
    count = 10;
    // The limit is the smaller of count and the array's size: of three fields only two are stored,
    // and count comes back as 2.
    SplitToArray(two, count, "a/b/c", u'/');
    QCOMPARE(count, 2);
    QCOMPARE(two, (ArString{"a", "b"}));
}

void TestUtlStrings::joinFrom_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<int>("start");
    // With enclose the separator also stands before the first item and after the last, so the text
    // can be searched for ",b," without special cases at the ends.
    QTest::addColumn<bool>("enclose");
    QTest::addColumn<QString>("joined");
    const QStringList abc{"a", "b", "c"};
    QTest::newRow("from 1") << abc << 1 << false << "b,c";
    QTest::newRow("from 1 enclosed") << abc << 1 << true << ",b,c,";
    QTest::newRow("from 0") << abc << 0 << false << "a,b,c";
    QTest::newRow("last only") << abc << 2 << false << "c";
    QTest::newRow("past the end") << abc << 3 << false << "";
    // A start beyond the list joins nothing; enclosed, this leaves a single separator rather than
    // two.
    QTest::newRow("past the end enclosed") << abc << 5 << true << ",";
    // A negative start is treated as 0.
    QTest::newRow("negative start") << abc << -2 << false << "a,b,c";
    // Two empty items need one separator in front, one between and one behind, which makes three.
    QTest::newRow("empty items") << QStringList{"", ""} << 0 << true << ",,,";
    QTest::newRow("empty list") << QStringList{} << 0 << false << "";
}

void TestUtlStrings::joinFrom()
{
    QFETCH(QStringList, list);
    QFETCH(int, start);
    QFETCH(bool, enclose);
    QFETCH(QString, joined);
    QString result = "stale";
    JoinFrom(list, result, start, u',', enclose);
    QCOMPARE(result, joined);
}

// ---- Comparisons ------------------------------------------------------------

void TestUtlStrings::compareValues_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("order");
    // The same pair gives opposite orders in the first two rows: as numbers 10 is above 9, as text
    // the character 1 comes before 9.
    QTest::newRow("N numeric") << "10" << "9" << "N" << 1;
    QTest::newRow("A text") << "10" << "9" << "A" << -1;
    QTest::newRow("n comma and dot") << "1,5" << "1.5" << "n" << 0;
    QTest::newRow("I negative") << "-2" << "1" << "I" << -1;
    // Text that can't be converted counts as 0, so "x" equals "0" in this mode.
    QTest::newRow("i not a number is 0") << "x" << "0" << "i" << 0;
    QTest::newRow("A prefix first") << "ab" << "abc" << "A" << -1;
    // Mode A orders by character code, where B (66) comes before a (97). Mode a lowers both sides
    // first and reverses the answer for the same pair.
    QTest::newRow("A case-sensitive") << "B" << "a" << "A" << -1;
    QTest::newRow("A equal") << "été" << "été" << "A" << 0;
    QTest::newRow("a lowered") << "B" << "a" << "a" << 1;
    QTest::newRow("a folded") << "Crème" << "creme" << "a" << 0;
    // Lowering keeps É, so "Éte" is compared with "ete", and É (0xC9) comes after e (0x65).
    QTest::newRow("a capital accent kept") << "Été" << "ete" << "a" << 1;
    // The dates are compared through keys with the year first, 20240305 against 20231231; the raw
    // texts would put 05 before 31.
    QTest::newRow("D long and short") << "05/03/2024" << "31/12/23" << "D" << 1;
    QTest::newRow("D same day") << "05/03/24" << "05/03/2024" << "D" << 0;
    QTest::newRow("D by year first") << "31/01/2023" << "01/12/2022" << "D" << 1;
    QTest::newRow("d dates") << "02/01/24" << "01/01/2024" << "d" << 1;
    // In mode d an empty side makes the two values equal, whatever date stands on the other side.
    QTest::newRow("d empty side") << "" << "01/01/2024" << "d" << 0;
    // An unknown letter, a blank and an empty mode all report equality. FindInList relies on no
    // order in the last two cases and tries every item.
    QTest::newRow("other letter") << "x" << "y" << "z" << 0;
    QTest::newRow("blank") << "1" << "2" << " " << 0;
    QTest::newRow("no mode") << "1" << "2" << "" << 0;
}

void TestUtlStrings::compareValues()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, mode);
    QFETCH(int, order);
    QCOMPARE(CompareValues(a, b, mode), order);
    // Swapping the sides must flip the sign, which a sort needs; the results are exactly -1, 0 or
    // 1.
    QCOMPARE(CompareValues(b, a, mode), -order);
}

void TestUtlStrings::compareBytes_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<int>("result");
    QTest::newRow("equal") << QByteArray("abc") << QByteArray("abc") << 0;
    // A null array and an empty one are equal.
    QTest::newRow("both empty") << QByteArray() << QByteArray("") << 0;
    // The sign is the reverse of CompareValues: 1 means that the first argument is the smaller
    // one.
    QTest::newRow("a smaller byte") << QByteArray("abc") << QByteArray("abd") << 1;
    // Bytes compare as 0 to 255. As signed char, 0xFF would be -1 and come before 0x01.
    QTest::newRow("high bytes unsigned") << QByteArray("\x01") << QByteArray("\xFF") << 1;
    QTest::newRow("a shorter") << QByteArray("ab") << QByteArray("abc") << 1;
    // The first differing byte decides before the length is looked at: b is above a, so the longer
    // "abc" is still the smaller one.
    QTest::newRow("difference before length") << QByteArray("b") << QByteArray("abc") << -1;
}

void TestUtlStrings::compareBytes()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(int, result);
    QCOMPARE(CompareBytes(a, b), result);
    QCOMPARE(CompareBytes(b, a), -result);
}

void TestUtlStrings::findInList_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("index");
    const QStringList unsorted{"1", "9", "3", "3"};
    QTest::newRow("blank tries all") << unsorted << "3" << " " << 2;
    QTest::newRow("empty mode tries all") << unsorted << "3" << "" << 2;
    // A mode letter promises a list sorted in that order. The search meets 1, then 9, which is
    // already above 3, and gives up before reaching the 3 at index 2.
    QTest::newRow("sorted stops early") << unsorted << "3" << "N" << -1;
    QTest::newRow("sorted found") << QStringList{"1", "3", "5"} << "3" << "N" << 1;
    QTest::newRow("sorted missing") << QStringList{"1", "3", "5"} << "4" << "N" << -1;
    // The mode only decides when to stop; a hit needs identical text. "1.0" equals 1 as a number,
    // so the search goes on past it and finds "1" at index 1.
    QTest::newRow("exact match only") << QStringList{"1.0", "1"} << "1" << "N" << 1;
    QTest::newRow("case matters") << QStringList{"A", "a"} << "a" << " " << 1;
    QTest::newRow("empty list") << QStringList{} << "a" << " " << -1;
}

void TestUtlStrings::findInList()
{
    QFETCH(QStringList, list);
    QFETCH(QString, text);
    QFETCH(QString, mode);
    QFETCH(int, index);
    QCOMPARE(FindInList(list, text, mode), index);
}

// ---- Tagged text ------------------------------------------------------------

void TestUtlStrings::singleTag_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tag");
    // Positions count from 1 and 0 means not found. The open column is where the opening tag
    // starts, the after column the position just behind the closing tag: "<a>x</a>" has 8
    // characters, so they are 1 and 9.
    QTest::addColumn<int>("open");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("value");
    QTest::newRow("one letter") << "<a>x</a>" << "a" << 1 << 9 << true << "x";
    QTest::newRow("long name") << "..<name>x</name>" << "name" << 3 << 17 << true << "x";
    // Content that is blank once trimmed gives the default, as empty content does, although the
    // tag exists.
    QTest::newRow("blank content") << "<a> \t\r\n</a>" << "a" << 1 << 12 << true << "DEF";
    QTest::newRow("blanks around") << "<a> \r\n mot de passe\t</a>" << "a" << 1 << 25 << true << "mot de passe";
    // Only the ASCII blanks are trimmed. QString::trimmed would remove the no-break spaces as
    // well, so it can't replace the trimming used here.
    QTest::newRow("unicode blanks kept") << QString("<a>\u00A0x\u00A0</a>") << "a" << 1 << 11 << true
                                         << QString("\u00A0x\u00A0");
    QTest::newRow("empty content") << "<a></a>" << "a" << 1 << 8 << true << "DEF";
    // The closing tag is searched for by itself and ends before position 5, where the opening tag
    // starts. Both positions are therefore non-zero, yet the tag does not exist: existence also
    // needs the right order.
    QTest::newRow("close before open") << "</a><a>x" << "a" << 5 << 5 << false << "DEF";
    QTest::newRow("no close") << "<a>x" << "a" << 1 << 0 << false << "DEF";
    QTest::newRow("no open") << "x</a>" << "a" << 0 << 6 << false << "DEF";
    QTest::newRow("first of two") << "<a>1</a><a>2</a>" << "a" << 1 << 9 << true << "1";
    QTest::newRow("nested deeper") << "<b><a>y</a></b>" << "a" << 4 << 12 << true << "y";
    QTest::newRow("case matters") << "<A>x</A>" << "a" << 0 << 0 << false << "DEF";
    QTest::newRow("empty text") << "" << "a" << 0 << 0 << false << "DEF";
}

void TestUtlStrings::singleTag()
{
    QFETCH(QString, text);
    QFETCH(QString, tag);
    QFETCH(int, open);
    QFETCH(int, after);
    QFETCH(bool, exists);
    QFETCH(QString, value);
    QCOMPARE(TagPos(text, tag, 1), open);
    QCOMPARE(TagPos(text, tag, 2), after);
    // A selector other than 1 or 2 gives 0.
    QCOMPARE(TagPos(text, tag, 3), 0);
    QCOMPARE(TagExists(text, tag), exists);
    QCOMPARE(GetTagValue(text, tag, "DEF"), value);
}

void TestUtlStrings::removeField_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("countBefore");
    // A removal rebuilds the path with a separator at both ends, even when the path had none:
    // A\B\C without field 3 is \A\B\.
    QTest::newRow("last of three") << "A\\B\\C" << 3 << "\\A\\B\\" << 3;
    QTest::newRow("middle") << "A\\B\\C" << 2 << "\\A\\C\\" << 3;
    // When no field has this number the text is returned as it was, without separators being added
    // at its ends.
    QTest::newRow("zero") << "A\\B\\C" << 0 << "A\\B\\C" << 3;
    QTest::newRow("past the end") << "A\\B\\C" << 4 << "A\\B\\C" << 3;
    QTest::newRow("only field") << "A" << 1 << "\\" << 1;
    QTest::newRow("enclosed path") << "\\Software\\TarvelloTime\\" << 1 << "\\TarvelloTime\\" << 2;
    // The empty name between two backslashes is a field, so it has a number and can be removed
    // like the others.
    QTest::newRow("empty name") << "Software\\\\TarvelloTime" << 2 << "\\Software\\TarvelloTime\\" << 3;
    QTest::newRow("empty") << "" << 1 << "" << 0;
    QTest::newRow("backslash alone") << "\\" << 1 << "\\" << 0;
}

void TestUtlStrings::removeField()
{
    QFETCH(QString, path);
    QFETCH(int, n);
    QFETCH(QString, result);
    QFETCH(int, countBefore);
    QCOMPARE(FieldsCount(path, u'\\'), countBefore);
    QString text = path;
    RemoveField(text, n, u'\\');
    QCOMPARE(text, result);
}

void TestUtlStrings::keyPaths_data()
{
    QTest::addColumn<QString>("doc");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("open");
    QTest::addColumn<int>("after");
    QTest::addColumn<QString>("value");
    // The same name V occurs under K1 and K2, so only a search that narrows down to the parent's
    // content gives the right one. The line ends and blanks make sure that positions count in the
    // whole document and not in trimmed content.
    const QString store = "<R><K1><V>1</V></K1><K2>\r\n <V> 2 </V>\r\n</K2></R>";
    QTest::newRow("leaf") << store << "R\\K1\\V" << true << 8 << 16 << "1";
    QTest::newRow("trimmed leaf") << store << "R\\K2\\V" << true << 28 << 38 << "2";
    QTest::newRow("enclosed path") << store << "\\R\\K2\\V\\" << true << 28 << 38 << "2";
    // The value of a key that holds other elements is their markup, tags included.
    QTest::newRow("key") << store << "R\\K1" << true << 4 << 21 << "<V>1</V>";
    QTest::newRow("missing key") << store << "R\\K3" << false << 0 << 0 << "";
    QTest::newRow("missing root") << store << "S\\K1" << false << 0 << 0 << "";
    // An empty name between two separators is a level that matches nothing; it is not skipped.
    QTest::newRow("empty name") << store << "R\\\\V" << false << 0 << 0 << "";
    // The first match in the region wins, even inside a deeper element.
    QTest::newRow("first match deeper")
        << "<A><B><C>deep</C></B><C>near</C></A>" << "A\\C" << true << 7 << 18 << "deep";
    // A name found only outside its parent does not count.
    QTest::newRow("elsewhere in document")
        << "<A><X>1</X></A><B>2</B>" << "A\\B" << false << 0 << 0 << "";
    // The search for B is limited to the content of A, "<B>1", which has no closing tag for it.
    QTest::newRow("child closes outside parent")
        << "<A><B>1</A></B>" << "A\\B" << false << 0 << 0 << "";
    // A path without names stands for the whole document: it exists and its value is the full
    // text, but there is no tag to point at, so both positions are 0.
    QTest::newRow("no names") << store << "\\" << true << 0 << 0 << store;
    QTest::newRow("empty path") << "text" << "" << true << 0 << 0 << "text";
}

void TestUtlStrings::keyPaths()
{
    QFETCH(QString, doc);
    QFETCH(QString, path);
    QFETCH(bool, exists);
    QFETCH(int, open);
    QFETCH(int, after);
    QFETCH(QString, value);
    QCOMPARE(TagKeyExists(doc, path), exists);
    QCOMPARE(TagKeyPos(doc, path, 1), open);
    QCOMPARE(TagKeyPos(doc, path, 2), after);
    QCOMPARE(TagKeyPos(doc, path, 0), 0);
    QCOMPARE(GetTagKeyValue(doc, path), value);
    // Checks the positions against the document itself, so that wrong numbers in the table can't
    // go unnoticed. Rows without an element have nothing to check.
    if (open > 0) {
        const QString name = GetField(path, FieldsCount(path, u'\\'), u'\\');
        QVERIFY(doc.mid(open - 1).startsWith("<" + name + ">"));
        // after is one past the closing tag and counts from 1, so the first after - 1 characters
        // end exactly with that tag.
        QVERIFY(doc.left(after - 1).endsWith("</" + name + ">"));
    }
}

void TestUtlStrings::setTagKeyValue_data()
{
    QTest::addColumn<QString>("doc");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("result");
    QTest::newRow("three names in one pass")
        << "" << "v" << "a\\b\\c" << "<a><b><c>v</c></b></a>";
    QTest::newRow("replace leaf in place")
        << "<R><A>1</A><B>2</B><C>3</C></R>" << "9" << "R\\B" << "<R><A>1</A><B>9</B><C>3</C></R>";
    QTest::newRow("replace key with children")
        << "<R><K><V>1</V><W>2</W></K><S>s</S></R>" << "x" << "R\\K" << "<R><K>x</K><S>s</S></R>";
    QTest::newRow("appended at end of parent")
        << "<R><A>1</A></R>" << "2" << "R\\B" << "<R><A>1</A><B>2</B></R>";
    // Adding a child rewrites the parent's content from its trimmed value, so the line ends and
    // the blank around A are lost. Replacing an existing leaf leaves its surroundings alone.
    QTest::newRow("parent content trimmed")
        << "<R>\r\n <A>1</A>\r\n</R>" << "2" << "R\\B" << "<R><A>1</A><B>2</B></R>";
    QTest::newRow("created inside, not elsewhere")
        << "<A><X>1</X></A><B>2</B>" << "n" << "A\\B" << "<A><X>1</X><B>n</B></A><B>2</B>";
    // A missing first level is added at the very end of the document, and the rest of the path is
    // built inside it.
    QTest::newRow("missing root appended")
        << "head" << "v" << "R\\K" << "head<R><K>v</K></R>";
    QTest::newRow("text around untouched")
        << "pre <R> x </R> post" << "y" << "R" << "pre <R>y</R> post";
    QTest::newRow("missing middle")
        << "<R><Z/></R>" << "v" << "R\\K\\V" << "<R><Z/><K><V>v</V></K></R>";
    QTest::newRow("empty value") << "<R><A>1</A></R>" << "" << "R\\A" << "<R><A></A></R>";
    // With no names in the path the value replaces the whole document, in line with what
    // GetTagKeyValue reads for such a path.
    QTest::newRow("no names") << "<R>old</R>" << "new" << "\\" << "new";
}

void TestUtlStrings::setTagKeyValue()
{
    QFETCH(QString, doc);
    QFETCH(QString, value);
    QFETCH(QString, path);
    QFETCH(QString, result);
    SetTagKeyValue(doc, value, path);
    QCOMPARE(doc, result);
    QVERIFY(TagKeyExists(doc, path));
    // Reading back gives the same text only because no value in the table starts or ends with a
    // blank; those would be trimmed on reading.
    QCOMPARE(GetTagKeyValue(doc, path), value);
}

void TestUtlStrings::removeTagKey_data()
{
    QTest::addColumn<QString>("doc");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("result");
    QTest::newRow("leaf") << "<R><A>1</A><B>2</B></R>" << "R\\A" << "<R><B>2</B></R>";
    // The element goes with its tags and children, and the text on both sides is joined as it
    // stands.
    QTest::newRow("key with children") << "x<R><K><V>1</V></K>y</R>z" << "R\\K" << "x<R>y</R>z";
    QTest::newRow("root") << "a<R>1</R>b" << "R" << "ab";
    QTest::newRow("designates nothing") << "<A><X>1</X></A><B>2</B>" << "A\\B" << "<A><X>1</X></A><B>2</B>";
    // A path without names removes nothing, although TagKeyExists is true for it and
    // SetTagKeyValue would replace the whole document.
    QTest::newRow("no names") << "<R>1</R>" << "" << "<R>1</R>";
}

void TestUtlStrings::removeTagKey()
{
    QFETCH(QString, doc);
    QFETCH(QString, path);
    QFETCH(QString, result);
    RemoveTagKey(doc, path);
    QCOMPARE(doc, result);
}

// ---- Bytes and hexadecimal ----------------------------------------------------

void TestUtlStrings::bytesAndText()
{
    QByteArray all(256, Qt::Uninitialized);
    QString text(256, Qt::Uninitialized);
    // Covers each byte value, zero included, so neither conversion may stop at a NUL. Byte n and
    // character n stand for each other, which is Latin-1.
    for (int i = 0; i < 256; ++i) {
        all[i] = char(i);
        text[i] = QChar(i);
    }
    QCOMPARE(BytesToStr(all), text);
    QCOMPARE(StrToBytes(text), all);
    QCOMPARE(BytesToStr(StrToBytes(text)), text);

    // Above 255 only the low eight bits survive.
    QCOMPARE(StrToBytes(QString("é€\u0141")), QByteArray("\xE9\xAC\x41"));
    QCOMPARE(StrToBytes(QString()), QByteArray());
    QCOMPARE(BytesToStr(QByteArray()), QString());
}

void TestUtlStrings::hexaRoundTrip()
{
    // The size is given because the data starts with a NUL, at which the constructor would
    // otherwise stop.
    QCOMPARE(BytesToHexa(QByteArray("\x00\xAB\xFF", 3)), QStringLiteral("00ABFF"));
    QCOMPARE(HexaToBytes("00ABFF"), QByteArray("\x00\xAB\xFF", 3));
    QCOMPARE(BytesToHexa(QByteArray()), QString());

    QByteArray all(256, Qt::Uninitialized);
    QString expected;
    const QString digits = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
        all[i] = char(i);
        // The high half of the byte comes first: 0xAB gives digits[10] and digits[11], "AB".
        expected += digits[i >> 4];
        expected += digits[i & 15];
    }
    const QString hexa = BytesToHexa(all);
    QCOMPARE(hexa, expected);
    QVERIFY(IsHexaStr(hexa));
    QCOMPARE(HexaToBytes(hexa), all);

    // The raw-buffer codecs agree with the text ones, on an odd-sized block.
    QByteArray block(4099, Qt::Uninitialized);
    // The fixed seed produces the same block on every run, so a failure can be repeated.
    QRandomGenerator gen(7);
    for (char &c : block)
        c = char(gen.bounded(256));
    // Two characters per byte and no room for a terminator, so HexaEncode must not write one.
    QByteArray raw(block.size() * 2, Qt::Uninitialized);
    HexaEncode(reinterpret_cast<const unsigned char *>(block.constData()), block.size(), raw.data());
    QCOMPARE(QString::fromLatin1(raw), BytesToHexa(block));
    QByteArray back(block.size(), Qt::Uninitialized);
    // The decoder takes the number of characters, not bytes, and fills half as many bytes.
    QVERIFY(HexaDecode(raw.constData(), raw.size(), reinterpret_cast<unsigned char *>(back.data())));
    QCOMPARE(back, block);
    // The raw decoder accepts zero characters and must not touch the output pointer then.
    // IsHexaStr, in contrast, refuses empty text.
    QVERIFY(HexaDecode(raw.constData(), 0, nullptr));
}

void TestUtlStrings::hexaRejects_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("odd length") << "ABC";
    QTest::newRow("single digit") << "A";
    QTest::newRow("lower case") << "ab";
    QTest::newRow("letter after F") << "0G";
    QTest::newRow("bad first digit") << "G0";
    // The length is an even 32, so only a check that reaches the very last character finds the
    // blank.
    QTest::newRow("bad at the end") << "00112233445566778899AABBCCDDEEF ";
    QTest::newRow("line end") << "00\r\n";
    // The explicit length keeps the NUL in the string; without it the text would end after the
    // first digit.
    QTest::newRow("nul") << QString::fromUtf16(u"0\u0000", 2);
    // Characters whose low byte is a digit must not pass for that digit.
    QTest::newRow("wide char over 0") << QString::fromUtf16(u"\u01300", 2);
    // U+FF41 has the low byte 0x41, the code of A. Cutting characters down to a byte before
    // checking them would accept this text.
    QTest::newRow("wide char over A") << QString::fromUtf16(u"\uFF41A", 2);
    QTest::newRow("latin-1 high") << QString::fromUtf16(u"\u00C1A", 2);
}

void TestUtlStrings::hexaRejects()
{
    QFETCH(QString, text);
    QVERIFY(!IsHexaStr(text));
    // Refused text gives an empty array and no other sign of failure.
    QVERIFY(HexaToBytes(text).isEmpty());

    // The raw decoder on the same characters, where they fit in one byte.
    bool narrow = true;
    for (QChar c : text)
        narrow = narrow && c.unicode() <= 0xFF;
    // Wider characters are left out because StrToBytes would cut them down to valid digits, and
    // empty text because the raw decoder accepts it.
    if (narrow && !text.isEmpty()) {
        const QByteArray raw = StrToBytes(text);
        // The extra byte rounds up for odd lengths: three characters get two bytes.
        QByteArray out(raw.size() / 2 + 1, Qt::Uninitialized);
        QVERIFY(!HexaDecode(raw.constData(), raw.size(), reinterpret_cast<unsigned char *>(out.data())));
    }
}

// Creates a QCoreApplication only, so the tests run without a display.
QTEST_GUILESS_MAIN(TestUtlStrings)
#include "TestUtlStrings.moc"
