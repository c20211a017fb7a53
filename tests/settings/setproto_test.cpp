// The two-way choice dialog in its own and in the copy layout.
#include <gtest/gtest.h>

#include "settings/ALControls.h"
#include "settings/Ufmsetproto.h"
#include "tests/common/scriptedmessages.h"

#include <QTest>

TEST(SetProto, StartsAutomaticWithBothAnalysesTicked)
{
    TfmSetProto f;
    // The full layout is 117 pixels high. The copy layout tested below keeps the width of 242 and
    // drops only the height, to 86.
    EXPECT_EQ(f.size(), QSize(242, 117));
    EXPECT_EQ(f.HelpContext, 4001);
    EXPECT_TRUE(f.alrbnAuto->isChecked());
    EXPECT_FALSE(f.alrbnManual->isChecked());
    EXPECT_TRUE(f.alchbxIzobrazhenie->isChecked());
    EXPECT_TRUE(f.alchbxIzmerenie->isChecked());
    EXPECT_EQ(f.alrbnAuto->text(), QStringLiteral("Automatic mode"));
    EXPECT_EQ(f.alrbnManual->text(), QStringLiteral("Manual mode"));
    EXPECT_EQ(f.alchbxIzobrazhenie->text(), QStringLiteral("Image analysis"));
    EXPECT_EQ(f.alchbxIzmerenie->text(), QStringLiteral("Measurement analysis"));
    EXPECT_EQ(f.albnOk->text(), QStringLiteral("OK"));
    EXPECT_EQ(f.albnCancel->text(), QStringLiteral("CANCEL"));
    EXPECT_EQ(f.alrbnAuto->font().family(), QStringLiteral("SimHei"));
}

TEST(SetProto, ManualDisablesBothOptionsAndKeepsTheirTicks)
{
    TfmSetProto f;
    f.show();
    // One box is unticked first so the two differ. A switch to manual and back that reset both
    // ticks, or cleared both, would then fail the last two checks.
    QTest::mouseClick(f.alchbxIzmerenie, Qt::LeftButton); // untick one
    EXPECT_FALSE(f.alchbxIzmerenie->isChecked());
    QTest::mouseClick(f.alrbnManual, Qt::LeftButton);
    EXPECT_TRUE(f.alrbnManual->isChecked());
    EXPECT_FALSE(f.alrbnAuto->isChecked());
    EXPECT_FALSE(f.alchbxIzobrazhenie->isEnabled());
    EXPECT_FALSE(f.alchbxIzmerenie->isEnabled());
    QTest::mouseClick(f.alrbnAuto, Qt::LeftButton);
    EXPECT_TRUE(f.alchbxIzobrazhenie->isEnabled());
    EXPECT_TRUE(f.alchbxIzmerenie->isEnabled());
    EXPECT_TRUE(f.alchbxIzobrazhenie->isChecked());
    EXPECT_FALSE(f.alchbxIzmerenie->isChecked());
}

TEST(SetProto, CopyLayout)
{
    TfmSetProto f;
    // The argument becomes the help context. 7001 differs from the 4001 a new form starts with, so
    // a call that ignored it would show.
    f.UseCopyLayout(7001);
    EXPECT_EQ(f.height(), 86);
    EXPECT_EQ(f.width(), 242);
    // isHidden() is used because this form is never shown: isVisible() would be false for every
    // child, hidden on purpose or not.
    EXPECT_TRUE(f.shAutoMode->isHidden());
    EXPECT_TRUE(f.alchbxIzobrazhenie->isHidden());
    EXPECT_TRUE(f.alchbxIzmerenie->isHidden());
    EXPECT_EQ(f.alrbnManual->y(), 30);
    EXPECT_EQ(f.alrbnAuto->text(), QStringLiteral("Image copying"));
    EXPECT_EQ(f.alrbnManual->text(), QStringLiteral("Measurement copying"));
    EXPECT_EQ(f.HelpContext, 7001);
    // The buttons follow the bottom edge.
    EXPECT_EQ(f.albnOk->geometry().bottom() + 1, 86 - 2);
    // QRect::bottom() is y + height - 1, hence the + 1. Both buttons must end at 84, two pixels
    // above the form's lower edge at 86.
    EXPECT_EQ(f.albnCancel->geometry().bottom() + 1, 86 - 2);
    EXPECT_GT(f.albnOk->y(), f.alrbnManual->geometry().bottom());
}

TEST(SetProto, OkAnswersImageCopyingAndEscCancelsInBothLayouts)
{
    TfmSetProto *instance = nullptr;
    bool autoSelected = false;
    // The click has to be arranged before RunModalForm, which returns only once the dialog has
    // been answered.
    WhenModalShown([](QWidget *m) { QTest::mouseClick(static_cast<TfmSetProto *>(m)->albnOk, Qt::LeftButton); });
    // The radio button is read inside the second callback, while the form is still there. After
    // the call the instance pointer must be null again, which also lets the loop below reuse it.
    const int ok = RunModalForm(
        instance, [](TfmSetProto &f) { f.UseCopyLayout(0); },
        [&](TfmSetProto &f, int) { autoSelected = f.alrbnAuto->isChecked(); });
    EXPECT_EQ(ok, mrOk);
    EXPECT_TRUE(autoSelected);
    EXPECT_EQ(instance, nullptr);

    for (bool copyLayout : {false, true}) {
        WhenModalShown([](QWidget *m) { QTest::keyClick(m, Qt::Key_Escape); });
        const int r = RunModalForm(instance, [&](TfmSetProto &f) {
            if (copyLayout)
                f.UseCopyLayout(0);
        });
        EXPECT_EQ(r, mrCancel) << copyLayout;
    }
}

TEST(SetProto, EnterIsOkAndEscIsCancel)
{
    for (const auto &[key, result] : {std::pair{Qt::Key_Return, mrOk}, std::pair{Qt::Key_Enter, mrOk},
                                      std::pair{Qt::Key_Escape, mrCancel}}) {
        TfmSetProto f;
        // The key goes to a radio button, not to the form, so it must still reach the dialog when
        // a child control receives it. Key_Return is the main key and Key_Enter the one on the
        // keypad.
        WhenModalShown([&](QWidget *) { QTest::keyClick(f.alrbnManual, key); });
        EXPECT_EQ(f.ShowModal(), result) << key;
    }
}
