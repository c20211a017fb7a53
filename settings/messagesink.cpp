/*
 * Hands each message to a replaceable callback guarded by a mutex, or to standard error while none
 * is installed.
 */
#include "settings/messagesink.h"

#include "settings/Ucommon.h"
#include "settings/texthelpers.h"

#include <QMutex>
#include <cstdio>

namespace {
QMutex g_sinkMutex;
MessageSink g_sink;
}

MessageSink SetMessageSink(MessageSink sink)
{
    QMutexLocker lock(&g_sinkMutex);
    MessageSink old = std::move(g_sink);
    g_sink = std::move(sink);
    return old;
}

int DeliverMessage(MessageKind kind, const QString &text)
{
    MessageSink sink;
    {
        QMutexLocker lock(&g_sinkMutex);
        // Copied so the sink runs unlocked: one that delivers a message or swaps the sink itself
        // would otherwise deadlock on this non-recursive mutex.
        sink = g_sink;
    }
    if (sink)
        return sink(kind, text);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    // Without a sink a question counts as answered by its first button.
    return 1;
}

void ShowMessageBox(const QString &text) { DeliverMessage(MessageKind::Message, text); }
int AskQuestion(const QString &text) { return DeliverMessage(MessageKind::Question, text); }
void ShowInfoBox(const QString &text) { DeliverMessage(MessageKind::Info, text); }

bool AskSaveOverOtherProgram(const QString &path)
{
    return AskQuestion(FormatNumberedText(LoadText(30290), {path})) == 1;
}
