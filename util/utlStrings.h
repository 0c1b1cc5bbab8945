#pragma once
// Stateless text helpers: number tests and conversions, letter folding,
// separated fields, comparisons, tagged text, byte and hexadecimal conversions.
//
// Positions in tagged text count from 1; 0 means "not found". Field rule of
// every separated text: an empty text or one made only of separators has no
// fields; otherwise one separator at the very start is ignored and one is
// supplied at the end, and each stretch ending at a separator is a field
// ("a;b;" has two fields, ";a" one, "a;;" two, the second empty).

#include "util/defTypes.h"

#include <QChar>
#include <QString>
#include <QStringList>

// ---- Tests ----------------------------------------------------------------

bool IsEmptyStr(const QString &s);
// An optional sign ("+" only when `positive`) and at least one ASCII digit.
bool IsIntStr(const QString &s, bool positive);
// "." and "," both taken as the decimal separator: optional sign ("+" only
// when `positive`), optional digits, at most one separator, at least one
// digit at the end ("1.5", ",5" pass; "1," and "1.2.3" do not).
bool IsNumStr(const QString &s, bool positive);
// Whole-text match of a Perl-compatible pattern; an empty text or an empty
// match never passes, nor does a pattern that does not compile.
bool IsMatchStr(const QString &s, const QString &pattern);

// ---- Conversions ------------------------------------------------------------

// Optional sign and digits, else 0 (also 0 beyond the signed 32-bit range).
int StrToInteger(const QString &s);
// "." or "," as decimal separator; 0 for anything that is not such a number.
float StrToNum(const QString &s);
// printf-style `fmt` with one floating-point conversion (e.g. "%.1f"); the
// decimal point is always ".", whatever the user's locale.
QString FormatNum(const QString &fmt, float value);
// Only "a" to "z" are raised.
QString UpperStr(const QString &s);
// "A" to "Z" lowered; with `fold`, small accented letters lose their accent.
// Capital accented letters stay as they are.
QString LowerNoAccent(const QString &s, bool fold);
// `s` without the run of `ch` at its end.
QString TrimRightChar(const QString &s, QChar ch);
// Sortable YYYYMMDD key of "DD/MM/YY" or "DD/MM/YYYY"; "" gives "00010101".
QString DateToYMD(const QString &s);

// ---- Fields -----------------------------------------------------------------

// No separator in front, exactly one at the end; "" gives `sep` alone.
QString NormSeparators(const QString &s, QChar sep);
// Empties `list` and fills it with the fields of `s`; with `lead` equal to 1
// an empty item comes first so that field k is item k. Returns the number of
// fields, the leading item not counted.
int SplitToList(QStringList &list, const QString &s, int lead, QChar sep);
// Empties the first `count` cells of `cells` and stores the first fields of
// `s` in them; `count` becomes the number stored. `count` is never taken
// beyond the size of `cells`.
void SplitToArray(ArString &cells, int &count, const QString &s, QChar sep);
// Field number `index` (from 1), or "" when there is no such field.
QString GetField(const QString &s, int index, QChar sep);
// `result` = [sep] item[start] sep item[start+1] ... [sep]; the enclosing
// separators only with `enclose`. A negative `start` counts as 0.
void JoinFrom(const QStringList &list, QString &result, int start, QChar sep, bool enclose);

// ---- Comparisons (-1, 0, 1) -------------------------------------------------

// Modes (first character of `mode`): "N", "n", "I", "i" numbers by StrToNum;
// "A" texts, ordinal; "a" texts through LowerNoAccent with folding; "D" dates
// by DateToYMD; "d" optional dates: like "D", but an empty side is equal to
// anything; any other mode: always equal.
int CompareValues(const QString &a, const QString &b, const QString &mode);
// 1 when `a` sorts first, -1 when `b` does (reverse of CompareValues).
int CompareBytes(const TBytes &a, const TBytes &b);
// Index of the first item equal to `text`, or -1. With a mode other than a
// blank (or empty), the list is taken as sorted in that mode and the search
// stops at the first item that comes after `text`.
int FindInList(const QStringList &list, const QString &text, const QString &mode);

// ---- Tagged text ------------------------------------------------------------
// An element is "<name>" content "</name>"; a key path names elements from
// the outermost, separated by backslashes.

// Mode 1: position of the first "<tag>"; mode 2: position just after the
// first "</tag>"; 0 when not found or for any other mode.
int TagPos(const QString &text, const QString &tag, int mode);
bool TagExists(const QString &text, const QString &tag);
// Content of the first element `tag`, trimmed of codes <= 32; `deflt` when
// the element is missing or its content is blank.
QString GetTagValue(const QString &text, const QString &tag, const QString &deflt);
int FieldsCount(const QString &text, QChar sep);
// Removes field `n` (from 1); the result is enclosed in separators. Nothing
// changes when there is no field `n`.
void RemoveField(QString &text, int n, QChar sep);
// Mode 1: position of the "<" of the designated element; mode 2: position
// just after the ">" of its closing tag; 0 when nothing is designated or the
// path has no names.
int TagKeyPos(const QString &doc, const QString &path, int mode);
// True for a path with no names.
bool TagKeyExists(const QString &doc, const QString &path);
// Content of the designated element, trimmed at every level; "" when any
// element on the path is missing; `doc` itself for a path with no names.
QString GetTagKeyValue(const QString &doc, const QString &path);
// Replaces the designated element in place, or creates it (and every missing
// element above it) at the end of its parent's content.
void SetTagKeyValue(QString &doc, const QString &value, const QString &path);
// Cuts the designated element, tags included, out of `doc`; nothing changes
// when the path designates nothing or has no names.
void RemoveTagKey(QString &doc, const QString &path);

// ---- Bytes and hexadecimal ----------------------------------------------------

// One character per byte, its code the byte's value.
QString BytesToStr(const TBytes &bytes);
// One byte per character: the low eight bits of its code.
TBytes StrToBytes(const QString &text);
// Two upper-case hexadecimal digits per byte, high four bits first.
QString BytesToHexa(const TBytes &bytes);
// Reverse of BytesToHexa. A text of odd length or holding anything but the
// sixteen upper-case digits gives an empty array (check with IsHexaStr when
// an empty text must be told apart).
TBytes HexaToBytes(const QString &text);

// Writes 2*n upper-case hexadecimal characters for n bytes.
void HexaEncode(const unsigned char *in, qsizetype n, char *out);
// Decodes n characters (n even) of strict upper-case hexadecimal into n/2 bytes;
// false, with `out` contents unspecified, on odd n or any other character.
bool HexaDecode(const char *in, qsizetype n, unsigned char *out);
// True when `s` is non-empty strict upper-case hexadecimal of even length: an
// empty text holds no bytes, so a packed part read as "" is refused here.
bool IsHexaStr(const QString &s);
