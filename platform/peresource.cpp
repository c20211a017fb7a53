/*
 * Resources are found by parsing the module image held in memory, with integers read through U16,
 * which throws when the offset leaves the image. The constructor reads the headers, copies the
 * section table, locates the resource root and has CheckTree walk the tree; this order matters,
 * because RvaToOffset searches the copied sections and the walk starts at the root. Lookups then
 * go through FindData, which descends by type, name and language with FindEntry and yields a file
 * range. LoadString, FindRCData and FileVersion each decode that range in their own format.
 */
#include "platform/peresource.h"

#include <QFile>

#include "platform/regularfile.h"
#include <vector>

namespace {
constexpr quint32 RtString = 6;
constexpr quint32 RtRcData = 10;
constexpr quint32 RtVersion = 16;
// In an entry's name field this top bit marks the offset of a string name instead of a number; in
// its target field it marks a subdirectory instead of a data entry. The other 31 bits are then an
// offset from the resource root.
constexpr quint32 SubdirFlag = 0x80000000u;
constexpr int MaxEntriesVisited = 200000;
// Characters of resource names one lookup decodes at most: a directory of many names of the sought
// length is searched in bounded time.
constexpr quint64 MaxNameCharsDecoded = 1u << 20;

[[noreturn]] void Fail(const char *what) { throw EPEFormat(what); }

// Rounds up to a multiple of four: 5 becomes 8, while 8 stays 8.
quint64 Align4(quint64 v) { return (v + 3) & ~quint64(3); }
} // namespace

quint16 CPEResourceModule::U16(quint64 off) const
{
    if (off + 2 > quint64(FImage.size()))
        Fail("offset outside the file");
    const auto *p = reinterpret_cast<const unsigned char *>(FImage.constData()) + off;
    return quint16(p[0] | (p[1] << 8));
}

quint32 CPEResourceModule::U32(quint64 off) const
{
    return quint32(U16(off)) | (quint32(U16(off + 2)) << 16);
}

// Finds the section holding the whole range and shifts the address by that section's start. With a
// section at address 0x1000 stored at file offset 0x400, address 0x1010 gives 0x410. The range
// must fit the section's stored bytes (RawSize), since memory beyond them has no counterpart in
// the file.
quint32 CPEResourceModule::RvaToOffset(quint32 rva, quint32 len) const
{
    for (int i = 0; i < FSectionCount; ++i) {
        const Section &s = FSections[i];
        if (rva < s.VirtualAddress)
            continue;
        const quint64 delta = quint64(rva) - s.VirtualAddress;
        if (delta + len > s.RawSize)
            continue;
        const quint64 off = quint64(s.RawOffset) + delta;
        // A section header can claim more bytes than the file has, so the range is compared with
        // the file's end too.
        if (off + len > quint64(FImage.size()))
            Fail("section data outside the file");
        return quint32(off);
    }
    Fail("address outside every section");
}

CPEResourceModule::CPEResourceModule(QByteArray image) : FImage(std::move(image))
{
    // The 64 bytes are just enough for the four-byte field at 0x3C, which gives the position of
    // the PE header.
    if (FImage.size() < 64 || U16(0) != 0x5A4D)
        Fail("not an MZ file");
    const quint64 pe = U32(0x3C);
    if (U32(pe) != 0x00004550)
        Fail("no PE signature");
    const quint64 coff = pe + 4;
    const int sectionCount = U16(coff + 2);
    const quint64 optSize = U16(coff + 16);
    const quint64 opt = coff + 20;
    // The 64-bit optional header (0x20B) is 16 bytes longer before its data directories than the
    // 32-bit one (0x10B), hence the two sets of offsets.
    quint64 dirs = 0, dirCount = 0;
    switch (U16(opt)) {
    case 0x10B: dirCount = U32(opt + 92); dirs = opt + 96; break;
    case 0x20B: dirCount = U32(opt + 108); dirs = opt + 112; break;
    default: Fail("unknown optional header");
    }
    // FSections has room for 96 entries, so this must come before the loop that fills it.
    if (sectionCount > 96)
        Fail("too many sections");
    const quint64 sections = opt + optSize;
    if (sectionCount > 0)
        U32(sections + quint64(sectionCount) * 40 - 4); // the table lies in the file
    for (int i = 0; i < sectionCount; ++i) {
        const quint64 s = sections + quint64(i) * 40;
        FSections[i] = {U32(s + 12), U32(s + 8), U32(s + 16), U32(s + 20)};
    }
    FSectionCount = sectionCount;
    // The resource directory is number 2, so at least three 8-byte directories must be there and
    // end before the section table. A module without it is still accepted; its lookups just return
    // empty.
    if (dirCount <= 2 || dirs + 3 * 8 > sections)
        return; // no resource directory
    const quint32 rva = U32(dirs + 16);
    const quint32 size = U32(dirs + 20);
    if (rva == 0 || size == 0)
        return;
    FResourceRoot = RvaToOffset(rva, 16);
    FHasResources = true;
    CheckTree();
}

