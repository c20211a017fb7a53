#pragma once
// The driver of the end-to-end programs: a real station's main() runs, and a timer inside its event loop
// answers the windows step by step as a user would. The program's message boxes are answered with their
// first button and remembered; a watchdog ends the run where it got stuck. Checks are counted, failures
// printed as they happen.
#include "settings/ALControls.h"
#include "settings/Ufmerrormessage.h"

#include <QApplication>
#include <QByteArray>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <vector>

namespace e2e {

inline QStringList Failures, Messages;
// The step the run did not get past, with what was on the screen then; empty after a whole run.
inline QString StuckAt;
inline int Checks = 0;

inline void Check(bool ok, const QString &what)
{
    ++Checks;
    if (!ok) {
        Failures << what;
        std::fprintf(stderr, "FAILED: %s\n", what.toLocal8Bit().constData());
    }
}

// One step of the run: it acts once its window is there.
struct Step {
    QString Name;
    std::function<bool()> Ready;
    std::function<void()> Act;
};

struct DriverOptions {
    // Select prompts (message boxes in select mode) are left to the steps.
    bool LeaveSelectPrompts = false;
    // ZIRA_E2E_SECONDS sets the watchdog, ZIRA_E2E_TRACE prints the state every 100 polls, and a stuck run
    // lists the windows shown.
    bool Diagnostics = false;
};

class Driver : public QObject {
public:
    explicit Driver(std::vector<Step> steps, DriverOptions options = {})
        : Steps(std::move(steps)), Options(options)
    {
        Timer.setInterval(20);
        connect(&Timer, &QTimer::timeout, this, [this] { Poll(); });
        Timer.start();
        Watchdog.setSingleShot(true);
        const int seconds = Options.Diagnostics ? qEnvironmentVariableIntValue("ZIRA_E2E_SECONDS") : 0;
        Watchdog.setInterval(seconds > 0 ? seconds * 1000 : 300000);
        connect(&Watchdog, &QTimer::timeout, this, [this] {
            StuckAt = Next < Steps.size() ? Steps[Next].Name : QStringLiteral("the end");
            // What was on the screen then.
            QWidget *modal = QApplication::activeModalWidget();
            StuckAt += QStringLiteral(" (modal: %1)").arg(modal ? modal->metaObject()->className() : "none");
            if (Options.Diagnostics)
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (w->isVisible())
                        StuckAt += QStringLiteral(", shown: %1 %2").arg(w->metaObject()->className(), w->objectName());
            QCoreApplication::exit(3);
        });
        Watchdog.start();
    }

private:
    void Poll()
    {
        if (Options.Diagnostics && qEnvironmentVariableIsSet("ZIRA_E2E_TRACE") && ++Polls % 100 == 0) {
            QWidget *m = QApplication::activeModalWidget();
            std::fprintf(stderr, "poll %d busy %d modal %s\n", Polls, int(Busy), m ? m->metaObject()->className() : "-");
        }
        if (Busy)
            return;
        Busy = true;
        // The program's message boxes are answered with their first button and remembered.
        if (auto *box = qobject_cast<TfmErrorMessage *>(QApplication::activeModalWidget());
            box && box->isVisible() && !(Options.LeaveSelectPrompts && box->SelectMode())) {
            Messages << box->lErrorMessage->text();
            QPointer<TfmErrorMessage> answered = box;
            QMetaObject::invokeMethod(this, [answered] {
                if (answered)
                    answered->albnOK->click();
            }, Qt::QueuedConnection);
        } else if (Next < Steps.size() && Steps[Next].Ready()) {
            std::fprintf(stderr, "e2e: %s\n", Steps[Next].Name.toLocal8Bit().constData());
            // The action may open a modal window, so it runs from the event queue: a timer does not fire
            // again while its own handler runs, and the poll has to go on inside the window's loop.
            std::function<void()> act = Steps[Next++].Act;
            QMetaObject::invokeMethod(this, [act] { act(); }, Qt::QueuedConnection);
        }
        Busy = false;
    }

    std::vector<Step> Steps;
    DriverOptions Options;
    size_t Next = 0;
    int Polls = 0;
    bool Busy = false;
    QTimer Timer, Watchdog;
};

template <class T> bool ModalIs(T *form) { return form && form->isVisible() && QApplication::activeModalWidget() == form; }

// Runs a station's main() with these arguments (the first is the program's name).
inline int RunProgram(int (*programMain)(int, char **), std::vector<QByteArray> arguments)
{
    std::vector<char *> args;
    for (QByteArray &a : arguments)
        args.push_back(a.data());
    args.push_back(nullptr);
    return programMain(int(arguments.size()), args.data());
}

// The counts as the last line; the program's exit code.
inline int Report()
{
    std::printf("%d passed, %d failed\n", int(Checks - Failures.size()), int(Failures.size()));
    return Failures.isEmpty() ? 0 : 1;
}

} // namespace e2e
