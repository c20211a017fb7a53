// The program's message boxes, question, information box and select prompt.
#include <gtest/gtest.h>

#include "settings/ALControls.h"
#include "settings/Ufmerrormessage.h"
#include "settings/Ucommon.h"
#include "settings/guard.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"
#include "settings/texts_en.h"
#include "tests/common/messageboxlook.h"
#include "tests/common/scriptedmessages.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <thread>

namespace {
// The program's own boxes for one test.
struct RealBoxes : MessageSinkForTest {
    RealBoxes() : MessageSinkForTest(ShowMessageForm) {}
};
} // namespace

TEST(MessageBox, ShortTextGetsTheMinimumBoxWithCloseCentred)
{
    RealBoxes boxes;
    SeenBox seen;
    WhenModalShown([&](QWidget *m) {
        seen = LookAtBox(m);
        QTest::mouseClick(static_cast<TfmErrorMessage *>(m)->albnOK, Qt::LeftButton);
    });
    ShowMessageBox(QStringLiteral("Done."));
    EXPECT_EQ(seen.Client, QSize(200, 90));
    EXPECT_EQ(seen.Ok.left(), 50);
    EXPECT_EQ(seen.Ok.bottom() + 1, 90 - 2);
    EXPECT_FALSE(seen.CancelShown);
    EXPECT_EQ(seen.OkText, LoadText(700));
    EXPECT_EQ(seen.OkText, QStringLiteral("CLOSE"));
    EXPECT_EQ(seen.Text, QStringLiteral("Done."));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(MessageBox, LongTextWrapsAndGrowsTheBoxDownwards)
{
    TfmErrorMessage form;
    QString text;
    for (int i = 0; i < 40; ++i)
        text += QStringLiteral("word%1 ").arg(i);
    form.SetupMessageBox(text);
    const QRect label = form.lErrorMessage->geometry();
    EXPECT_EQ(label.topLeft(), QPoint(64, 23));
    EXPECT_LE(label.width(), 305);
    EXPECT_GT(label.height(), 3 * form.lErrorMessage->fontMetrics().height());
    EXPECT_EQ(form.height(), 23 + label.height() + 40);
    EXPECT_EQ(form.width(), 64 + label.width() + 10);
    EXPECT_EQ(form.albnOK->y(), form.height() - 2 - 24); // the button stays at the bottom
    EXPECT_EQ(form.albnOK->x(), (form.width() - 100) / 2);

    // Line breaks in the text count as well.
    TfmErrorMessage lines;
    lines.SetupMessageBox(QStringLiteral("a\nb\nc\nd\ne\nf"));
    EXPECT_GT(lines.height(), 90);
}

TEST(MessageBox, TextIsShownAsItIs)
{
    TfmErrorMessage form;
    const QString text = QStringLiteral("File <b>/tmp/a&b</b>.tdb opening error.");
    form.SetupMessageBox(text);
    form.show();
    EXPECT_EQ(form.lErrorMessage->text(), text);
    EXPECT_EQ(form.lErrorMessage->textFormat(), Qt::PlainText);
    EXPECT_GE(form.lErrorMessage->width(), form.lErrorMessage->fontMetrics().horizontalAdvance(text) - 1);
}

TEST(MessageBox, InfoBoxHasNoMinimumSize)
{
    TfmErrorMessage form;
    form.SetupInfoBox(QStringLiteral("Saved"));
    EXPECT_LT(form.width(), 200);
    EXPECT_TRUE(form.albnCancel->isHidden());
    EXPECT_EQ(form.albnOK->text(), QStringLiteral("CLOSE"));
}

TEST(MessageBox, QuestionAnswersOneForTheFirstButtonAndTwoForEsc)
{
    RealBoxes boxes;
    SeenBox seen;
    WhenModalShown([&](QWidget *m) {
        seen = LookAtBox(m);
        QTest::mouseClick(static_cast<TfmErrorMessage *>(m)->albnOK, Qt::LeftButton);
    });
    EXPECT_EQ(AskQuestion(QStringLiteral("Replace the file?")), 1);
    EXPECT_EQ(seen.Client, QSize(377, 111)); // no resizing
    EXPECT_EQ(seen.Ok.left(), 88);
    EXPECT_EQ(seen.Cancel.left(), 188);
    EXPECT_EQ(seen.OkText, QStringLiteral("YES"));
    EXPECT_EQ(seen.CancelText, QStringLiteral("NO"));
    EXPECT_EQ(seen.Label, QRect(64, 23, 305, 58));

    WhenModalShown([](QWidget *m) { QTest::keyClick(m, Qt::Key_Escape); });
    EXPECT_EQ(AskQuestion(QStringLiteral("Replace the file?")), 2);
    WhenModalShown([](QWidget *m) { QTest::mouseClick(static_cast<TfmErrorMessage *>(m)->albnCancel, Qt::LeftButton); });
    EXPECT_EQ(AskQuestion(QStringLiteral("Replace the file?")), 2);
}

// A question that comes up in the middle of a long work is answered with the arrow; the work's wait cursor
// comes back when it closes.
TEST(MessageBox, AQuestionDuringALongWorkShowsTheArrow)
{
    RealBoxes boxes;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    int during = -1;
    WhenModalShown([&](QWidget *m) {
        during = QApplication::overrideCursor() ? int(QApplication::overrideCursor()->shape()) : -1;
        QTest::mouseClick(static_cast<TfmErrorMessage *>(m)->albnOK, Qt::LeftButton);
    });
    EXPECT_EQ(AskQuestion(QStringLiteral("Replace the file?")), 1);
    EXPECT_EQ(during, int(Qt::ArrowCursor));
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QApplication::restoreOverrideCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A question longer than the designed label (several lines, a long path) is shown whole: the label grows
// to the wrapped text, wider only for a word that cannot wrap, and the buttons stay below it.
TEST(MessageBox, ALongQuestionGrowsTheBoxAndIsShownWhole)
{
    const QString deepPath = QStringLiteral("/media/stick/screening_clinic_north_december_2026_patients_archive/9013.crd");
    const struct {
        const char *what;
        QString text;
        bool wider;
    } cases[] = {
        {"own question with a path", FormatNumberedText(LoadText(30290), {QStringLiteral("/srv/base/9013.crd")}), false},
        {"a path that cannot wrap", FormatNumberedText(LoadText(30290), {deepPath}), true},
        {"many lines", QStringLiteral("a\nb\nc\nd\ne\nf?"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TfmErrorMessage form;
        form.SetupQuestion(c.text);
        const QRect label = form.lErrorMessage->geometry();
        const QRect needed = form.lErrorMessage->fontMetrics().boundingRect(
            QRect(0, 0, label.width(), 1 << 20), int(Qt::AlignCenter | Qt::TextWordWrap), c.text);
        EXPECT_LE(needed.height(), label.height());
        EXPECT_LE(needed.width(), label.width());
        EXPECT_GT(label.height(), 58);
        EXPECT_EQ(label.width() > 305, c.wider);
        EXPECT_EQ(label.topLeft(), QPoint(64, 23));
        EXPECT_EQ(form.width(), 64 + label.width() + 8);
        EXPECT_EQ(form.height(), 23 + label.height() + 30);
        for (const TALButton *b : {form.albnOK, form.albnCancel}) {
            EXPECT_GE(b->y(), label.bottom() + 1);
            EXPECT_EQ(b->y() + b->height(), form.height() - 2);
        }
        EXPECT_LE(std::abs(form.albnOK->x() + 200 + form.albnOK->x() - form.width()), 1) << "the two buttons are centred";
    }
    // The capture station's question grows the same way from its own designed box.
    TfmErrorMessage capture(nullptr, TfmErrorMessage::Layout::Capture);
    const QString text = FormatNumberedText(LoadText(30290), {deepPath});
    capture.SetupQuestion(text);
    const QRect label = capture.lErrorMessage->geometry();
    EXPECT_LE(capture.lErrorMessage->fontMetrics()
                  .boundingRect(QRect(0, 0, label.width(), 1 << 20), int(Qt::AlignCenter | Qt::TextWordWrap), text)
                  .height(),
              label.height());
    EXPECT_GE(capture.albnOK->y(), label.bottom() + 1);
    if (const char *dir = std::getenv("ZIRA_SHOTS")) {
        TfmErrorMessage shown;
        shown.SetupQuestion(text);
        shown.show();
        shown.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/question_long.png"));
    }
}

namespace {
// A path of the given length in characters, as a patients base gives them: folders, then a card's name.
QString PathOfLength(int length)
{
    const QString file = QStringLiteral("/9001.crd");
    QString folder;
    static const QString names[] = {QStringLiteral("srv"), QStringLiteral("zira"), QStringLiteral("base"),
                                    QStringLiteral("screening_north"), QStringLiteral("2026")};
    for (int i = 0; folder.size() < length - file.size(); ++i)
        folder += QLatin1Char('/') + names[i % 5];
    return (folder.left(std::max(length - int(file.size()), 0)) + file).right(length);
}

struct BoxLayout {
    const char *name;
    TfmErrorMessage::Layout layout;
    void (TfmErrorMessage::*setup)(const QString &);
};
const BoxLayout kBoxLayouts[] = {
    {"message", TfmErrorMessage::Layout::Workstation, &TfmErrorMessage::SetupMessageBox},
    {"information", TfmErrorMessage::Layout::Workstation, &TfmErrorMessage::SetupInfoBox},
    {"question", TfmErrorMessage::Layout::Workstation, &TfmErrorMessage::SetupQuestion},
    {"capture message", TfmErrorMessage::Layout::Capture, &TfmErrorMessage::SetupCaptureMessageBox},
    {"capture question", TfmErrorMessage::Layout::Capture, &TfmErrorMessage::SetupQuestion},
};

// What is wrong with a box's look of its text: empty when the label shows it whole (as high as the label
// lays the text out at its width, as wide as its widest line, inside the box and above its buttons, the box
// no wider than the screen, nor than 1024 pixels on a larger one).
std::string CutText(const TfmErrorMessage &f)
{
    const QLabel *l = f.lErrorMessage;
    const QRect label = l->geometry();
    const int needed = l->heightForWidth(label.width());
    std::string fault;
    if (needed > label.height())
        fault += " needs height " + std::to_string(needed) + " of " + std::to_string(label.height()) + ";";
    const QRect block = l->fontMetrics().boundingRect(QRect(0, 0, label.width(), 1 << 20),
                                                      int(Qt::AlignLeft | Qt::TextWordWrap), l->text());
    if (block.width() > label.width())
        fault += " a line of " + std::to_string(block.width()) + " in width " + std::to_string(label.width()) + ";";
    if (!f.rect().contains(label))
        fault += " the label leaves the box;";
    if (const QScreen *screen = f.screen(); screen && f.width() > screen->availableGeometry().width())
        fault += " the box is wider than the screen;";
    // On a larger screen too, no wider than the smallest screen the program runs on.
    if (f.width() > 1024)
        fault += " the box is " + std::to_string(f.width()) + " pixels wide;";
    for (const TALButton *b : {f.albnOK, f.albnCancel})
        if (!b->isHidden() && b->geometry().top() <= label.bottom())
            fault += " a button over the label;";
    return fault;
}
} // namespace

// Every layout of the box shows its whole text: the program's own texts, each %s a path of every length
// (the wrapping moves a pixel at a time), and long texts; a box that laid the label out to its widest
// wrapped line and then let the label wrap once more inside that width lost the last line.
TEST(MessageBox, EveryLayoutShowsTheWholeText)
{
    QStringList texts;
    for (int i = 0; i < EnglishTextCount; ++i) {
        const QString format = QString::fromUtf8(EnglishTexts[i].Text);
        if (!format.contains(QLatin1String("%s"))) {
            texts << FormatNumberedText(format, {12, 12, 12});
            continue;
        }
        for (int length = 1; length <= 90; length += length < 40 ? 2 : 5) {
            const QString path = PathOfLength(length);
            texts << FormatNumberedText(format, {path, path, path});
        }
    }
    QString words, lines;
    for (int i = 0; i < 60; ++i)
        words += QStringLiteral("word%1 ").arg(i);
    for (int i = 0; i < 12; ++i)
        lines += QStringLiteral("line %1\n").arg(i);
    // A path too long for one line of the screen wraps inside the box.
    // A file name of 255 bytes in Cyrillic letters (two bytes each), alone and in a folder.
    QString cyrillic;
    while (cyrillic.toUtf8().size() < 251)
        cyrillic += QChar(char16_t(0x0430 + cyrillic.size() % 32));
    cyrillic += QStringLiteral(".crd");
    texts << words << lines << lines + words + PathOfLength(90)
          << FormatNumberedText(LoadText(30292), {PathOfLength(400)})
          << FormatNumberedText(LoadText(30292), {cyrillic})
          << FormatNumberedText(LoadText(30292), {QStringLiteral("/srv/zira/base/") + cyrillic});
    ASSERT_GT(texts.size(), 3000);
    texts.removeDuplicates();
    for (const BoxLayout &layout : kBoxLayouts) {
        int cut = 0;
        for (const QString &text : texts) {
            TfmErrorMessage form(nullptr, layout.layout);
            (form.*layout.setup)(text);
            const std::string fault = CutText(form);
            if (!fault.empty() && ++cut <= 5)
                ADD_FAILURE() << layout.name << ": \"" << text.toStdString() << "\":" << fault;
        }
        EXPECT_EQ(cut, 0) << layout.name << " boxes of " << texts.size() << " texts cut their text";
        if (qEnvironmentVariableIsSet("ZIRA_SHOTS")) {
            // The box of a save another program holds up, shown with its first button under the mouse.
            TfmErrorMessage shown(nullptr, layout.layout);
            (shown.*layout.setup)(FormatNumberedText(LoadText(30292), {QStringLiteral("/b/9001.crd")}));
            shown.show();
            QEvent enter(QEvent::Enter);
            QApplication::sendEvent(shown.albnOK, &enter);
            const QString name = qEnvironmentVariable("ZIRA_SHOTS") + QStringLiteral("/box_") +
                                 QString::fromLatin1(layout.name).replace(QLatin1Char(' '), QLatin1Char('_'));
            shown.grab().save(name + QStringLiteral(".png"));
            TfmErrorMessage longPath(nullptr, layout.layout);
            (longPath.*layout.setup)(FormatNumberedText(LoadText(30292), {PathOfLength(400)}));
            longPath.show();
            longPath.grab().save(name + QStringLiteral("_long_path.png"));
        }
    }
}

// The one button of a message or information box, CLOSE, is also its cancel button: Esc answers the box as
// the button does; Enter too.
TEST(MessageBox, EscAndEnterAnswerTheOneButtonBox)
{
    RealBoxes boxes;
    const struct {
        const char *Name;
        int (*Show)(MessageKind, const QString &);
        MessageKind Kind;
        Qt::Key Key;
    } cases[] = {{"message box, Esc", ShowMessageForm, MessageKind::Message, Qt::Key_Escape},
                 {"information box, Esc", ShowMessageForm, MessageKind::Info, Qt::Key_Escape},
                 {"message box, Enter", ShowMessageForm, MessageKind::Message, Qt::Key_Return},
                 {"capture station's message box, Esc", ShowCaptureMessageForm, MessageKind::Message, Qt::Key_Escape},
                 {"capture station's message box, Enter", ShowCaptureMessageForm, MessageKind::Message, Qt::Key_Return}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        bool openAfterKey = false;
        WhenModalShown([&](QWidget *m) {
            QTest::keyClick(m, c.Key);
            openAfterKey = m->isVisible();
            if (openAfterKey) // the test goes on; the check below tells
                static_cast<TfmErrorMessage *>(m)->albnOK->click();
        });
        EXPECT_EQ(c.Show(c.Kind, QStringLiteral("Reading file x error.")), 1);
        EXPECT_FALSE(openAfterKey) << "the key left the box open";
    }
}

TEST(MessageBox, ThreadsDoNotWaitForTheUser)
{
    RealBoxes boxes;
    int answer = 0;
    std::thread t([&] { answer = ShowMessageForm(MessageKind::Question, QStringLiteral("?")); });
    t.join(); // would hang if the thread waited for the main thread
    EXPECT_EQ(answer, 2);
}

namespace {
// A stand-in for the main window and its panels while a prompt is up.
struct FakeMainWindow {
    bool Selecting = false;
    bool TimerRunning = false;
    std::vector<bool> Picked{true, false, true};
    QStringList Actions;
    FakeMainWindow()
    {
        TSelectPromptHooks &h = SelectPromptHooks();
        h.SetSelecting = [this](bool on) { Selecting = on; };
        h.HelpContext = [](SelectPromptKind k) { return 100 + int(k); };
        h.StartTimer = [this] { TimerRunning = true; };
        h.StopTimer = [this] { TimerRunning = false; };
        h.BeginPrintPicking = [this] { Actions << QStringLiteral("begin print"); };
        h.ClearPicks = [this] { std::fill(Picked.begin(), Picked.end(), false); };
        h.PrintPicked = [this] { Actions << QStringLiteral("print"); };
        h.ComparePickedWithNorm = [this] { Actions << QStringLiteral("norm"); };
        h.CompareTwoPicked = [this] { Actions << QStringLiteral("compare"); };
    }
    ~FakeMainWindow() { SelectPromptHooks() = {}; }
};

void Settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace

TEST(SelectPrompt, StartsWithOkDisabledAndCancelClearsEveryPick)
{
    FakeMainWindow main;
    for (int how = 0; how < 2; ++how) {
        main.Picked = {true, false, true};
        ShowSelectMeasurementPrompt(SelectPromptKind::Print);
        ASSERT_TRUE(fmErrorMessage);
        TfmErrorMessage *f = fmErrorMessage;
        EXPECT_TRUE(f->isVisible());
        EXPECT_FALSE(f->albnOK->isEnabled());
        EXPECT_EQ(f->albnOK->text(), QStringLiteral("OK"));
        EXPECT_EQ(f->albnCancel->text(), QStringLiteral("CANCEL"));
        EXPECT_EQ(f->lErrorMessage->text(), LoadText(162));
        EXPECT_EQ(f->size(), QSize(377, 111));
        EXPECT_EQ(f->HelpContext, 101);
        EXPECT_NEAR(f->windowOpacity(), 200 / 255.0, 0.01);
        EXPECT_TRUE(main.Selecting);
        EXPECT_TRUE(main.TimerRunning);
        EXPECT_EQ(main.Actions, QStringList{QStringLiteral("begin print")});

        if (how == 0)
            QTest::mouseClick(f->albnCancel, Qt::LeftButton);
        else
            QTest::keyClick(f, Qt::Key_Escape);
        Settle();
        EXPECT_FALSE(fmErrorMessage) << how;
        EXPECT_FALSE(main.Selecting);
        EXPECT_FALSE(main.TimerRunning);
        EXPECT_EQ(main.Picked, (std::vector<bool>{false, false, false}));
        main.Actions.clear();
    }
}

TEST(SelectPrompt, OkRunsTheActionOfTheStoredKind)
{
    FakeMainWindow main;
    const struct {
        SelectPromptKind Kind;
        const char *Action;
        int TextId;
    } kinds[] = {{SelectPromptKind::Print, "print", 162},
                 {SelectPromptKind::CompareNorma, "norm", 194},
                 {SelectPromptKind::Compare, "compare", 704}};
    for (const auto &k : kinds) {
        main.Actions.clear();
        ShowSelectMeasurementPrompt(k.Kind);
        ASSERT_TRUE(fmErrorMessage);
        EXPECT_EQ(fmErrorMessage->lErrorMessage->text(), LoadText(k.TextId));
        // A language module without the prompt texts must not change what OK does.
        fmErrorMessage->lErrorMessage->clear();
        fmErrorMessage->albnOK->setEnabled(true);
        QTest::mouseClick(fmErrorMessage->albnOK, Qt::LeftButton);
        Settle();
        EXPECT_TRUE(main.Actions.contains(QLatin1String(k.Action))) << k.Action;
        EXPECT_FALSE(fmErrorMessage);
        EXPECT_FALSE(main.Selecting);
        EXPECT_FALSE(main.TimerRunning);
    }
}

TEST(SelectPrompt, FailingActionIsShownAndTheSelectModeStillEnds)
{
    FakeMainWindow main;
    ScriptedMessages messages;
    SelectPromptHooks().PrintPicked = [] { RaiseOSErrorText(158, QStringLiteral("/tmp/x.tdb")); };
    ShowSelectMeasurementPrompt(SelectPromptKind::Print);
    fmErrorMessage->albnOK->setEnabled(true);
    QTest::mouseClick(fmErrorMessage->albnOK, Qt::LeftButton);
    Settle();
    EXPECT_EQ(messages.Texts(), QStringList{QStringLiteral("File /tmp/x.tdb opening error.")});
    EXPECT_FALSE(fmErrorMessage);
    EXPECT_FALSE(main.Selecting);
}

TEST(SelectPrompt, ANewPromptEndsTheOneStillUp)
{
    FakeMainWindow main;
    ShowSelectMeasurementPrompt(SelectPromptKind::Compare);
    QPointer<TfmErrorMessage> first = fmErrorMessage;
    ShowSelectMeasurementPrompt(SelectPromptKind::CompareNorma);
    Settle();
    EXPECT_FALSE(first);
    ASSERT_TRUE(fmErrorMessage);
    EXPECT_EQ(fmErrorMessage->PromptKind(), SelectPromptKind::CompareNorma);
    EXPECT_TRUE(main.Selecting);
    fmErrorMessage->close();
    Settle();
    EXPECT_FALSE(main.Selecting);
}

TEST(SelectPrompt, ModalBoxDuringSelectModeLeavesThePromptAlone)
{
    FakeMainWindow main;
    RealBoxes boxes;
    ShowSelectMeasurementPrompt(SelectPromptKind::Print);
    QPointer<TfmErrorMessage> prompt = fmErrorMessage;
    WhenModalShown([](QWidget *m) { QTest::keyClick(m, Qt::Key_Return); });
    ShowMessageBox(QStringLiteral("Error"));
    EXPECT_EQ(fmErrorMessage, prompt);
    EXPECT_TRUE(main.Selecting);
    fmErrorMessage->close();
    Settle();
}