std::unique_ptr<CPEResourceModule> CPEResourceModule::Open(const QString &path, QString *error)
{
    // Only a regular file is read: a FIFO or a device named like the module would block the start.
    QFile f;
    const RegularFileStatus status = OpenRegularFile(f, path);
    if (status != RegularFileStatus::Opened) {
        if (error)
            *error = status == RegularFileStatus::NotRegular ? QStringLiteral("not a regular file") : f.errorString();
        return nullptr;
    }
    // Checked before readAll, so that an oversized file is never loaded into memory.
    if (f.size() > MaxFileSize) {
        if (error)
            *error = QStringLiteral("file too large");
        return nullptr;
    }
    try {
        return std::make_unique<CPEResourceModule>(f.readAll());
    } catch (const EPEFormat &e) {
        if (error)
            *error = QString::fromLatin1(e.what());
        return nullptr;
    }
}

void CPEResourceModule::CheckTree() const
{
    // Walks every entry to its data: each level must be what its depth says (directory, directory,
    // data), every data block must lie in the file. The fixed depth makes a looping directory harmless,
    // the bound on visited entries makes a huge or self-repeating one refused in bounded time.
    int visited = 0;
    // Directories still to visit, each as its offset from the root and its depth: 0 lists types, 1
    // names, 2 languages. An explicit stack takes the place of recursion.
    std::vector<std::pair<quint32, int>> todo{{0u, 0}};
    while (!todo.empty()) {
        const auto [dir, depth] = todo.back();
        todo.pop_back();
        const quint64 d = quint64(FResourceRoot) + dir;
        const int n = U16(d + 12) + U16(d + 14);
        for (int i = 0; i < n; ++i) {
            if (++visited > MaxEntriesVisited)
                Fail("resource directory too large");
            const quint64 e = d + 16 + quint64(i) * 8;
            const quint32 name = U32(e);
            const quint32 target = U32(e + 4);
            // Read only for its check: the length word of a string name must lie in the file.
            if (name & SubdirFlag)
                U16(quint64(FResourceRoot) + (name & ~SubdirFlag));
            const bool subdir = (target & SubdirFlag) != 0;
            if (subdir != (depth < 2))
                Fail("resource tree of the wrong depth");
            if (subdir) {
                todo.emplace_back(target & ~SubdirFlag, depth + 1);
            } else {
                const quint64 entry = quint64(FResourceRoot) + target;
                // The result is dropped; the call is made because it throws when the data lies
                // outside the sections or the file.
                RvaToOffset(U32(entry), U32(entry + 4));
            }
        }
    }
}

