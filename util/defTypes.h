#pragma once
// Shared declarations of the installer's units.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

class QObject;

// A dynamic array of strings.
using ArString = QVector<QString>;

// Dynamic array of 8-bit bytes.
using TBytes = QByteArray;

// Optional scrambling hook of the byte-per-character reads and writes:
// mode 1 scrambles, mode 2 unscrambles.
using CryptProc = std::function<TBytes(const TBytes &data, int mode)>;

// Receiver of the file channels.
using ObjRetProc = std::function<void(QObject *sender)>;

// A colour: alpha in the top byte, then red, green and blue ($FFFF8000 is
// opaque orange).
using TAlphaColor = quint32;

// Drawing styles, as the diagnostic lines of the journal describe them.
enum class TStrokeCap { Flat, Round };
enum class TStrokeDash { Solid, Dash, Dot, DashDot, DashDotDot, Custom };
enum class TStrokeJoin { Miter, Round, Bevel };
enum class TTextAlign { Center, Leading, Trailing };
enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
// A set of TFontStyle flags.
using TFontStyles = unsigned;

struct LineStyle {
    TAlphaColor Color = 0;
    float Thickness = 1;
    TStrokeCap Cap = TStrokeCap::Flat;
    TStrokeDash Dash = TStrokeDash::Solid;
    TStrokeJoin Join = TStrokeJoin::Miter;
};

struct TextStyle {
    QString FName;
    TAlphaColor Color = 0;
    int Size = 12;
    TFontStyles FStyle = 0;
    TTextAlign HAlign = TTextAlign::Center;
    TTextAlign VAlign = TTextAlign::Center;
    bool WordWrap = false;
};
