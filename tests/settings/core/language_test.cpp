#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/peresource.h"
#include "settings/Ucommon.h"
#include "settings/texts_en.h"
#include "tests/settings/settingstest.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace {
const QString ProgramVersion = QStringLiteral("5.6.0.0");
const QString English2500 = QStringLiteral("Default program settings are used.");
const QString Chinese2500 = QStringLiteral("使用默认的程序设置。");
} // namespace

TEST(LanguageModule, NoModuleGivesEnglishTextsSilently)
{
    ProgramFolder folder;
    MessageRecorder messages;
    CProgramSettings s(folder.Program(), ProgramVersion);
    EXPECT_EQ(s.LanguageModule, nullptr);
    EXPECT_EQ(s.LoadText(2500), English2500);
    EXPECT_EQ(s.LoadText(99999), QString());
    EXPECT_TRUE(messages.Texts.isEmpty());
}

TEST(LanguageModule, AcceptanceByBaseAndVersion)
{
    struct Case {
        const char *Fixture;
        std::optional<QString> Program;
        bool Accepted;
        QString Message; // %1 = path of the module
    } cases[] = {
        // Only the build number differs.
        {"lang_ok", ProgramVersion, true, {}},
        // Version from the fixed file version, 32-bit module.
        {"lang_ok32", ProgramVersion, true, {}},
        {"lang_otherversion", ProgramVersion, false,
         QStringLiteral("Incorrect language library version\n%1\nNecessary version 5.6.0.0")},
        {"lang_otherversion", QStringLiteral("5.7.0.12"), true, {}},
        {"lang_nobase", ProgramVersion, false, QStringLiteral("Incorrect language library\n%1\nResource BASE not found")},
        // Without version information on either side there is nothing to compare.
        {"lang_noversion", ProgramVersion, true, {}},
        {"lang_otherversion", std::nullopt, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Fixture);
        ProgramFolder folder;
        ASSERT_TRUE(folder.AddModule(c.Fixture));
        MessageRecorder messages;
        CProgramSettings s(folder.Program(), c.Program);
        EXPECT_EQ(s.LanguageModule != nullptr, c.Accepted);
        EXPECT_EQ(s.LoadText(2500), c.Accepted ? Chinese2500 : English2500);
        if (c.Message.isEmpty()) {
            EXPECT_TRUE(messages.Texts.isEmpty()) << messages.Texts.join(u'|').toStdString();
        } else {
            EXPECT_EQ(messages.Texts, QStringList{c.Message.arg(folder.Module())});
        }
    }
}

TEST(LanguageModule, ModuleReplacesTheWholeTableAndTextsAreCutTo254Bytes)
{
    ProgramFolder folder;
    ASSERT_TRUE(folder.AddModule("lang_ok"));
    CProgramSettings s(folder.Program(), ProgramVersion);
    ASSERT_NE(s.LanguageModule, nullptr);
    // Only the program's own table has it: no fallback for single texts.
    EXPECT_EQ(s.LoadText(101), QString());
    // Numbers of our own, which no module can hold, come from the program's own table.
    ProgramFolder plainFolder;
    const CProgramSettings plain(plainFolder.Program(), ProgramVersion);
    ASSERT_EQ(plain.LanguageModule, nullptr);
    std::vector<int> owns;
    for (int i = 0; i < EnglishTextCount; ++i)
        if (EnglishTexts[i].Own)
            owns.push_back(EnglishTexts[i].Id);
    // Own texts inside the modules' blocks as well as from 30000 on.
    ASSERT_NE(std::find(owns.begin(), owns.end(), 2305), owns.end());
    ASSERT_GT(owns.size(), 3u);
    for (int own : owns) {
        EXPECT_FALSE(s.LanguageModule->LoadString(own).has_value()) << own;
        EXPECT_EQ(s.LoadText(own), plain.LoadText(own)) << own;
        EXPECT_FALSE(s.LoadText(own).isEmpty()) << own;
    }
    EXPECT_EQ(s.LoadText(3000), QString(254, u'a'));
    // 'x' and 126 Chinese characters are 253 bytes; the next one would not fit.
    const QString cut = s.LoadText(3001);
    EXPECT_EQ(cp936::FromUnicode(cut).size(), 253);
    EXPECT_EQ(cut, s.LanguageModule->LoadString(3001)->left(127));

    CProgramSettings::SetWholeTexts(true);
    EXPECT_EQ(s.LoadText(3000), QString(300, u'a'));
    CProgramSettings::SetWholeTexts(false);
}

// The 254-byte cut is the language module's texts' own limit. Every text of our own number that is longer
// (found in the table itself, so a text added later is covered) is loaded whole: with no module, with a
// module (which lacks it), and before any settings object exists.
TEST(LanguageModule, OwnTextsLongerThanTheCutAreLoadedWhole)
{
    std::vector<int> longOwn;
    for (int i = 0; i < EnglishTextCount; ++i)
        if (EnglishTexts[i].Own && cp936::FromUnicode(QString::fromUtf8(EnglishTexts[i].Text)).size() > 254)
            longOwn.push_back(EnglishTexts[i].Id);
    ASSERT_FALSE(longOwn.empty()) << "no own text is longer than the cut: the test shows nothing";
    ProgramFolder plainFolder, moduleFolder;
    ASSERT_TRUE(moduleFolder.AddModule("lang_ok"));
    const CProgramSettings plain(plainFolder.Program(), ProgramVersion);
    const CProgramSettings withModule(moduleFolder.Program(), ProgramVersion);
    ASSERT_EQ(plain.LanguageModule, nullptr);
    ASSERT_NE(withModule.LanguageModule, nullptr);
    CProgramSettings *const saved = ProgramSettings;
    ProgramSettings = nullptr;
    for (int id : longOwn) {
        const QString whole = QString::fromUtf8(FindTextEntry(id)->Text);
        EXPECT_EQ(plain.LoadText(id), whole) << id;
        EXPECT_EQ(withModule.LoadText(id), whole) << id;
        EXPECT_EQ(LoadText(id), whole) << id << " before the settings exist";
    }
    ProgramSettings = saved;
    // The module's own long texts keep their cut.
    EXPECT_EQ(withModule.LoadText(3000), QString(254, u'a'));
}

TEST(LanguageModule, UnreadableModuleIsIgnoredSilently)
{
    ProgramFolder folder;
    QFile f(folder.Module());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("MZ not really a module");
    f.close();
    MessageRecorder messages;
    CProgramSettings s(folder.Program(), ProgramVersion);
    EXPECT_EQ(s.LanguageModule, nullptr);
    EXPECT_EQ(s.LoadText(2500), English2500);
    EXPECT_TRUE(messages.Texts.isEmpty());
}

TEST(LanguageModule, LoadTextFromManyThreads)
{
    ProgramFolder folder;
    ASSERT_TRUE(folder.AddModule("lang_ok"));
    const CProgramSettings s(folder.Program(), ProgramVersion);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (s.LoadText(2500) != Chinese2500)
                    ++wrong;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}
