#include <gtest/gtest.h>

#include "platform/peresource.h"

#include <QFile>
#include <QRandomGenerator>

namespace {
QByteArray Fixture(const char *name)
{
    QFile f(QStringLiteral(ZIRA_FIXTURE_DIR "/") + QLatin1String(name) + QLatin1String(".dll"));
    if (!f.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name;
    return f.readAll();
}

quint32 Get32(const QByteArray &b, qsizetype at)
{
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
           quint32(quint8(b[at + 3])) << 24;
}

void Put32(QByteArray &b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}

// File offset of the resource root directory of a 64-bit fixture, found by hand.
qsizetype ResourceRoot(const QByteArray &b)
{
    const qsizetype pe = Get32(b, 0x3C);
    const int sections = quint8(b[pe + 6]) | quint8(b[pe + 7]) << 8;
    const int optSize = quint8(b[pe + 20]) | quint8(b[pe + 21]) << 8;
    const qsizetype opt = pe + 24;
    const quint32 rva = Get32(b, opt + 112 + 16);
    for (int i = 0; i < sections; ++i) {
        const qsizetype s = opt + optSize + 40 * i;
        const quint32 va = Get32(b, s + 12), raw = Get32(b, s + 16), off = Get32(b, s + 20);
        if (rva >= va && rva < va + raw)
            return off + (rva - va);
    }
    return -1;
}

// Everything a caller may ask of a module: it may refuse with EPEFormat, but nothing else.
void Exercise(const QByteArray &image)
{
    try {
        CPEResourceModule m(image);
        for (int id : {0, 700, 2500, 3000, 3001, 3015, 25049, 65535})
            m.LoadString(id);
        m.FindRCData(QStringLiteral("BASE"));
        m.FileVersion();
    } catch (const EPEFormat &) {
    }
}
} // namespace

TEST(PEResource, ReadsStringsRcDataAndVersionOf64BitModule)
{
    const CPEResourceModule m(Fixture("lang_ok"));
    EXPECT_EQ(m.LoadString(700), QStringLiteral("关闭"));
    EXPECT_EQ(m.LoadString(2500), QStringLiteral("使用默认的程序设置。"));
    EXPECT_EQ(m.LoadString(3000), QString(300, u'a'));
    EXPECT_EQ(m.LoadString(3015), QStringLiteral("最后一个")); // last string of its block
    EXPECT_EQ(m.LoadString(3002), std::nullopt);               // same block, no text
    EXPECT_EQ(m.LoadString(101), std::nullopt);                // no such block
    EXPECT_EQ(m.LoadString(-1), std::nullopt);
    EXPECT_EQ(m.LoadString(70000), std::nullopt);
    const auto base = m.FindRCData(QStringLiteral("base"));
    ASSERT_TRUE(base.has_value());
    EXPECT_TRUE(base->startsWith("BASE-TEMPLATE"));
    EXPECT_EQ(m.FindRCData(QStringLiteral("OTHER")), std::nullopt);
    EXPECT_EQ(m.FileVersion(), QStringLiteral("5.6.0.9"));
}

TEST(PEResource, ReadsA32BitModuleAndTheFixedVersion)
{
    const CPEResourceModule m(Fixture("lang_ok32"));
    EXPECT_EQ(m.LoadString(25049), QStringLiteral("筛查"));
    EXPECT_TRUE(m.FindRCData(QStringLiteral("BASE")).has_value());
    // No "FileVersion" string: the fixed file version.
    EXPECT_EQ(m.FileVersion(), QStringLiteral("5.6.0.3"));
}

TEST(PEResource, ModulesWithoutBaseOrVersion)
{
    EXPECT_EQ(CPEResourceModule(Fixture("lang_nobase")).FindRCData(QStringLiteral("BASE")), std::nullopt);
    EXPECT_EQ(CPEResourceModule(Fixture("lang_noversion")).FileVersion(), std::nullopt);
    EXPECT_EQ(CPEResourceModule(Fixture("lang_otherversion")).FileVersion(), QStringLiteral("5.7.0.0"));
}

TEST(PEResource, RefusesWhatIsNoModule)
{
    EXPECT_THROW(CPEResourceModule{QByteArray()}, EPEFormat);
    EXPECT_THROW(CPEResourceModule{QByteArray(4096, 'M')}, EPEFormat);
    QByteArray image = Fixture("lang_ok");
    Put32(image, 0x3C, 0x7FFFFFF0); // PE header far outside the file
    EXPECT_THROW(CPEResourceModule{image}, EPEFormat);
    QString error;
    EXPECT_EQ(CPEResourceModule::Open(QStringLiteral("/nonexistent/Language.CHN"), &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
}

TEST(PEResource, RefusesLoopsAndOutOfRangeOffsetsInTheDirectory)
{
    const QByteArray good = Fixture("lang_ok");
    const qsizetype root = ResourceRoot(good);
    ASSERT_GT(root, 0);
    // The first type entry points back to the root directory.
    QByteArray loop = good;
    Put32(loop, root + 16 + 4, 0x80000000u);
    EXPECT_THROW(CPEResourceModule{loop}, EPEFormat);
    // The first type entry points far outside the file.
    QByteArray far = good;
    Put32(far, root + 16 + 4, 0x80000000u | 0x7FFFFF00u);
    EXPECT_THROW(CPEResourceModule{far}, EPEFormat);
    // A directory claiming 65535 + 65535 entries.
    QByteArray huge = good;
    Put32(huge, root + 12, 0xFFFFFFFFu);
    EXPECT_THROW(CPEResourceModule{huge}, EPEFormat);
}

TEST(PEResource, TruncatedAndMutatedFilesNeverReadOutOfBounds)
{
    for (const char *name : {"lang_ok", "lang_ok32"}) {
        const QByteArray good = Fixture(name);
        for (qsizetype n = 0; n < good.size(); n += 7)
            Exercise(good.left(n));
        QRandomGenerator rng(1234);
        for (int round = 0; round < 3000; ++round) {
            QByteArray bad = good;
            const int flips = 1 + int(rng.bounded(4));
            for (int i = 0; i < flips; ++i)
                bad[rng.bounded(int(bad.size()))] = char(rng.bounded(256));
            Exercise(bad);
        }
    }
}

namespace {
void Put16(QByteArray &b, qsizetype at, quint16 v)
{
    b[at] = char(v);
    b[at + 1] = char(v >> 8);
}

// The fixture with its RCDATA name directory replaced by one of `count` names at the end of the file:
// every name but the last is `longName` characters long (all the entries share that one string), the
// last is `lastName`; every entry leads to the fixture's "BASE" data.
QByteArray ManyNamesModule(int count, int longName, const QByteArray &lastName)
{
    QByteArray b = Fixture("lang_ok");
    const qsizetype root = ResourceRoot(b);
    const int rootNamed = quint8(b[root + 12]) | quint8(b[root + 13]) << 8;
    const int rootIds = quint8(b[root + 14]) | quint8(b[root + 15]) << 8;
    qsizetype typeEntry = -1;
    for (int i = rootNamed; i < rootNamed + rootIds; ++i)
        if (Get32(b, root + 16 + 8 * i) == 10)
            typeEntry = root + 16 + 8 * i;
    if (typeEntry < 0)
        return {};
    const qsizetype nameDir = root + (Get32(b, typeEntry + 4) & 0x7FFFFFFFu);
    const quint32 language = Get32(b, nameDir + 16 + 4); // the "BASE" entry's language directory
    while (b.size() % 4)
        b.append('\0');
    const qsizetype dir = b.size();
    b.append(QByteArray(16 + 8 * qsizetype(count), '\0'));
    Put16(b, dir + 12, quint16(count));
    const qsizetype longAt = b.size();
    b.append(QByteArray(2 + 2 * qsizetype(longName), 'X'));
    Put16(b, longAt, quint16(longName));
    const qsizetype lastAt = b.size();
    b.append(QByteArray(2, '\0'));
    Put16(b, lastAt, quint16(lastName.size()));
    for (char c : lastName)
        b.append(c).append('\0');
    for (int i = 0; i < count; ++i) {
        const qsizetype e = dir + 16 + 8 * qsizetype(i);
        Put32(b, e, 0x80000000u | quint32((i + 1 < count ? longAt : lastAt) - root));
        Put32(b, e + 4, language);
    }
    Put32(b, typeEntry + 4, 0x80000000u | quint32(dir - root));
    return b;
}
} // namespace

TEST(PEResource, ManyLongResourceNamesAreSkippedByTheirLength)
{
    // 65,535 names of 65,535 characters: only names of the sought length are decoded at all.
    const QByteArray found = ManyNamesModule(65535, 65535, "BASE");
    ASSERT_FALSE(found.isEmpty());
    const CPEResourceModule m(found);
    const auto base = m.FindRCData(QStringLiteral("Base"));
    ASSERT_TRUE(base.has_value());
    EXPECT_TRUE(base->startsWith("BASE-TEMPLATE"));
    EXPECT_EQ(m.FindRCData(QStringLiteral("OTHER")), std::nullopt);
    // Names of the sought length are decoded, within a bound on the characters of one lookup.
    const CPEResourceModule same(ManyNamesModule(65535, 4, "BASE"));
    EXPECT_TRUE(same.FindRCData(QStringLiteral("BASE")).has_value());
    const CPEResourceModule longSought(ManyNamesModule(65535, 300, "BASE"));
    EXPECT_THROW(longSought.FindRCData(QString(300, u'x')), EPEFormat);
}
