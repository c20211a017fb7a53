/*
 * Turns the bytes of a compound file into a tree of CCompoundFile::Entry and such a tree back into
 * bytes, with libgsf doing the format work. Reading goes through CContainerCheck first, which
 * examines the raw sectors and tables, and only then through libgsf and the recursive ReadStorage.
 * Writing mirrors this with WriteStorage into a memory sink. The tree owns copies of the data, so
 * it does not depend on the input bytes afterwards, and failures are reported as ECompoundFile.
 */
#include "platform/cfb.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace {
struct GObjectUnref {
    void operator()(gpointer p) const
    {
        if (p)
            g_object_unref(p);
    }
};
template <typename T> using GPtr = std::unique_ptr<T, GObjectUnref>;

void InitGsf()
{
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

// Takes over err and frees it, so the caller must not use it again; with a null err the text is
// just what.
QString ErrorText(GError *err, const char *what)
{
    QString text = QString::fromUtf8(what);
    if (err) {
        text += QStringLiteral(": ") + QString::fromUtf8(err->message);
        g_error_free(err);
    }
    return text;
}

// The container's own limits: a storage tree deeper than this or with more entries is refused.
constexpr int MaxDepth = 64;
constexpr int MaxEntries = 100000;


// libgsf reads damaged containers leniently: it warns and skips a directory entry it has seen before or
// whose size exceeds the file, and follows a broken sector chain as far as it goes. A workbook read that
// way and written back would silently lose data, so the container's structure is checked here first
// and any damage refuses the file.
class CContainerCheck {
public:
    // Keeps a reference, not a copy: the bytes must outlive the check.
    explicit CContainerCheck(const QByteArray &b) : B(b) {}

    // The order matters: chains can be followed only once Fat is filled, the directory supplies
    // the root entry that locates the mini stream, and Walk needs both tables and MiniSectorCount.
    void Run()
    {
        // 512 bytes cover every fixed header field read below, up to the last of the 109 FAT
        // sector numbers, which ends at 0x4C + 436 = 512.
        if (B.size() < 512)
            Fail(QStringLiteral("the header is truncated"));
        static const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        if (memcmp(B.constData(), signature, 8) != 0)
            Fail(QStringLiteral("no compound file signature"));
        const quint16 major = U16(0x1A), shift = U16(0x1E), miniShift = U16(0x20);
        if (U16(0x1C) != 0xFFFE || !((major == 3 && shift == 9) || (major == 4 && shift == 12)) || miniShift != 6)
            Fail(QStringLiteral("unknown version or sector size"));
        SectorSize = 1 << shift;
        if (B.size() < qint64(SectorSize))
            Fail(QStringLiteral("the header is truncated"));
        // Sectors after the header, with a partial last one counted: 1300 bytes with 512-byte
        // sectors leave 788, which makes 2.
        SectorCount = quint32((B.size() - SectorSize + SectorSize - 1) / SectorSize);
        MiniCutoff = U32(0x38);

        // FAT sectors: 109 in the header, the rest in the DIFAT chain.
        const quint32 fatCount = U32(0x2C);
        // Checked before anything is sized by fatCount, so a damaged count cannot ask for a huge
        // table.
        if (fatCount > SectorCount)
            Fail(QStringLiteral("more FAT sectors than sectors"));
        std::vector<quint32> fatSectors;
        for (int i = 0; i < 109 && fatSectors.size() < fatCount; ++i)
            fatSectors.push_back(U32(0x4C + 4 * i));
        quint32 difat = U32(0x44);
        std::vector<bool> seenDifat(SectorCount, false);
        // The last four bytes of a DIFAT sector hold the number of the next one, which leaves 127
        // entries in a 512-byte sector.
        const quint32 perDifat = SectorSize / 4 - 1;
        while (fatSectors.size() < fatCount) {
            if (difat >= SectorCount || seenDifat[difat])
                Fail(QStringLiteral("the DIFAT chain is broken"));
            seenDifat[difat] = true;
            const qint64 at = SectorOffset(difat);
            for (quint32 i = 0; i < perDifat && fatSectors.size() < fatCount; ++i)
                fatSectors.push_back(U32(at + 4 * i));
            difat = U32(at + 4 * perDifat);
        }
        // Fat is one flat table in which entry s names the sector after s. With 128 entries per
        // 512-byte sector, entry 130 comes from the third slot of the second FAT sector, so the
        // sectors must be appended in their listed order.
        Fat.reserve(size_t(fatCount) * SectorSize / 4);
        for (quint32 s : fatSectors) {
            if (s >= SectorCount)
                Fail(QStringLiteral("a FAT sector lies past the end"));
            const qint64 at = SectorOffset(s);
            // Slots cut off by the end of the file are filled with FreeSect, which keeps the
            // indexes aligned and makes a chain that runs through one fail.
            for (quint32 i = 0; i < SectorSize / 4; ++i)
                Fat.push_back(at + 4 * i + 4 <= B.size() ? U32(at + 4 * i) : FreeSect);
        }

        // Directory.
        const std::vector<quint32> dirChain = Chain(Fat, U32(0x30), SectorCount, "directory");
        // The position in this vector is the entry number that the directory's links use. With
        // four entries to a 512-byte sector, number 5 is the second entry in the chain's second
        // sector.
        std::vector<qint64> entries; // file offset of every directory entry
        for (quint32 s : dirChain)
            for (quint32 i = 0; i < SectorSize / 128; ++i)
                entries.push_back(SectorOffset(s) + 128 * i);
        for (qint64 e : entries)
            if (e + 128 > B.size())
                Fail(QStringLiteral("the directory is truncated"));
        if (entries.empty() || B[entries[0] + 0x42] != 5)
            Fail(QStringLiteral("no root entry"));

        // Mini stream: the root entry's chain; the mini FAT.
        const quint32 rootSize = U32(entries[0] + 0x78);
        const std::vector<quint32> miniChain = Chain(Fat, U32(entries[0] + 0x74), SectorCount, "mini stream");
        if (qint64(miniChain.size()) * SectorSize < rootSize)
            Fail(QStringLiteral("the mini stream is shorter than its size"));
        for (quint32 s : Chain(Fat, U32(0x3C), SectorCount, "mini FAT")) {
            const qint64 at = SectorOffset(s);
            for (quint32 i = 0; i < SectorSize / 4; ++i)
                MiniFat.push_back(at + 4 * i + 4 <= B.size() ? U32(at + 4 * i) : FreeSect);
        }
        MiniSectorCount = rootSize / 64;

        // The tree: every entry reached once at most.
        std::vector<bool> seen(entries.size(), false);
        // The root is marked beforehand and the walk starts at its child, so a link back to the
        // root is refused.
        seen[0] = true;
        Walk(entries, U32(entries[0] + 0x4C), seen, 0);
    }

private:
    static constexpr quint32 NoStream = 0xFFFFFFFFu, EndOfChain = 0xFFFFFFFEu, FreeSect = 0xFFFFFFFFu;

    [[noreturn]] static void Fail(const QString &why)
    {
        throw ECompoundFile(QStringLiteral("Damaged compound file: ") + why);
    }
    // Little-endian, checked against the end of the file. U32 is made of two such reads and is
    // checked the same way.
    quint16 U16(qint64 at) const
    {
        if (at + 2 > B.size())
            Fail(QStringLiteral("a structure lies past the end"));
        return quint16(quint8(B[at]) | quint8(B[at + 1]) << 8);
    }
    quint32 U32(qint64 at) const { return quint32(U16(at)) | quint32(U16(at + 2)) << 16; }
    // The header takes up one whole sector, so sector 2 of 512 bytes starts at 1536. Callers pass
    // numbers already found to be below SectorCount.
    qint64 SectorOffset(quint32 s) const { return qint64(s + 1) * SectorSize; }

    // The sectors of a chain; a cycle, a sector past the end or a free entry inside it fail.
    std::vector<quint32> Chain(const std::vector<quint32> &fat, quint32 start, quint32 limit, const char *what) const
    {
        std::vector<quint32> out;
        std::vector<bool> visited;
        for (quint32 s = start; s != EndOfChain;) {
            // This also catches a free entry, whose value 0xFFFFFFFF is beyond the limit. A start
            // of EndOfChain skips the loop and gives an empty chain.
            if (s >= limit || s >= fat.size())
                Fail(QStringLiteral("the %1 chain leaves the file").arg(QLatin1String(what)));
            // Allocated only when there is a first sector to follow, so empty chains cost nothing.
            if (visited.empty())
                visited.assign(std::min<size_t>(fat.size(), limit), false);
            if (visited[s])
                Fail(QStringLiteral("the %1 chain runs in a cycle").arg(QLatin1String(what)));
            visited[s] = true;
            out.push_back(s);
            s = fat[s];
        }
        return out;
    }

    // Checks one entry, then its child (0x4C) if it is a storage, then its left and right siblings
    // (0x44, 0x48). The depth grows with sibling links as well as with nesting, so its limit of
    // 256 is a different measure from MaxDepth, which counts storages only.
    void Walk(const std::vector<qint64> &entries, quint32 index, std::vector<bool> &seen, int depth)
    {
        if (index == NoStream)
            return;
        if (depth > 256 || index >= entries.size() || seen[index])
            Fail(QStringLiteral("the directory tree loops or leaves the directory"));
        seen[index] = true;
        const qint64 e = entries[index];
        const int type = quint8(B[e + 0x42]);
        if (type == 2) {
            const quint32 size = U32(e + 0x78);
            const quint32 start = U32(e + 0x74);
            // Streams below the cutoff live in 64-byte mini sectors and are chained through
            // MiniFat. A stream of 1000 bytes needs 16 of them, as 15 hold only 960. The start of
            // an empty one is not followed.
            if (size < MiniCutoff) {
                if (size > 0 && qint64(Chain(MiniFat, start, MiniSectorCount, "mini sector").size()) * 64 < size)
                    Fail(QStringLiteral("a stream is longer than its mini sectors"));
            } else {
                const std::vector<quint32> chain = Chain(Fat, start, SectorCount, "stream");
                if (qint64(chain.size()) * SectorSize < size)
                    Fail(QStringLiteral("a stream is longer than its sectors"));
                // The last sector has to be present only as far as the stream uses it. With
                // 512-byte sectors a stream of 5000 bytes needs 10, and of the tenth just 392
                // bytes, so a file that ends inside that sector is still accepted.
                const qint64 lastNeeded = (qint64(size) + SectorSize - 1) / SectorSize;
                for (qint64 i = 0; i < lastNeeded; ++i) {
                    const qint64 want = std::min<qint64>(SectorSize, qint64(size) - i * SectorSize);
                    if (SectorOffset(chain[size_t(i)]) + want > B.size())
                        Fail(QStringLiteral("a stream lies past the end of the file"));
                }
            }
        } else if (type == 1) {
            Walk(entries, U32(e + 0x4C), seen, depth + 1);
        } else {
            // Reached by every type other than stream and storage, so a second root entry is
            // refused as well.
            Fail(QStringLiteral("the directory names an unused entry"));
        }
        Walk(entries, U32(e + 0x44), seen, depth + 1);
        Walk(entries, U32(e + 0x48), seen, depth + 1);
    }

    const QByteArray &B;
    quint32 SectorSize = 512, SectorCount = 0, MiniCutoff = 4096, MiniSectorCount = 0;
    std::vector<quint32> Fat, MiniFat;
};

// Copies the children of dir into the entry, recursing into storages. The count is shared by the
// whole recursion, so MaxEntries limits the file and not each storage.
void ReadStorage(GsfInfile *dir, CCompoundFile::Entry &into, int depth, int &count)
{
    if (depth > MaxDepth)
        throw ECompoundFile(QStringLiteral("Compound file: storages nested too deeply"));
    const int n = gsf_infile_num_children(dir);
    for (int i = 0; i < n; ++i) {
        if (++count > MaxEntries)
            throw ECompoundFile(QStringLiteral("Compound file: too many entries"));
        GPtr<GsfInput> child(gsf_infile_child_by_index(dir, i));
        if (!child)
            throw ECompoundFile(QStringLiteral("Compound file: entry %1 cannot be read").arg(i));
        CCompoundFile::Entry e;
        const char *name = gsf_infile_name_by_index(dir, i);
        e.Name = name ? QString::fromUtf8(name) : QString();
        GsfInfile *sub = GSF_IS_INFILE(child.get()) ? GSF_INFILE(child.get()) : nullptr;
        // A child count of zero or more marks a storage, so an empty storage stays a storage and
        // does not turn into an empty stream.
        if (sub && gsf_infile_num_children(sub) >= 0) {
            e.Storage = true;
            guint8 clsid[16];
            if (GSF_IS_INFILE_MSOLE(sub) && gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(sub), clsid))
                e.ClassId = QByteArray(reinterpret_cast<const char *>(clsid), 16);
            ReadStorage(sub, e, depth + 1, count);
        } else {
            const gsf_off_t size = gsf_input_size(child.get());
            // Tested before the resize below, so an absurd size is refused without allocating for
            // it; the limit is 2 GiB.
            if (size < 0 || size > gsf_off_t(1) << 31)
                throw ECompoundFile(QStringLiteral("Compound file: stream %1 has an impossible size").arg(e.Name));
            e.Data.resize(qsizetype(size));
            if (size > 0 &&
                !gsf_input_read(child.get(), size_t(size), reinterpret_cast<guint8 *>(e.Data.data())))
                throw ECompoundFile(QStringLiteral("Compound file: stream %1 cannot be read").arg(e.Name));
        }
        into.Children.push_back(std::move(e));
    }
}

