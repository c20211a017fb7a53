// The help file the build writes beside the programs: its context map names, for every help context of the
// program's table, a page inside the file, and that page has real text. The file is read from a copy in a
// folder of its own, so nothing of the build or source tree can stand in for a page.
#include "help/helppage.h"
#include "settings/helpcontexts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>

namespace {
QString RunTool(const QString &program, const QStringList &args, const QString &folder)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAll());
}
} // namespace

TEST(HelpFile, EveryContextOpensARealPageInsideTheFile)
{
    const QString built = QDir(qEnvironmentVariable("ZIRA_BUILD_DIR")).filePath(QStringLiteral("bin/ZIRA_ENG.chm"));
    const QString chmls = QStandardPaths::findExecutable(QStringLiteral("chmls"));
    if (chmls.isEmpty() || !QFile::exists(built))
        GTEST_SKIP() << "no chmcmd/chmls on this machine: the build has no help file";

    QTemporaryDir away;
    ASSERT_TRUE(away.isValid());
    const QString copy = away.filePath(QStringLiteral("help.chm"));
    ASSERT_TRUE(QFile::copy(built, copy));
    // chmls names what it writes after the help file: help.ali beside help.chm.
    RunTool(chmls, {QStringLiteral("extractalias"), copy}, away.path());
    QFile ali(away.filePath(QStringLiteral("help.ali")));
    ASSERT_TRUE(ali.open(QIODevice::ReadOnly)) << "the help file has a context map";
    std::map<int, QString> map;
    static const QRegularExpression line(QStringLiteral("^helpid(\\d+)=(.*)$"));
    for (const QByteArray &l : ali.readAll().split('\n'))
        if (const auto m = line.match(QString::fromUtf8(l).trimmed()); m.hasMatch())
            map[m.captured(1).toInt()] = m.captured(2);

    const QString listing = RunTool(chmls, {QStringLiteral("list"), QStringLiteral("-n"), copy}, away.path());
    ASSERT_GE(HelpTopicCount, 29u);
    for (std::size_t i = 0; i < HelpTopicCount; ++i) {
        const THelpTopic &t = HelpTopics[i];
        SCOPED_TRACE(t.Context);
        ASSERT_TRUE(map.count(t.Context)) << "the map has the context";
        const QString page = map[t.Context];
        // A page of the file's own: "/name.html", not a path of the machine that compiled it.
        EXPECT_EQ(page, QStringLiteral("/") + QLatin1String(t.Page));
        EXPECT_TRUE(listing.contains(QRegularExpression(QStringLiteral("(^|\\s)") +
                                                        QRegularExpression::escape(page) + QStringLiteral("\\s"))))
            << "the page lies inside the file";
        const QString out = away.filePath(QStringLiteral("page.html"));
        QFile::remove(out);
        RunTool(chmls, {QStringLiteral("extract"), copy, page, out}, away.path());
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << page.toStdString();
        QString text = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(text.contains(QStringLiteral("<title>") + QString::fromUtf8(t.Title).toHtmlEscaped(),
                                  Qt::CaseInsensitive));
        EXPECT_GE(HelpPageWords(text.toStdString()), HelpPageMinimumWords) << page.toStdString() << " has real text";
    }
    // The code uses no number the table lacks: the numbers of the main window's commands and windows.
    for (int c : {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 2001, 2002, 2003, 2004, 2005, 3001, 3002,
                  3003, 3004, 4001, 4002, 4003, 4004, 4005, 4006, 4007, 4008, 5000, 5006, 6003, 9999})
        EXPECT_TRUE(FindHelpTopic(c)) << c;
}

#ifdef ZIRA_HELPPROJECT
namespace {
std::string Words(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "word ";
    return s;
}

void WritePage(const QString &path, const std::string &title, const std::string &body)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("<html>\n<head>\n<title>" + title + "</title>\n</head>\n<body>\n" + body + "\n</body>\n</html>\n").c_str());
}
} // namespace

// The build's check of the pages: the project generator refuses a page whose body holds fewer words than a
// page must, names it and writes nothing; tags separate words, the head is no text of the page.
TEST(HelpFile, TheBuildRefusesAPageWithTooFewWords)
{
    ASSERT_EQ(HelpPageMinimumWords, 120u);
    const std::string manyTitleWords = Words(200);
    const struct {
        const char *what;
        std::string title, body;
        bool accepted;
    } cases[] = {
        {"119 words", "Page", "<p>" + Words(119) + "</p>", false},
        {"120 words", "Page", "<p>" + Words(120) + "</p>", true},
        {"119 words and two that only a tag separates", "Page", "<ul><li>" + Words(118) + "one</li><li>two</li></ul>",
         true},
        {"119 words under a long title", manyTitleWords, "<p>" + Words(119) + "</p>", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir pages, out;
        ASSERT_TRUE(pages.isValid() && out.isValid());
        for (std::size_t i = 0; i < HelpTopicCount; ++i)
            WritePage(pages.filePath(QLatin1String(HelpTopics[i].Page)), HelpTopics[i].Title, Words(120));
        WritePage(pages.filePath(QStringLiteral("contents.html")), "Contents", Words(120));
        const THelpTopic *general = FindHelpTopic(HelpContexts::Default);
        ASSERT_TRUE(general);
        WritePage(pages.filePath(QLatin1String(general->Page)), c.title, c.body);

        QProcess p;
        p.start(QStringLiteral(ZIRA_HELPPROJECT), {pages.path(), out.path()});
        ASSERT_TRUE(p.waitForFinished(30000));
        const QString errors = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode() == 0, c.accepted) << errors.toStdString();
        EXPECT_EQ(errors.contains(QLatin1String(general->Page)), !c.accepted) << errors.toStdString();
        EXPECT_EQ(QFile::exists(out.filePath(QStringLiteral("zira.hhp"))), c.accepted);
    }
}
#endif
