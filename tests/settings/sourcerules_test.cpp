// Rules the whole product's sources keep: nothing lets the event queue run (a click arrives only
// between commands), and the folders depend one way.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

namespace {
const QStringList ProductFolders{"platform", "settings", "measurement", "acquisition", "analysis", "reports",
                                 "export",   "workstation", "capture", "tools"};

// Every .cpp and .h of a product folder with its text.
QMap<QString, QString> Sources(const QString &folder)
{
    QMap<QString, QString> out;
    QDirIterator it(QStringLiteral(ZIRA_SOURCE_DIR "/") + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out.insert(path.mid(int(qstrlen(ZIRA_SOURCE_DIR)) + 1), QString::fromUtf8(f.readAll()));
    }
    return out;
}
} // namespace

TEST(SourceRules, NothingInTheProductLetsTheEventQueueRun)
{
    const QRegularExpression call(QStringLiteral(R"(\b(processEvents|sendPostedEvents)\s*\()"));
    QStringList found;
    int files = 0;
    for (const QString &folder : ProductFolders)
        for (const auto &[path, text] : Sources(folder).asKeyValueRange()) {
            ++files;
            if (call.match(text).hasMatch())
                found << path;
        }
    EXPECT_GT(files, 50);
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

TEST(SourceRules, FoldersDependOneWay)
{
    // What each folder may include besides itself.
    const QMap<QString, QStringList> allowed{
        {"platform", {}},
        {"settings", {"platform"}},
        {"measurement", {"platform", "settings"}},
        {"acquisition", {"platform", "settings", "measurement"}},
        {"analysis", {"platform", "settings", "measurement"}},
        {"reports", {"platform", "settings", "measurement"}},
        {"export", {"platform", "settings", "measurement"}},
        // The two stations share only what lies below them.
        {"workstation", {"platform", "settings", "measurement", "acquisition", "analysis", "reports", "export"}},
        {"capture", {"platform", "settings", "measurement", "acquisition", "analysis", "reports", "export"}},
    };
    const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*"([a-z]+)/)"),
                                     QRegularExpression::MultilineOption);
    QStringList wrong;
    for (const auto &[folder, may] : allowed.asKeyValueRange())
        for (const auto &[path, text] : Sources(folder).asKeyValueRange())
            for (auto m = include.globalMatch(text); m.hasNext();) {
                const QString target = m.next().captured(1);
                if (target != folder && ProductFolders.contains(target) && !may.contains(target))
                    wrong << path + QStringLiteral(" includes ") + target + QStringLiteral("/");
            }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
}