// Writes depth first: each child is created, filled and closed before the next one is begun, and a
// storage receives its class identifier before its contents.
void WriteStorage(GsfOutfile *dir, const CCompoundFile::Entry &from)
{
    for (const CCompoundFile::Entry &e : from.Children) {
        const QByteArray name = e.Name.toUtf8();
        GPtr<GsfOutput> child(gsf_outfile_new_child(dir, name.constData(), e.Storage));
        if (!child)
            throw ECompoundFile(QStringLiteral("Compound file: entry %1 cannot be written").arg(e.Name));
        if (e.Storage) {
            if (e.ClassId.size() == 16 && GSF_IS_OUTFILE_MSOLE(child.get()))
                gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(child.get()),
                                               reinterpret_cast<const guint8 *>(e.ClassId.constData()));
            WriteStorage(GSF_OUTFILE(child.get()), e);
        } else if (!e.Data.isEmpty() &&
                   !gsf_output_write(child.get(), size_t(e.Data.size()),
                                     reinterpret_cast<const guint8 *>(e.Data.constData()))) {
            throw ECompoundFile(QStringLiteral("Compound file: stream %1 cannot be written").arg(e.Name));
        }
        // Closed explicitly because dropping the reference would give no result to test.
        if (!gsf_output_close(child.get()))
            throw ECompoundFile(QStringLiteral("Compound file: entry %1 cannot be closed").arg(e.Name));
    }
}
} // namespace

