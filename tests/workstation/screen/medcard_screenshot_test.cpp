// The medical card window on a real X screen: pictures of a new card, of the biopsy page with dysplasia
// and of the somatic page with YES lit go into the build folder for a person to look at.
#include "settings/Ucommon.h"
#include "tests/common/scriptedmessages.h"
#include "workstation/Ufmmedcard.h"

#include <QDir>
#include <QGuiApplication>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

TEST(MedCardScreen, NewCardBiopsyAndSomaticPictures)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    const QString buildDir = qEnvironmentVariable("ZIRA_BUILD_DIR", QStringLiteral(ZIRA_BUILD_DIR_DEFAULT));
    ScriptedMessages boxes;
    QTemporaryDir base;
    TfmMedCard card({QString::fromUtf8("张三"), QStringLiteral("12"), 7, 9, 1980}, base.path(), QDate(2024, 3, 5));
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    // Centred on the screen, 557 x 443.
    EXPECT_EQ(card.size(), QSize(557, 443));
    auto shot = [&](const char *name) {
        QTest::qWait(50);
        const QString png = QDir(buildDir).filePath(QLatin1String(name));
        EXPECT_TRUE(card.grab().save(png));
        std::printf("screenshot: %s\n", png.toLocal8Bit().constData());
    };
    card.ntedName->setFocus();
    shot("medcard_new.png");

    card.RzPageControl1->setCurrentWidget(card.rztshIssledovaniya);
    card.RzPageControl2->setCurrentWidget(card.rztshBiopsiya);
    card.CheckBox("alchbxBiopsiyaDiagnozDisplaziya")->click();
    card.alrbnBiopsiyaDiagnozDisplaziya2->click();
    card.CheckBox("alchbxBiopsiyaDiagnozOther")->click();
    card.Memo("ntmemBiopsiyaDiagnozOther")->setPlainText(QString::fromUtf8("细针穿刺\nsecond line"));
    EXPECT_TRUE(card.IndicatorLit("aledIssledovBiopsiyaIzmenDa"));
    shot("medcard_biopsy_dysplasia.png");

    card.RzPageControl1->setCurrentWidget(card.rztshAnamnez);
    card.RzPageControl3->setCurrentWidget(card.rztshSomatich);
    card.CheckBox("alchbxAnamnezSomatichOzhiren")->click();
    card.CheckBox("alchbxAnamnezSomatichGiperton")->click();
    card.Memo("ntmemAnamnezSomatichGiperton")->setPlainText(QStringLiteral("since 2019"));
    EXPECT_TRUE(card.IndicatorLit("aledAnamnezSomatichDa"));
    shot("medcard_somatic_yes.png");
    card.hide();
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
}
