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

// Every question asked since the last clear, answered or not. Questions
// are kept only while a rule is set or recording is on, so that a long run
// of the installer keeps none of them.
QVector<DialRequest> history();
void clearHistory();
void setRecording(bool on);

} // namespace DialGateway

// ShowInput: asks for one value of type DType ("D", "d" dates, "I", "i"
// integers, "N", "n" decimal numbers, anything else free text), with an
// optional check box (caption Check). "O" when the user confirmed a valid
// value, which is then in Input with the box's state in Checked; "C"
// otherwise, Input and Checked untouched. The UI library installs the
// presenter that shows the input dialog; without one nobody can be asked
// and the answer is "C".
struct InputRequest {
    QString Lib;
    QString Input;
    QChar DType;
    QString Check;
    bool Checked = false;
    QString DefStr;
    bool Annul = true;
};

QString ShowInput(const QString &Lib, QString &Input, QChar DType, const QString &Check,
                  bool &Checked, const QString &DefStr, bool Annul);

namespace InputGateway {

// Shows the request and returns "O" or "C"; on "O" the request holds the
// value and the check box state to hand back.
using Presenter = std::function<QString(InputRequest &)>;

void setPresenter(Presenter presenter);
bool hasPresenter();

} // namespace InputGateway
