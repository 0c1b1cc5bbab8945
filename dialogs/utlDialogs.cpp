#include "dialogs/utlDialogs.h"

#include <QMutex>
#include <cstdio>

namespace {

struct Rule {
    QString messStart;
    QString answer;
    int times;
};

struct State {
    QMutex lock;
    DialGateway::Presenter presenter;
    QVector<Rule> rules;
    QVector<DialRequest> history;
    bool recording = false;
};

State &state()
{
    static State s;
    return s;
}

} // namespace

namespace DialGateway {

void setPresenter(Presenter presenter)
{
    QMutexLocker l(&state().lock);
    state().presenter = std::move(presenter);
}

bool hasPresenter()
{
    QMutexLocker l(&state().lock);
    return bool(state().presenter);
}

QString giveUpAnswer(const DialRequest &request)
{
    for (QChar c : {QChar('N'), QChar('C'), QChar('A')})
        if (request.mtype.contains(c))
            return QString(c);
    if (!request.deftype.isEmpty() && request.deftype[0] != QLatin1Char(' '))
        return request.deftype.left(1);
    return QStringLiteral(" ");
}

void addRule(const QString &messStart, const QString &answer, int times)
{
    QMutexLocker l(&state().lock);
    state().rules.append({messStart, answer, times});
}

void clearRules()
{
    QMutexLocker l(&state().lock);
    state().rules.clear();
}

QVector<DialRequest> history()
{
    QMutexLocker l(&state().lock);
    return state().history;
}

void clearHistory()
{
    QMutexLocker l(&state().lock);
    state().history.clear();
}

void setRecording(bool on)
{
    QMutexLocker l(&state().lock);
    state().recording = on;
}

} // namespace DialGateway

QString ShowDial(const QString &mess, const QString &mtype, const QString &deftype,
                 const QString &icon, int wait, const QString &posit)
{
    const DialRequest request{mess, mtype, deftype, icon, wait, posit};
    DialGateway::Presenter presenter;
    {
        QMutexLocker l(&state().lock);
        auto &rules = state().rules;
        if (state().recording || !rules.isEmpty())
            state().history.append(request);
        for (int i = 0; i < rules.size(); ++i) {
            if (!mess.startsWith(rules[i].messStart))
                continue;
            const QString answer = rules[i].answer;
            if (rules[i].times > 0 && --rules[i].times == 0)
                rules.removeAt(i);
            return answer;
        }
        presenter = state().presenter;
    }
    if (presenter)
        return presenter(request);

    QString text = mess;
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    return DialGateway::giveUpAnswer(request);
}

// --- ShowInput ------------------------------------------------------------------

namespace {

struct InputState {
    QMutex lock;
    InputGateway::Presenter presenter;
};

InputState &inputState()
{
    static InputState s;
    return s;
}

} // namespace

namespace InputGateway {

void setPresenter(Presenter presenter)
{
    QMutexLocker l(&inputState().lock);
    inputState().presenter = std::move(presenter);
}

bool hasPresenter()
{
    QMutexLocker l(&inputState().lock);
    return bool(inputState().presenter);
}

} // namespace InputGateway

QString ShowInput(const QString &Lib, QString &Input, QChar DType, const QString &Check,
                  bool &Checked, const QString &DefStr, bool Annul)
{
    InputGateway::Presenter presenter;
    {
        QMutexLocker l(&inputState().lock);
        presenter = inputState().presenter;
    }
    if (!presenter) {
        std::fprintf(stderr, "%s\n", Lib.toUtf8().constData());
        return QStringLiteral("C");
    }
    InputRequest request{Lib, Input, DType, Check, Checked, DefStr, Annul};
    const QString answer = presenter(request);
    if (answer != QLatin1String("O"))
        return QStringLiteral("C");
    Input = request.Input;
    Checked = request.Checked;
    return answer;
}
