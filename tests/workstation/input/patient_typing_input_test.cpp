// The patient data dialog with real X keys: a key the record cannot hold is refused with the critical stop,
// and the cursor stays where it was typed, in the name field and in the comment memo.
#include "tests/common/typedtexts.h"
#include "tests/common/xinput.h"
#include "tests/workstation/patient_fixtures.h"

#include "measurement/patientslist.h"
#include "workstation/Ufmpatientdata.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// Waits until the field shows the text (the X server delivers the keys in its own time).
template <class Text> bool Shows(Text text, const QString &expected)
{
    return QTest::qWaitFor([&] { return text() == expected; }, 3000);
}
} // namespace

TEST(PatientTypingInput, ARefusedKeyLeavesTheCursorWhereItWasTyped)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    ASSERT_TRUE(XdotoolAvailable()) << "scripts/install-deps installs xdotool";
    auto record = TestRecord({"9", QStringLiteral("Old"), 3, 4, 1961, 2000, "note"});
    TPatientsList list;
    TfmPatientData f(&list);
    f.LoadFromRecord(record->Header);
    f.ShowForNewMeasurement(true);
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
        {"name", f.ntedFIO, [&] { return f.ntedFIO->text(); }, [&] { return f.ntedFIO->cursorPosition(); }},
        {"comment", f.ntmemComment, [&] { return f.ntmemComment->toPlainText(); },
         [&] { return f.ntmemComment->textCursor().position(); }},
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
