// The capture station's patient data dialog with real X keys: a key the record cannot hold is refused with
// the critical stop, and the cursor stays where it was typed, in the name field and in the comment memo.
#include "tests/common/typedtexts.h"
#include "tests/common/xinput.h"

#include "capture/Ufmpatientdata.h"
#include "measurement/izmerdata.h"
#include "measurement/patientslist.h"
#include "settings/ALControls.h"

#include <QGuiApplication>
#include <QTest>

#include <cstring>

#include <gtest/gtest.h>

using namespace capture;

namespace {
// Waits until the field shows the text (the X server delivers the keys in its own time).
template <class Text> bool Shows(Text text, const QString &expected)
{
    return QTest::qWaitFor([&] { return text() == expected; }, 3000);
}
} // namespace

TEST(CapturePatientTypingInput, ARefusedKeyLeavesTheCursorWhereItWasTyped)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    ASSERT_TRUE(XdotoolAvailable()) << "scripts/install-deps installs xdotool";
    TfmPatientData f(static_cast<const TPatientsList *>(nullptr));
    IZMER_DATA d;
    d.Clear();
    std::strcpy(d.Header.PatientCode, "A17");
    std::strcpy(d.Header.PatientName, "Old");
    std::strcpy(d.Header.Comment, "left, lying");
    f.LoadFromRecord(d.Header);
    f.ShowComment();
    f.show();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    CountedBeeps beeps;
    const QString hangul = QString::fromUtf8("\uD55C"); // outside code page 936

    struct Case {
        const char *What;
        QWidget *Field;
        std::function<QString()> Text;
        std::function<int()> Cursor;
    } const cases[] = {
        {"name", f.rzedFIO, [&] { return f.rzedFIO->text(); }, [&] { return f.rzedFIO->cursorPosition(); }},
        {"comment", f.rzmemComment, [&] { return f.rzmemComment->toPlainText(); },
         [&] { return f.rzmemComment->textCursor().position(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        c.Field->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.Field->hasFocus(); }, 3000));
        ASSERT_TRUE(XKeys({QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")}));
        ASSERT_TRUE(Shows(c.Text, QString()));
        ASSERT_TRUE(XTypeText(QStringLiteral("Anna")));
        ASSERT_TRUE(Shows(c.Text, QStringLiteral("Anna")));
        ASSERT_TRUE(XKeys({QStringLiteral("Left"), QStringLiteral("Left")}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.Cursor() == 2; }, 3000));
        beeps.Count = 0;
        ASSERT_TRUE(XTypeText(hangul));
        ASSERT_TRUE(QTest::qWaitFor([&] { return beeps.Count == 1; }, 3000)) << "the key was refused";
        EXPECT_EQ(c.Text(), QStringLiteral("Anna"));
        EXPECT_EQ(c.Cursor(), 2);
        ASSERT_TRUE(XTypeText(QStringLiteral("Z")));
        EXPECT_TRUE(Shows(c.Text, QStringLiteral("AnZna"))) << c.Text().toStdString();
        EXPECT_EQ(c.Cursor(), 3);
    }
}
