// Platform's files depend one way: a unit (x.h with its x.cpp) that includes another's header is above it,
// and no unit is above itself through any chain (each can be read, changed and tested with only those
// below it).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace {

// The platform headers each unit of the folder includes (its own excluded), by unit name.
QMap<QString, QSet<QString>> PlatformIncludes(const QString &folder)
{
    const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s*"platform/([A-Za-z0-9_]+)\.h")re"),
                                     QRegularExpression::MultilineOption);
    QMap<QString, QSet<QString>> out;
    for (const QFileInfo &file : QDir(folder).entryInfoList({QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files)) {
        QFile f(file.filePath());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString unit = file.completeBaseName();
        QSet<QString> &below = out[unit];
        for (auto m = include.globalMatch(QString::fromUtf8(f.readAll())); m.hasNext();) {
            const QString target = m.next().captured(1);
            if (target != unit)
                below.insert(target);
        }
    }
    return out;
}

// A chain of includes from unit back to itself ("a -> b -> a"), or empty.
QString CycleThrough(const QMap<QString, QSet<QString>> &includes, const QString &unit)
{
    QMap<QString, QString> cameFrom; // unit -> the unit that included it first on the search
    QStringList todo{unit};
    while (!todo.isEmpty()) {
        const QString at = todo.takeFirst();
        for (const QString &next : includes.value(at)) {
            if (next == unit) {
                QStringList chain{unit};
                for (QString u = at; u != unit; u = cameFrom.value(u))
                    chain.prepend(u);
                chain.prepend(unit);
                return chain.join(QStringLiteral(" -> "));
            }
            if (!cameFrom.contains(next)) {
                cameFrom.insert(next, at);
                todo << next;
            }
        }
    }
    return QString();
}

} // namespace

TEST(PlatformUnits, DependOneWay)
{
    const QMap<QString, QSet<QString>> includes = PlatformIncludes(QStringLiteral(ZIRA_SOURCE_DIR "/platform"));
    ASSERT_GT(includes.size(), 10);
    ASSERT_TRUE(includes.contains(QStringLiteral("regularfile")));
    QStringList cycles;
    for (const QString &unit : includes.keys()) {
        const QString cycle = CycleThrough(includes, unit);
        if (!cycle.isEmpty())
            cycles << cycle;
    }
    EXPECT_TRUE(cycles.isEmpty()) << cycles.join(u'\n').toStdString();
}

// The search itself: a cycle is found and shown whole.
TEST(PlatformUnits, ACycleIsShown)
{
    const QMap<QString, QSet<QString>> includes{
        {"regularfile", {"stalefiles", "filecalls"}}, {"stalefiles", {"filenames", "regularfile"}}, {"filenames", {}}};
    EXPECT_EQ(CycleThrough(includes, "regularfile").toStdString(), "regularfile -> stalefiles -> regularfile");
    EXPECT_EQ(CycleThrough(includes, "filenames").toStdString(), "");
}
