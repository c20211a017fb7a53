#pragma once
// Test harness for forms that show messages or ask questions: while a ScriptedMessages object lives, every
// ShowMessageBox / AskQuestion / ShowInfoBox is recorded instead of shown and answered from a script.
#include "settings/messagesink.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

class QWidget;

class ScriptedMessages {
public:
    struct Box {
        MessageKind Kind;
        QString Text;
    };
    ScriptedMessages();
    ~ScriptedMessages();
    ScriptedMessages(const ScriptedMessages &) = delete;
    ScriptedMessages &operator=(const ScriptedMessages &) = delete;

    // Answers for the next boxes, in order; when the script is used up every box answers DefaultAnswer.
    void Answer(std::initializer_list<int> answers);
    int DefaultAnswer = 1;

    std::vector<Box> Boxes() const;
    QStringList Texts() const;
    void Clear();

private:
    int Deliver(MessageKind kind, const QString &text);
    mutable QMutex mutex_;
    std::vector<Box> boxes_;
    std::deque<int> answers_;
    MessageSink previous_;
};

// Runs action on the next modal window once it is shown (polls the event loop); for driving a form's own
// modal dialogs from a test. Returns at once. With over, a modal window other than over (one shown over it).
void WhenModalShown(std::function<void(QWidget *modal)> action, int maxPolls = 2000, QWidget *over = nullptr);
// Drops the hooks that are still waiting: the shared test main does it at the end of every test, so a
// hook never reaches a later test's window (nor the finished test's variables it captured).
void CancelModalHooks();