// Scans entries in stored order without relying on them being sorted, and the first match wins. A
// null name selects by id; otherwise only string names are compared. The target comes back with
// SubdirFlag still set, so the caller can tell a directory from data.
std::optional<quint32> CPEResourceModule::FindEntry(quint32 dirOff, const QString *name, quint32 id) const
{
    const quint64 d = quint64(FResourceRoot) + dirOff;
    const int named = U16(d + 12), ids = U16(d + 14);
    quint64 decoded = 0;
    for (int i = 0; i < named + ids; ++i) {
        const quint64 e = d + 16 + quint64(i) * 8;
        const quint32 entryName = U32(e);
        bool match;
        if (!name) {
            match = !(entryName & SubdirFlag) && entryName == id;
        } else if (entryName & SubdirFlag) {
            const quint64 s = quint64(FResourceRoot) + (entryName & ~SubdirFlag);
            const int len = U16(s);
            // Only a name of the sought length is decoded at all.
            if (len != name->size())
                continue;
            decoded += quint64(len);
            if (decoded > MaxNameCharsDecoded)
                Fail("resource names too long");
            // The length word comes first, so the last character sits at s + 2 * len: for 3
            // characters, at s + 6.
            U16(s + 2 * quint64(len)); // the whole name lies in the file
            QString text(len, Qt::Uninitialized);
            for (int c = 0; c < len; ++c)
                text[c] = QChar(U16(s + 2 + 2 * quint64(c)));
            match = text.compare(*name, Qt::CaseInsensitive) == 0;
        } else {
            match = false;
        }
        if (match)
            return U32(e + 4);
    }
    return std::nullopt;
}

std::optional<std::pair<quint32, quint32>> CPEResourceModule::FindData(quint32 type, const QString *name,
                                                                       quint32 id) const
{
    if (!FHasResources)
        return std::nullopt;
    const auto t = FindEntry(0, nullptr, type);
    if (!t || !(*t & SubdirFlag))
        return std::nullopt;
    const auto n = FindEntry(*t & ~SubdirFlag, name, id);
    if (!n || !(*n & SubdirFlag))
        return std::nullopt;
    const quint64 langDir = quint64(FResourceRoot) + (*n & ~SubdirFlag);
    if (U16(langDir + 12) + U16(langDir + 14) == 0)
        return std::nullopt;
    // Skips the 16-byte directory header and the first entry's language id, so the language itself
    // is not considered.
    const quint32 leaf = U32(langDir + 16 + 4);
    if (leaf & SubdirFlag)
        Fail("resource tree of the wrong depth");
    const quint64 entry = quint64(FResourceRoot) + leaf;
    const quint32 size = U32(entry + 4);
    return std::make_pair(RvaToOffset(U32(entry), size), size);
}

// Strings are stored in blocks of 16, numbered from 1. Id 100 is in block (100 >> 4) + 1 = 7, at
// position 100 & 15 = 4.
std::optional<QString> CPEResourceModule::LoadString(int id) const
{
    if (id < 0 || id > 0xFFFF)
        return std::nullopt;
    const auto block = FindData(RtString, nullptr, quint32(id >> 4) + 1);
    if (!block)
        return std::nullopt;
    const quint64 end = quint64(block->first) + block->second;
    quint64 p = block->first;
    // Strings have varying lengths, so those before the wanted one must be stepped over one by
    // one.
    for (int i = 0; i < 16; ++i) {
        if (p + 2 > end)
            Fail("string table block truncated");
        const quint16 len = U16(p);
        p += 2;
        if (p + 2 * quint64(len) > end)
            Fail("string table block truncated");
        if (i == (id & 15)) {
            if (len == 0)
                return std::nullopt;
            QString text(len, Qt::Uninitialized);
            for (int c = 0; c < len; ++c)
                text[c] = QChar(U16(p + 2 * quint64(c)));
            return text;
        }
        p += 2 * quint64(len);
    }
    return std::nullopt;
}

std::optional<QByteArray> CPEResourceModule::FindRCData(const QString &name) const
{
    const auto data = FindData(RtRcData, &name, 0);
    if (!data)
        return std::nullopt;
    return FImage.mid(data->first, data->second);
}

namespace {
// One block of a version resource: wLength, wValueLength, wType, key, value, children.
struct VersionBlock {
    // Value, Children and End are file offsets, with End just past the block; ValueBytes is in
    // bytes for text as well.
    QString Key;
    quint64 Value = 0, ValueBytes = 0, Children = 0, End = 0;
    bool Text = false;
};
} // namespace

