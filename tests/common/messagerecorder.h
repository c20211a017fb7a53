#pragma once
// Records every message the program delivers instead of showing it, while it lives; answers 1. One class for
// every test program: two of one name would be one class to the linker.
#include <QList>
#include <QString>
#include <QStringList>

#include "settings/messagesink.h"

class MessageRecorder {
public:
    MessageRecorder()
    {
        Previous = SetMessageSink([this](MessageKind kind, const QString &text) {
            Texts << text;
            Kinds << kind;
            return 1;
        });
    }
    ~MessageRecorder() { SetMessageSink(Previous); }
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;
    QStringList Texts;
    QList<MessageKind> Kinds;

private:
    MessageSink Previous;
};
