/*
 * Writes compound files with CCompoundFile, reads them back and compares names, class ids and
 * contents. A second test builds a version 4 container with libgsf, so reading is also checked
 * against a foreign writer. The last test damages a good file at chosen offsets and expects
 * ECompoundFile each time. Pattern supplies repeatable contents, while V3 finds the places to
 * damage from the file's own header.
 */
#include <gtest/gtest.h>

#include "platform/cfb.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>

#include <QtEndian>

namespace {

// The same size and seed give the same bytes, so expected data can be made again instead of being
// kept. Unsigned arithmetic wraps by definition. Bits 16 to 23 are used because the low bits of
// such a generator repeat after a few steps.
QByteArray Pattern(qsizetype size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = char(x >> 16);
    }
    return b;
}

quint32 U32(const QByteArray &b, qsizetype at) { return qFromLittleEndian<quint32>(b.constData() + at); }
// b.data() detaches shared data first, so writing to a copy leaves the original bytes alone.
void PutU32(QByteArray &b, qsizetype at, quint32 v) { qToLittleEndian<quint32>(v, b.data() + at); }

// Sector geometry of a version 3 file: sector s starts at 512 * (s + 1).
struct V3 {
    // A reference, not a copy: the buffer must outlive this object, and changes made to it are
    // seen at once.
    const QByteArray &B;
    // The header fills the first 512 bytes, so sector 0 starts at 512 and sector 3 at 2048.
    qsizetype Sector(quint32 s) const { return 512 * (qsizetype(s) + 1); }
    quint32 FirstFatSector() const { return U32(B, 0x4C); }
    // Looks only in the first FAT sector, so s must be below 512 / 4 = 128. That is enough for the
    // small file damaged below.
    qsizetype FatEntry(quint32 s) const { return Sector(FirstFatSector()) + 4 * qsizetype(s); }
    // Holds for i from 0 to 3, because one 512-byte directory sector has room for four entries of
    // 128 bytes.
    qsizetype DirEntry(int i) const { return Sector(U32(B, 0x30)) + 128 * i; }
    // Index of the directory entry named name (UTF-16 in the first 64 bytes), -1 when none.
    int FindDir(const QString &name) const
    {
        for (int i = 0; i < 4; ++i) {
            const qsizetype at = DirEntry(i);
            // The stored length is in bytes and includes the closing zero: "Workbook" has 18, and
            // 18 / 2 - 1 = 8 characters. An unused entry with length 0 gives -1 and is passed
            // over.
            const int len = qFromLittleEndian<quint16>(B.constData() + at + 64) / 2 - 1;
            if (len > 0 && QString::fromUtf16(reinterpret_cast<const char16_t *>(B.constData() + at), len) == name)
                return i;
        }
        return -1;
    }
};

CCompoundFile OneStream(const QString &name, const QByteArray &data)
{
    CCompoundFile f;
    f.SetStream(name, data);
    return f;
}

} // namespace

TEST(CompoundFileTest, StreamsOfEverySizeRoundTripAsVersion3)
{
    // Below, at and above the mini-stream cut-off, and past the 109 FAT sectors the header lists itself.
    const qsizetype sizes[] = {0, 100, 4095, 4096, 4097, 8 * 1024 * 1024};
    CCompoundFile f;
    f.Root.ClassId = QByteArray::fromHex("2008020000000000c000000000000046");
    // Each stream gets its own seed in order of size, so swapped contents would be noticed. The
    // count starts again at 0 for the comparison below.
    int seed = 0;
    for (qsizetype size : sizes)
        f.SetStream(QStringLiteral("S%1").arg(size), Pattern(size, ++seed));
    CCompoundFile::Entry storage{QStringLiteral("Objects"), true, {}, QByteArray(16, '\x07'), {}};
    storage.Children.push_back({QStringLiteral("Inner"), false, Pattern(5000, 99), {}, {}});
    // push_back stores a copy, so the inner stream has to be in place before this line.
    f.Root.Children.push_back(storage);

    const QByteArray bytes = f.ToBytes();
    ASSERT_GT(bytes.size(), 8 * 1024 * 1024);
    EXPECT_EQ(bytes.left(8), QByteArray::fromHex("d0cf11e0a1b11ae1"));
    EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 0x1A), 3); // major version
    EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 0x1E), 9); // 512-byte sectors
    // 8 MiB fills 16384 sectors, and with 128 entries to a FAT sector that alone needs 128 of
    // them.
    EXPECT_GT(U32(bytes, 0x2C), 109u);                                  // FAT sectors: the DIFAT is used

    const CCompoundFile back = CCompoundFile::FromBytes(bytes);
    seed = 0;
    for (qsizetype size : sizes) {
        const QString name = QStringLiteral("S%1").arg(size);
        ASSERT_TRUE(back.HasStream(name)) << size;
        EXPECT_EQ(back.Stream(name), Pattern(size, ++seed)) << size;
    }
    EXPECT_EQ(back.Root.ClassId, f.Root.ClassId);
    const auto it = std::find_if(back.Root.Children.begin(), back.Root.Children.end(),
                                 [](const auto &e) { return e.Name == QStringLiteral("Objects"); });
    ASSERT_NE(it, back.Root.Children.end());
    ASSERT_TRUE(it->Storage);
    EXPECT_EQ(it->ClassId, QByteArray(16, '\x07'));
    ASSERT_EQ(it->Children.size(), 1u);
    EXPECT_EQ(it->Children[0].Data, Pattern(5000, 99));
    EXPECT_TRUE(back.HasStream(QStringLiteral("s100"))); // names compare without regard to case
}

