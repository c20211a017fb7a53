// The capture station's message box and question: its own sizes, places and buttons.
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "tests/common/messageboxlook.h"
#include "tests/common/scriptedmessages.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// Checks the capture form of the message box in two ways. Some tests install a CaptureBoxes, so
// that ShowMessageBox and AskQuestion end in ShowCaptureMessageForm, and answer the modal box from
// a callback set up beforehand. The others build a TfmErrorMessage with the Capture layout and
// read its geometry without running it modally. Sizes are exact pixels, except where the label's
// size depends on the font.
struct CaptureBoxes : MessageSinkForTest {
    CaptureBoxes() : MessageSinkForTest(ShowCaptureMessageForm) {}
};

void SaveShot(QWidget *w, const char *name)
{
    // The picture is a by-product: the results of mkpath and save are not checked, so a failed
    // write does not fail a test.
    const QByteArray build = qgetenv("ZIRA_BUILD_DIR");
    const QString dir = QString::fromLocal8Bit(build) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    w->grab().save(dir + QLatin1Char('/') + QLatin1String(name));
}
} // namespace

TEST(CaptureMessageBox, ShortLineGivesTheSmallestBox)
{
    CaptureBoxes boxes;
    SeenBox seen;
    // Must be set up before ShowMessageBox, which returns only once the box is answered. The look
    // is copied into seen while the box is open, and the checks run afterwards.
    WhenModalShown([&](QWidget *m) {
        seen = LookAtBox(m);
        SaveShot(m, "capture_message.png");
        QTest::mouseClick(static_cast<TfmErrorMessage *>(m)->albnOK, Qt::LeftButton);
    });
    ShowMessageBox(LoadText(2636));
    EXPECT_EQ(seen.Client, QSize(200, 110));
    // Centred and 2 pixels above the lower edge: (200 - 125) / 2 gives 37 in whole numbers, and
    // 110 - 24 - 2 gives 84.
    EXPECT_EQ(seen.Ok, QRect(37, 84, 125, 24));
    EXPECT_FALSE(seen.CancelShown);
    EXPECT_EQ(seen.OkText, QStringLiteral("CLOSE"));
    EXPECT_EQ(seen.Label.topLeft(), QPoint(64, 24));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(CaptureMessageBox, LinesGrowTheBoxDownwards)
{
    TfmErrorMessage form(nullptr, TfmErrorMessage::Layout::Capture);
    form.SetupCaptureMessageBox(QStringLiteral("one\ntwo\nthree\nfour\nfive"));
    const QRect label = form.lErrorMessage->geometry();
    EXPECT_EQ(label.topLeft(), QPoint(64, 24));
    // More than four line heights shows that the fifth line got its room.
    EXPECT_GT(label.height(), 4 * form.lErrorMessage->fontMetrics().height());
    // 24 pixels above the label and 40 below it, but never less than 110 in all.
    EXPECT_EQ(form.height(), std::max(24 + label.height() + 40, 110));
    EXPECT_GT(form.height(), 110);
    EXPECT_EQ(form.width(), 200); // narrow lines keep the smallest width
    // QRect::bottom() is top + height - 1, hence the + 1 to get the real lower edge.
    EXPECT_EQ(form.albnOK->geometry().bottom() + 1, form.height() - 2);
    EXPECT_EQ(form.albnOK->x(), (200 - 125) / 2);

    // A long line wraps at the label's width of 305.
    TfmErrorMessage wide(nullptr, TfmErrorMessage::Layout::Capture);
    QString text;
    for (int i = 0; i < 30; ++i)
        text += QStringLiteral("word%1 ").arg(i);
    wide.SetupCaptureMessageBox(text);
    EXPECT_LE(wide.lErrorMessage->width(), 305);
    // 64 pixels left of the label and 10 right of it, so the widest box is 64 + 305 + 10 = 379.
    EXPECT_EQ(wide.width(), 64 + wide.lErrorMessage->width() + 10);
    EXPECT_EQ(wide.albnOK->x(), (wide.width() - 125) / 2);
}

TEST(CaptureMessageBox, QuestionAnswersOneOrTwoAndEscIsTwo)
{
    CaptureBoxes boxes;
    SeenBox seen;
    WhenModalShown([&](QWidget *m) {
        seen = LookAtBox(m);
        SaveShot(m, "capture_question.png");
        QTest::mouseClick(static_cast<TfmErrorMessage *>(m)->albnOK, Qt::LeftButton);
    });
    EXPECT_EQ(AskQuestion(LoadText(10211)), 1);
    EXPECT_EQ(seen.Client, QSize(377, 111));
    EXPECT_EQ(seen.Label, QRect(64, 24, 305, 52));
    // The two buttons touch and are centred as a pair: (377 - 2 * 125) / 2 gives 63, and the
    // second starts at 63 + 125 = 188.
    EXPECT_EQ(seen.Ok, QRect(63, 85, 125, 24));
    EXPECT_EQ(seen.Cancel, QRect(188, 85, 125, 24));
    EXPECT_TRUE(seen.CancelShown);
    EXPECT_EQ(seen.OkText, LoadText(3901));
    EXPECT_EQ(seen.CancelText, LoadText(3902));

    WhenModalShown([](QWidget *m) { QTest::mouseClick(static_cast<TfmErrorMessage *>(m)->albnCancel, Qt::LeftButton); });
    EXPECT_EQ(AskQuestion(QStringLiteral("?")), 2);
    WhenModalShown([](QWidget *m) { QTest::keyClick(m, Qt::Key_Escape); });
    EXPECT_EQ(AskQuestion(QStringLiteral("?")), 2);
    // Enter is no answer: neither button is the default.
    bool openAfterEnter = false;
    WhenModalShown([&](QWidget *m) {
        // Visibility is read between the two keys; the Esc after it is what ends the question,
        // which Enter leaves open.
        QTest::keyClick(m, Qt::Key_Return);
        openAfterEnter = m->isVisible();
        QTest::keyClick(m, Qt::Key_Escape);
    });
    EXPECT_EQ(AskQuestion(QStringLiteral("?")), 2);
    EXPECT_TRUE(openAfterEnter);
}

// Esc and Enter answer the one-button box as its CLOSE does, as they do the workstation's.
TEST(CaptureMessageBox, EscAndEnterAnswerTheOneButtonBox)
{
    CaptureBoxes boxes;
    // Qt has separate codes for the main Enter key (Key_Return) and the number pad's (Key_Enter),
    // so both are tried.
    const std::pair<const char *, Qt::Key> keys[] = {
        {"Esc", Qt::Key_Escape}, {"Enter", Qt::Key_Return}, {"Enter of the number pad", Qt::Key_Enter}};
    for (const auto &[name, key] : keys) {
        SCOPED_TRACE(name);
        bool openAfterKey = false;
        WhenModalShown([&](QWidget *m) {
            QTest::keyClick(m, key);
            openAfterKey = m->isVisible();
            if (openAfterKey) // the test goes on; the check below tells
                QTest::mouseClick(static_cast<TfmErrorMessage *>(m)->albnOK, Qt::LeftButton);
        });
        ShowMessageBox(QStringLiteral("No folder with current base is found."));
        EXPECT_FALSE(openAfterKey) << "the key left the box open";
    }
}

TEST(CaptureMessageBox, PointingAtAButtonTurnsItsCaptionWhite)
{
    TfmErrorMessage form(nullptr, TfmErrorMessage::Layout::Capture);
    form.SetupQuestion(QStringLiteral("?"));
    TALButton *ok = form.albnOK;
    // The flag is set and the paint handler called by hand, so neither a shown form nor a real
    // pointer is needed; the colour changes only in OnPaint.
    ok->MouseOver = true;
    ok->OnPaint(ok);
    EXPECT_EQ(ok->FontColor, look::White);
    ok->MouseOver = false;
    ok->OnPaint(ok);
    EXPECT_EQ(ok->FontColor, look::Grey);
}
