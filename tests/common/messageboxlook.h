#pragma once
// For tests of the program's own message boxes: a sink that shows real boxes while one test runs, and
// what a shown box looks like (its size, its buttons and its text).
#include "settings/ALControls.h"
#include "settings/Ufmerrormessage.h"
#include "settings/messagesink.h"

#include <QLabel>
#include <QRect>
#include <QSize>
#include <QString>

#include <gtest/gtest.h>

// Installs a message sink for one test and puts the previous sink back.
struct MessageSinkForTest {
    explicit MessageSinkForTest(MessageSink sink) : previous(SetMessageSink(std::move(sink))) {}
    ~MessageSinkForTest() { SetMessageSink(std::move(previous)); }
    MessageSinkForTest(const MessageSinkForTest &) = delete;
    MessageSinkForTest &operator=(const MessageSinkForTest &) = delete;
    MessageSink previous;
};

struct SeenBox {
    QSize Client;
    QRect Ok, Cancel, Label;
    bool CancelShown = false;
    QString OkText, CancelText, Text;
};

// The box shown as the modal window; an empty look (and a failed check) if the modal window is none.
inline SeenBox LookAtBox(QWidget *modal)
{
    auto *f = qobject_cast<TfmErrorMessage *>(modal);
    EXPECT_NE(f, nullptr);
    if (!f)
        return {};
    return {f->size(), f->albnOK->geometry(), f->albnCancel->geometry(), f->lErrorMessage->geometry(),
            !f->albnCancel->isHidden(), f->albnOK->text(), f->albnCancel->text(), f->lErrorMessage->text()};
}
