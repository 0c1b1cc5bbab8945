#pragma once
// ShowDial: the one gateway through which every message and question passes.
//
// The UI library installs a presenter that shows the modal TFUDial. Without a
// presenter (a command-line tool) the message goes to standard error and the
// answer is the one that gives up, so nothing ever loops waiting for a user.
// Tests answer questions by rule, without any window.

#include <QString>
#include <QVector>
#include <functional>

struct DialRequest {
    QString mess;
    QString mtype;
    QString deftype;
    QString icon;
    int wait = 0;
    QString posit;
};

QString ShowDial(const QString &mess, const QString &mtype, const QString &deftype,
                 const QString &icon, int wait, const QString &posit);

namespace DialGateway {

using Presenter = std::function<QString(const DialRequest &)>;

// Installs the presenter that shows real dialogs; an empty one removes it.
void setPresenter(Presenter presenter);
bool hasPresenter();

// The answer given when nobody can be asked: "N", else "C", else "A", else
// the default button, else " ".
QString giveUpAnswer(const DialRequest &request);

// Answers the next `times` questions whose message starts with `messStart`
// (an empty start matches any question) with `answer`, before any presenter
// sees them. A negative `times` keeps the rule for good.
void addRule(const QString &messStart, const QString &answer, int times = 1);
void clearRules();

// Every question asked since the last clear, answered or not.
QVector<DialRequest> history();
void clearHistory();

} // namespace DialGateway
