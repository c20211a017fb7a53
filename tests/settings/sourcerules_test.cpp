// Rules the whole product's sources keep: nothing lets the event queue run (a click arrives only
// between commands), the folders depend one way, and every temporary file beside a file is named by the
// one maker.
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

// A temporary file the program writes beside a file carries the program's mark, so that a later scan can
// tell it from a person's file: its name comes from SaveTempPattern and it is made by CreateLockedFile
// (platform/stalefiles.cpp), never by a maker that names it in its own way (Qt's save and temporary
// files, the C library's makers, libzip's own file output).
TEST(SourceRules, EveryTemporaryFileIsNamedByTheOneMaker)
{
    const QRegularExpression maker(
        QStringLiteral(R"(\bQ(SaveFile|TemporaryFile)\b|\b(mkstemps?|mkostemps?|tmpfile|tmpnam|tempnam|zip_open)\s*\()"));
    QStringList found;
    for (const QString &folder : ProductFolders) {
        if (folder == QLatin1String("tools"))
            continue; // helpers of the build and the tests, not the program
        for (const auto &[path, text] : Sources(folder).asKeyValueRange())
            if (path != QLatin1String("platform/stalefiles.cpp") && maker.match(text).hasMatch())
                found << path + QStringLiteral(": ") + maker.match(text).captured(0);
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

namespace {
// What each folder may include besides itself.
QMap<QString, QStringList> AllowedFolders()
{
    return {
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
}

const QRegularExpression &ProjectInclude()
{
    static const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s*"([a-z]+)/([^"]+)")re"),
                                            QRegularExpression::MultilineOption);
    return include;
}
} // namespace

TEST(SourceRules, FoldersDependOneWay)
{
    const QMap<QString, QStringList> allowed = AllowedFolders();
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

namespace {
// The folders' core libraries as the build made them: per line the target, its files and what it links
// ("|" between items), written by tests/settings/extra.cmake.
struct CoreLibrary {
    QString folder;
    QStringList files; // relative to the source tree
    QStringList links;
};
QList<CoreLibrary> CoreLibraries()
{
    QList<CoreLibrary> out;
    QFile f(QStringLiteral(ZIRA_CORE_LIBRARIES_FILE));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QString root = QStringLiteral(ZIRA_SOURCE_DIR "/");
    for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u'\t');
        if (parts.size() != 3)
            continue;
        CoreLibrary lib;
        lib.folder = parts[0].section(u'_', 1, -2); // zira_<folder>_core
        // The folder's own files (not what the build generates for it)
        for (const QString &file : parts[1].split(u'|', Qt::SkipEmptyParts))
            if (file.startsWith(root + lib.folder + u'/'))
                lib.files << file.mid(root.size());
        lib.links = parts[2].split(u'|', Qt::SkipEmptyParts);
        out << lib;
    }
    return out;
}
} // namespace

// A core library holds rules that need no window: its files include only core files of their own folder or
// of a folder below it, and Qt Core's headers of Qt; it links Qt Core, cores of its own or lower folders and
// libraries that are not Qt. (The compiler keeps Qt Gui and Widgets headers out of a core file where they are
// named bare, <QImage>; this also catches <QtGui/QImage> and a core that would link a widget library.)
TEST(SourceRules, CoreLibrariesDependOnlyOnLowerCores)
{
    const QMap<QString, QStringList> allowed = AllowedFolders();
    const QList<CoreLibrary> cores = CoreLibraries();
    ASSERT_GE(cores.size(), 4) << ZIRA_CORE_LIBRARIES_FILE;
    QMap<QString, QString> coreFolderOf; // core file -> its folder
    for (const CoreLibrary &lib : cores)
        for (const QString &file : lib.files)
            coreFolderOf.insert(file, lib.folder);
    const QRegularExpression qtInclude(QStringLiteral(R"(^\s*#\s*include\s*<(Q[A-Za-z0-9_]*)(/[^>]*)?>)"),
                                       QRegularExpression::MultilineOption);
    const QDir qtCore(QStringLiteral(ZIRA_QTCORE_INCLUDE_DIR));
    ASSERT_TRUE(qtCore.exists(QStringLiteral("QString"))) << ZIRA_QTCORE_INCLUDE_DIR;
    QStringList wrong;
    int files = 0;
    for (const CoreLibrary &lib : cores) {
        ASSERT_TRUE(allowed.contains(lib.folder)) << lib.folder.toStdString();
        const QStringList may = allowed.value(lib.folder) << lib.folder;
        for (const QString &path : lib.files) {
            QFile f(QStringLiteral(ZIRA_SOURCE_DIR "/") + path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            ++files;
            const QString text = QString::fromUtf8(f.readAll());
            for (auto m = ProjectInclude().globalMatch(text); m.hasNext();) {
                const auto match = m.next();
                const QString target = match.captured(1) + u'/' + match.captured(2);
                if (!ProductFolders.contains(match.captured(1)))
                    continue;
                // A folder's subfolder is a library of its own without Qt (platform/vexo/, the
                // reconstruction): only the direction counts.
                if (match.captured(2).contains(u'/')) {
                    if (!may.contains(match.captured(1)))
                        wrong << path + QStringLiteral(" includes ") + target + QStringLiteral(" of a higher folder");
                    continue;
                }
                if (!coreFolderOf.contains(target))
                    wrong << path + QStringLiteral(" includes ") + target + QStringLiteral(", which is no core file");
                else if (!may.contains(coreFolderOf.value(target)))
                    wrong << path + QStringLiteral(" includes ") + target + QStringLiteral(" of a higher folder");
            }
            for (auto m = qtInclude.globalMatch(text); m.hasNext();) {
                const auto match = m.next();
                const QString module = match.captured(2).isEmpty() ? QString() : match.captured(1);
                const bool core = module.isEmpty() ? qtCore.exists(match.captured(1)) : module == u"QtCore";
                if (!core)
                    wrong << path + QStringLiteral(" includes <") + match.captured(0).section(u'<', 1);
            }
        }
        for (const QString &link : lib.links) {
            if (link.startsWith(u"Qt"))
                if (link != u"Qt6::Core")
                    wrong << QStringLiteral("zira_%1_core links %2").arg(lib.folder, link);
            if (link.startsWith(u"zira_")) {
                const QString folder = link.section(u'_', 1, -2);
                if (!link.endsWith(u"_core") || !may.contains(folder))
                    wrong << QStringLiteral("zira_%1_core links %2").arg(lib.folder, link);
            }
        }
    }
    EXPECT_GT(files, 40);
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
}
