// The report categories' lists under many calls: patients and file keys written in other letter cases are
// the same patient and the same key wherever they sort, each list stays sorted with every patient and key
// once, and a patient stands in one list at most.
#include "reports/reportcategories.h"

#include <gtest/gtest.h>

#include <QSet>
#include <random>

namespace {

bool SortedOnceWithoutRegardToCase(const QStringList &texts)
{
    for (int i = 1; i < texts.size(); ++i) {
        if (QString::compare(texts[i - 1], texts[i], Qt::CaseInsensitive) >= 0)
            return false;
    }
    return true;
}

QString Mixed(const QString &text, std::mt19937 &rnd)
{
    QString s = text;
    for (QChar &c : s)
        if (rnd() % 2)
            c = c.isUpper() ? c.toLower() : c.toUpper();
    return s;
}

} // namespace

TEST(CategoryLists, PatientsAndKeysInOtherLettersStandOnce)
{
    const QString codes[] = {"ab", "AB.1", "b", "ba.2", "abc", "a", "zz", "Zy", "m.3"};
    const QString names[] = {"anna", "Bo", "bob", "Li", ""};
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 rnd(seed);
        auto pick = [&rnd](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rnd)); };
        TReportCategories cat;
        QSet<QString> patients, keys; // case folded
        for (int call = 0; call < 300; ++call) {
            const QString code = Mixed(codes[pick(int(std::size(codes)))], rnd);
            const QString name = Mixed(names[pick(int(std::size(names)))], rnd);
            const QString file = Mixed(QStringLiteral("f%1.tdb").arg(pick(40)), rnd);
            const TReportLine line{code + u' ' + name + QStringLiteral(" (") + file + u')', code, name, file};
            cat.AddToReportLists(line, call < 150 ? kCategoryNorm : pick(kReportCategoryCount));
            const QString text = CategoryLineOf(line).Text;
            patients.insert(text.toCaseFolded());
            keys.insert(file.toCaseFolded());
            const std::string at = "seed " + std::to_string(seed) + " call " + std::to_string(call);
            int holding = 0;
            for (int c = 0; c < kReportCategoryCount; ++c) {
                ASSERT_TRUE(SortedOnceWithoutRegardToCase(cat.LineTexts(c))) << at << " lines of " << c;
                ASSERT_TRUE(SortedOnceWithoutRegardToCase(cat.CategoryKeys(c))) << at << " keys of " << c;
                // The patient just sorted in is found in any letters.
                const bool held = cat.HoldsLine(c, text);
                EXPECT_EQ(cat.HoldsLine(c, text.toUpper()), held) << at;
                EXPECT_EQ(cat.HoldsLine(c, Mixed(text, rnd)), held) << at;
                holding += held;
            }
            // Every call leaves its patient in exactly one list.
            ASSERT_EQ(holding, 1) << at << " " << text.toStdString();
        }
        // No list holds a patient or a key that was never given.
        for (int c = 0; c < kReportCategoryCount; ++c) {
            for (const QString &t : cat.LineTexts(c))
                EXPECT_TRUE(patients.contains(t.toCaseFolded()));
            for (const QString &k : cat.CategoryKeys(c))
                EXPECT_TRUE(keys.contains(k.toCaseFolded()));
        }
    }
}