std::optional<QString> CPEResourceModule::FileVersion() const
{
    const auto res = FindData(RtVersion, nullptr, 1);
    if (!res)
        return std::nullopt;
    const quint64 resEnd = quint64(res->first) + res->second;
    auto block = [&](quint64 at, quint64 limit) -> VersionBlock {
        VersionBlock b;
        const quint16 length = U16(at);
        // A block is at least its 6-byte header, which also guarantees that the loop over siblings
        // moves forward, and it may not reach beyond its parent.
        if (length < 6 || at + length > limit)
            Fail("version block out of range");
        b.End = at + length;
        const quint16 valueLength = U16(at + 2);
        b.Text = U16(at + 4) == 1;
        quint64 p = at + 6;
        for (quint16 c; p + 2 <= b.End && (c = U16(p)) != 0; p += 2)
            b.Key += QChar(c);
        p = Align4(p + 2);
        b.Value = p;
        // Text values give their length in 16-bit characters, others in bytes.
        b.ValueBytes = b.Text ? 2 * quint64(valueLength) : valueLength;
        // A value length running past the block is cut to what the block holds, or to zero when
        // the value would start beyond its end.
        if (b.Value + b.ValueBytes > b.End)
            b.ValueBytes = b.Value < b.End ? b.End - b.Value : 0;
        b.Children = Align4(b.Value + b.ValueBytes);
        return b;
    };
    auto children = [&](const VersionBlock &parent) {
        std::vector<VersionBlock> list;
        for (quint64 p = parent.Children; p + 6 <= parent.End; p = Align4(list.back().End))
            list.push_back(block(p, parent.End));
        return list;
    };

    const VersionBlock root = block(res->first, resEnd);
    QString fixed;
    // Each half packs two numbers: ms = 0x00020001 gives "2.1" for the first two parts.
    if (root.ValueBytes >= 52 && U32(root.Value) == 0xFEEF04BDu) {
        const quint32 ms = U32(root.Value + 8), ls = U32(root.Value + 12);
        fixed = QStringLiteral("%1.%2.%3.%4").arg(ms >> 16).arg(ms & 0xFFFF).arg(ls >> 16).arg(ls & 0xFFFF);
    }
    QString translation;
    // Tables are collected first and searched later, because the translation that selects one may
    // be stored after them.
    std::vector<VersionBlock> tables;
    for (const VersionBlock &b : children(root)) {
        if (b.Key == u"VarFileInfo") {
            // The two words form the table's key as eight hex digits: 0x0409 and 0x04B0 give
            // "040904b0". Stored keys may use capitals, so the comparison below ignores case.
            for (const VersionBlock &v : children(b))
                if (v.Key == u"Translation" && v.ValueBytes >= 4 && translation.isEmpty())
                    translation = QStringLiteral("%1%2").arg(U16(v.Value), 4, 16, QChar(u'0'))
                                      .arg(U16(v.Value + 2), 4, 16, QChar(u'0'));
        } else if (b.Key == u"StringFileInfo") {
            for (const VersionBlock &t : children(b))
                tables.push_back(t);
        }
    }
    QString text;
    // Without a translation the first table is taken. Only one table is searched, even if it has
    // no FileVersion entry; the fixed version then serves instead.
    for (const VersionBlock &t : tables) {
        if (!translation.isEmpty() && t.Key.compare(translation, Qt::CaseInsensitive) != 0)
            continue;
        for (const VersionBlock &s : children(t)) {
            if (s.Key != u"FileVersion")
                continue;
            // Stops at a null character, since the stored length may count the terminator.
            for (quint64 p = s.Value; p + 2 <= s.Value + s.ValueBytes && U16(p) != 0; p += 2)
                text += QChar(U16(p));
            break;
        }
        break;
    }
    if (!text.isEmpty())
        return text;
    if (!fixed.isEmpty())
        return fixed;
    return std::nullopt;
}
