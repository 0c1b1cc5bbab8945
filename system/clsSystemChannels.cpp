// File channels between two cooperating programs: each side writes its
// output file and polls its input file. A channel file holds at most one
// message; an empty file means the channel is free. Nothing locks the files:
// a sender waits for an empty file, a receiver empties the file once read.

#include "system/clsSystem.h"

#include "files/clsFiles.h"

#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

// Pause after each failed look at a channel file.
constexpr unsigned long CheckPauseMs = 500;

// Switches the file layer's questions off for the duration of a look at a
// channel file: a busy or missing channel is an ordinary state, not an
// error to put to the user. The caller's own setting comes back afterwards.
class QuietFiles {
public:
    explicit QuietFiles(GenFiles *files) : m_files(files), m_old(files->DispErr)
    {
        m_files->DispErr = false;
    }
    ~QuietFiles() { m_files->DispErr = m_old; }
    QuietFiles(const QuietFiles &) = delete;
    QuietFiles &operator=(const QuietFiles &) = delete;

private:
    GenFiles *m_files;
    bool m_old;
};

} // namespace

void GenSys::ChannelTimerDeleter::operator()(QTimer *timer) const
{
    delete timer;
}

void GenSys::CreateChannel(const QString &outpath, const QString &inppath, bool initinp)
{
    OutChannelPath = outpath;
    InpChannelPath = inppath;
    if (GFil) {
        if (!outpath.isEmpty())
            GFil->WriteASCIIFile(outpath, QString());
        if (initinp && !inppath.isEmpty())
            GFil->WriteASCIIFile(inppath, QString());
    }
    // The channel may be created again from its own receiver, inside a tick
    // of the old timer: that one goes once the tick is over.
    if (QTimer *old = ChannelTimer.release()) {
        old->stop();
        old->disconnect();
        old->deleteLater();
    }
    ChannelTimer.reset(new QTimer);
    ChannelTimer->setInterval(100);
    QTimer *timer = ChannelTimer.get();
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer] { ChannelTimerTimer(timer); });
}

void GenSys::CloseChannels()
{
    if (!ChannelTimer)
        return;
    ChannelTimer->stop();
    ++ChannelStops;
}

void GenSys::SendToChannel(const QString &mess, bool chk, QChar dir)
{
    QString path;
    if (dir == QLatin1Char('i'))
        path = InpChannelPath;
    else if (dir == QLatin1Char('o'))
        path = OutChannelPath;
    if (path.isEmpty() || !GFil)
        return;
    // A busy channel (an unread message) that stays busy drops the message.
    if (!chk && !CheckChannel(dir, 4, true))
        return;
    GFil->WriteASCIIFile(path, mess);
}

QString GenSys::ReceiveFromChannel(bool erase)
{
    if (!GFil || InpChannelPath.isEmpty() || !FileExists(InpChannelPath))
        return QString();
    if (!CheckChannel(QChar(u'i'), 4, false))
        return QString();
    int rc = 0;
    QString mess;
    {
        QuietFiles quiet(GFil);
        mess = GFil->ReadASCIIFile(InpChannelPath, rc, false);
    }
    // A message that could not be read is left where it is, not erased.
    if (rc != 0)
        return QString();
    if (erase)
        GFil->WriteASCIIFile(InpChannelPath, QString());
    return mess;
}

bool GenSys::CheckChannel(QChar dir, int retry, bool chkempty)
{
    if (dir == QLatin1Char('i'))
        return CheckChannel(InpChannelPath, retry, chkempty);
    if (dir == QLatin1Char('o'))
        return CheckChannel(OutChannelPath, retry, chkempty);
    return false;
}

bool GenSys::CheckChannel(const QString &path, int retry, bool chkempty)
{
    if (path.isEmpty() || !GFil || retry <= 0)
        return false;
    QuietFiles quiet(GFil);
    for (int attempt = 0; attempt < retry; ++attempt) {
        int rc = 0;
        const QString text = GFil->ReadASCIIFile(path, rc, false);
        if (rc == 0 && (!chkempty || text.isEmpty()))
            return true;
        QThread::msleep(CheckPauseMs);
    }
    return false;
}

void GenSys::WaitChannel(ObjRetProc Receive, int interval)
{
    if (!ChannelTimer)
        return;
    ReceiveProc = std::move(Receive);
    // An interval of 0 would read the file whenever the program is idle.
    ChannelTimer->setInterval(std::max(1, interval));
    ChannelTimer->start();
}

void GenSys::EnableChannel(bool enable)
{
    // Nothing to switch before the channel is created.
    if (!ChannelTimer)
        return;
    if (enable) {
        ChannelTimer->start();
    } else {
        ChannelTimer->stop();
        ++ChannelStops;
    }
}

void GenSys::ChannelTimerTimer(QObject *Sender)
{
    QTimer *timer = ChannelTimer.get();
    if (!timer)
        return;
    // Stopped while the receiver runs: a question it asks nests the event
    // loop, and the next tick must not notify it a second time meanwhile.
    timer->stop();
    const int stops = ChannelStops;
    const QString mess = ReceiveFromChannel(false);
    if (!mess.isEmpty() && ReceiveProc) {
        const ObjRetProc receive = ReceiveProc;
        receive(Sender);
    }
    // Polling goes on unless the receiver stopped it or made a new channel.
    if (ChannelTimer.get() == timer && ChannelStops == stops)
        timer->start();
}
