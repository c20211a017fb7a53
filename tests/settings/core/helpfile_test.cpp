// The help file the build writes beside the programs: its context map names, for every help context of the
// program's table, a page inside the file, and that page has real text. The file is read from a copy in a
// folder of its own, so nothing of the build or source tree can stand in for a page.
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
        text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        EXPECT_GE(words.size(), 120) << page.toStdString() << " has real text";
    }
    // The code uses no number the table lacks: the numbers of the main window's commands and windows.
    for (int c : {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 2001, 2002, 2003, 2004, 2005, 3001, 3002,
                  3003, 3004, 4001, 4002, 4003, 4004, 4005, 4006, 4007, 4008, 5000, 5006, 6003, 9999})
        EXPECT_TRUE(FindHelpTopic(c)) << c;
}