TEST(CompoundFileTest, ReadsVersion4Files)
{
    GsfOutput *sink = gsf_output_memory_new();
    // Sectors of 4096 bytes make libgsf write version 4, which the test asserts before it relies
    // on it.
    GsfOutfile *ole = gsf_outfile_msole_new_full(sink, 4096, 64);
    GsfOutput *child = gsf_outfile_new_child(ole, "Workbook", FALSE);
    const QByteArray data = Pattern(10000, 4);
    gsf_output_write(child, size_t(data.size()), reinterpret_cast<const guint8 *>(data.constData()));
    // The stream is closed before its container, and the container before the bytes are fetched,
    // so that everything has reached the memory output.
    gsf_output_close(child);
    g_object_unref(child);
    gsf_output_close(GSF_OUTPUT(ole));
    g_object_unref(ole);
    // The byte array takes its own copy, so it stays valid after the memory output is released.
    const QByteArray bytes(reinterpret_cast<const char *>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink))),
                           qsizetype(gsf_output_size(sink)));
    g_object_unref(sink);
    ASSERT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 0x1A), 4);
    EXPECT_EQ(CCompoundFile::FromBytes(bytes).Stream(QStringLiteral("Workbook")), data);
    // Written again as version 3.
    const QByteArray v3 = CCompoundFile::FromBytes(bytes).ToBytes();
    EXPECT_EQ(qFromLittleEndian<quint16>(v3.constData() + 0x1A), 3);
    EXPECT_EQ(CCompoundFile::FromBytes(v3).Stream(QStringLiteral("Workbook")), data);
}

TEST(CompoundFileTest, MalformedContainersAreRefused)
{
    // One stream of 8 regular sectors (above the mini-stream cut-off).
    const QByteArray good = OneStream(QStringLiteral("Workbook"), Pattern(4096, 1)).ToBytes();
    ASSERT_NO_THROW(CCompoundFile::FromBytes(good));
    const V3 g{good};
    const int entry = g.FindDir(QStringLiteral("Workbook"));
    ASSERT_GE(entry, 0);
    // The first sector of the stream, from its directory entry. The cases below damage the chain
    // from here on, taking its sectors to be consecutive.
    const quint32 start = U32(good, g.DirEntry(entry) + 0x74);

    struct Case {
        const char *What;
        std::function<void(QByteArray &)> Break;
    } cases[] = {
        {"truncated header", [](QByteArray &b) { b.truncate(300); }},
        {"empty file", [](QByteArray &b) { b.clear(); }},
        {"no signature", [](QByteArray &b) { b[0] = 'X'; }},
        {"file cut after the header", [](QByteArray &b) { b.truncate(512 + 100); }},
        {"file cut inside the root entry",
         [](QByteArray &b) {
             const V3 v{b};
             // Leaves 48 of the root entry's 128 bytes.
             b = b.left(v.DirEntry(0) + 0x30); // a fresh buffer: reading past it is caught
         }},
        {"FAT cycle in the stream's chain",
         [&](QByteArray &b) {
             const V3 v{b};
             // The chain runs start, start + 1, start + 2, start + 3 and then back to start + 1,
             // so following it without a limit would never end.
             PutU32(b, v.FatEntry(start + 3), start + 1);
         }},
        {"FAT entry pointing to itself",
         [&](QByteArray &b) {
             const V3 v{b};
             PutU32(b, v.FatEntry(start), start);
         }},
        {"sector past the end",
         [&](QByteArray &b) {
             const V3 v{b};
             // The value is below the range of special FAT marks, so it counts as an ordinary
             // sector number, far beyond a file of a few kilobytes.
             PutU32(b, v.FatEntry(start + 2), 0x00FFFFF0u);
         }},
        {"stream start past the end",
         [&](QByteArray &b) {
             const V3 v{b};
             PutU32(b, v.DirEntry(entry) + 0x74, 0x00FFFFF0u);
         }},
        {"directory sibling loop",
         [&](QByteArray &b) {
             const V3 v{b};
             // Both sibling links lead back to the entry itself, so a walk through the tree would
             // never finish.
             PutU32(b, v.DirEntry(entry) + 0x44, quint32(entry));
             PutU32(b, v.DirEntry(entry) + 0x48, quint32(entry));
         }},
        {"directory child is the root",
         [&](QByteArray &b) {
             const V3 v{b};
             // Entry 0 is the root. The type is changed to storage as well, because only a storage
             // has children to follow.
             PutU32(b, v.DirEntry(entry) + 0x4C, 0);
             b[v.DirEntry(entry) + 0x42] = 1; // a storage
         }},
        {"directory chain loops",
         [&](QByteArray &b) {
             const V3 v{b};
             const quint32 dir = U32(b, 0x30);
             PutU32(b, v.FatEntry(dir), dir);
         }},
        {"stream size beyond its chain",
         [&](QByteArray &b) {
             const V3 v{b};
             // Claims 262,144 bytes, while the chain has 8 sectors of 512, or 4096 bytes.
             PutU32(b, v.DirEntry(entry) + 0x78, 4096 * 64);
         }},
    };
    for (const Case &c : cases) {
        // Every case starts from an undamaged copy, so the damage does not add up.
        QByteArray bad = good;
        c.Break(bad);
        try {
            // Reading without an exception is itself the failure; the result is not needed.
            CCompoundFile::FromBytes(bad);
            ADD_FAILURE() << c.What << ": read";
        } catch (const ECompoundFile &e) {
            EXPECT_TRUE(e.Text.startsWith(QStringLiteral("Damaged")) || e.Text.contains(QStringLiteral("compound")))
                << c.What << ": " << e.Text.toStdString();
        }
    }
}
