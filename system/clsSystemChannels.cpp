// File channels between two cooperating programs. No page of the installer
// opens one; the operations keep their place and stay neutral.

#include "system/clsSystem.h"

void GenSys::CreateChannel(const QString &, const QString &, bool)
{
}

void GenSys::CloseChannels()
{
}

void GenSys::SendToChannel(const QString &, bool, QChar)
{
}

QString GenSys::ReceiveFromChannel(bool)
{
    return QString();
}

bool GenSys::CheckChannel(QChar, int, bool)
{
    return false;
}

bool GenSys::CheckChannel(const QString &, int, bool)
{
    return false;
}

void GenSys::WaitChannel(ObjRetProc, int)
{
}

void GenSys::EnableChannel(bool)
{
}
