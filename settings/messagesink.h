#pragma once
// Every message of the program reaches the user through one sink. The program's message box installs
// itself here; tests install a scripted sink that records the texts and answers for the user.
#include <QString>
#include <functional>

enum class MessageKind { Message, Question, Info };

// Returns the answer: 1 for OK / the first button, 2 for the second button or Esc.
using MessageSink = std::function<int(MessageKind kind, const QString &text)>;

// Installs a sink and returns the previous one. An empty sink sends messages to standard error.
MessageSink SetMessageSink(MessageSink sink);
// Delivers a message through the installed sink.
int DeliverMessage(MessageKind kind, const QString &text);

// Through the message sink (the program's boxes, or a test's scripted sink).
void ShowMessageBox(const QString &text);
// 1 for the first button, 2 for the second or Esc.
int AskQuestion(const QString &text);
void ShowInfoBox(const QString &text);

// The question of a save that finds its file changed by another program since this window read it (two
// workstations on one archive): true to save over it, false (NO, Esc) to keep the other program's version.
bool AskSaveOverOtherProgram(const QString &path);
