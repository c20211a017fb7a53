/*
 * Stands in for the message sink while a ScriptedMessages object lives: each message is recorded
 * and answered from a queue, under one mutex. Separately, WhenModalShown polls with a timer for a
 * modal window and hands it to a callback once. The timers are listed in PendingHooks so that
 * CancelModalHooks can drop those left.
 */
#include "tests/common/scriptedmessages.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <vector>

ScriptedMessages::ScriptedMessages()
{
    previous_ = SetMessageSink([this](MessageKind kind, const QString &text) { return Deliver(kind, text); });
}

// Nested objects must go in reverse order of their making, as each puts back the sink it found.
ScriptedMessages::~ScriptedMessages() { SetMessageSink(std::move(previous_)); }

void ScriptedMessages::Answer(std::initializer_list<int> answers)
{
    QMutexLocker lock(&mutex_);
    answers_.insert(answers_.end(), answers);
}

int ScriptedMessages::Deliver(MessageKind kind, const QString &text)
{
    QMutexLocker lock(&mutex_);
    boxes_.push_back({kind, text});
    // After Answer({2, 0}) three boxes get 2, 0 and then DefaultAnswer.
    if (answers_.empty())
        return DefaultAnswer;
    const int a = answers_.front();
    answers_.pop_front();
    return a;
}

std::vector<ScriptedMessages::Box> ScriptedMessages::Boxes() const
{
    QMutexLocker lock(&mutex_);
    return boxes_;
}

QStringList ScriptedMessages::Texts() const
{
    QMutexLocker lock(&mutex_);
    QStringList texts;
    for (const Box &b : boxes_)
        texts << b.Text;
    return texts;
}

void ScriptedMessages::Clear()
{
    QMutexLocker lock(&mutex_);
    boxes_.clear();
    answers_.clear();
}

namespace {
// Hooks still waiting for their modal window.
std::vector<QPointer<QTimer>> &PendingHooks()
{
    static std::vector<QPointer<QTimer>> hooks;
    return hooks;
}
} // namespace

void CancelModalHooks()
{
    // A timer already gone reads as null here, and deleting null does nothing.
    for (const QPointer<QTimer> &timer : PendingHooks())
        delete timer.data();
    PendingHooks().clear();
}

void WhenModalShown(std::function<void(QWidget *modal)> action, int maxPolls, QWidget *over)
{
    const QPointer<QWidget> under(over);
    auto polls = std::make_shared<int>(maxPolls);
    auto timer = new QTimer(qApp);
    auto &pending = PendingHooks();
    pending.erase(std::remove_if(pending.begin(), pending.end(), [](const QPointer<QTimer> &t) { return t.isNull(); }),
                  pending.end());
    pending.emplace_back(timer);
    // The default 2000 polls at 5 ms give up after about ten seconds.
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, polls, under, action = std::move(action)] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal != under && modal->isVisible()) {
            // Stopped before action runs: an event loop inside action would otherwise let the
            // timer call it again.
            timer->stop();
            timer->deleteLater();
            action(modal);
        } else if (--*polls <= 0) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}