CCompoundFile CCompoundFile::FromBytes(const QByteArray &bytes)
{
    CContainerCheck(bytes).Run();
    InitGsf();
    // FALSE leaves the buffer with the caller: libgsf reads straight from bytes, which must stay
    // unchanged until ReadStorage has copied everything.
    GPtr<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8 *>(bytes.constData()),
                                              gsf_off_t(bytes.size()), FALSE));
    if (!input)
        throw ECompoundFile(QStringLiteral("Compound file: cannot be opened"));
    GError *err = nullptr;
    GPtr<GsfInfile> ole(gsf_infile_msole_new(input.get(), &err));
    if (!ole)
        throw ECompoundFile(ErrorText(err, "Not a compound file"));
    if (err)
        g_error_free(err);
    CCompoundFile f;
    guint8 clsid[16];
    if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(ole.get()), clsid))
        f.Root.ClassId = QByteArray(reinterpret_cast<const char *>(clsid), 16);
    int count = 0;
    ReadStorage(ole.get(), f.Root, 0, count);
    return f;
}

QByteArray CCompoundFile::ToBytes() const
{
    InitGsf();
    GPtr<GsfOutput> sink(gsf_output_memory_new());
    // Version 3: 512-byte sectors, 64-byte mini sectors.
    GPtr<GsfOutfile> ole(gsf_outfile_msole_new_full(sink.get(), 512, 64));
    if (!ole)
        throw ECompoundFile(QStringLiteral("Compound file: cannot be created"));
    if (Root.ClassId.size() == 16)
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(ole.get()),
                                       reinterpret_cast<const guint8 *>(Root.ClassId.constData()));
    WriteStorage(ole.get(), Root);
    // Closing the root completes the container, so the sink's size and bytes are taken only after
    // this succeeds.
    if (!gsf_output_close(GSF_OUTPUT(ole.get())))
        throw ECompoundFile(QStringLiteral("Compound file: cannot be completed"));
    ole.reset();
    const gsf_off_t size = gsf_output_size(sink.get());
    // The pointer belongs to the sink, so the bytes are copied into the result before the sink is
    // released on return.
    const guint8 *data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.get()));
    if (size < 0 || (size > 0 && !data))
        throw ECompoundFile(QStringLiteral("Compound file: no bytes written"));
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Looks only at the root's direct children and returns the first match, or null. The pointer leads
// into Root.Children and may dangle once SetStream adds an entry.
const CCompoundFile::Entry *CCompoundFile::FindStream(const QString &name) const
{
    for (const Entry &e : Root.Children)
        if (!e.Storage && e.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &e;
    return nullptr;
}

// A missing stream and an empty one both come back empty; HasStream tells them apart.
QByteArray CCompoundFile::Stream(const QString &name) const
{
    const Entry *e = FindStream(name);
    return e ? e->Data : QByteArray();
}

void CCompoundFile::SetStream(const QString &name, const QByteArray &data)
{
    for (Entry &e : Root.Children)
        if (!e.Storage && e.Name.compare(name, Qt::CaseInsensitive) == 0) {
            e.Data = data;
            return;
        }
    Root.Children.push_back(Entry{name, false, data, {}, {}});
}
