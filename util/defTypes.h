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
