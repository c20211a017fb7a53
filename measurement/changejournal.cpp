#include "measurement/changejournal.h"

#include <QCryptographicHash>
#include <QDir>

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "measurement/changefiles.h"
#include "platform/filecalls.h"
#include "platform/regularfile.h"

namespace patientchange {

namespace {

// The first line of a journal: the first version names the files; the second also records the size and
// SHA-256 of every version it moves; the third also the patient codes the change moves between. A
// program of an earlier version takes a later journal for one it does not know and never acts on it.
const QByteArray kJournalMagic1 = QByteArrayLiteral("patient-change 1");
const QByteArray kJournalMagic2 = QByteArrayLiteral("patient-change 2");
const QByteArray kJournalMagic = QByteArrayLiteral("patient-change 3");

} // namespace

Digest DigestOf(const QByteArray &bytes) { return {bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)}; }

namespace {

// The bytes of an entry as a journal records them: a link by the text it points with (the link itself is
// what the change renames), a regular file by its contents; nothing for anything else or a file larger
// than any the change moves.
std::optional<QByteArray> EntryBytes(const QByteArray &path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.constData(), target, sizeof target);
        if (n < 0 || size_t(n) >= sizeof target)
            return std::nullopt;
        return QByteArrayLiteral("link:") + QByteArray(target, qsizetype(n));
    }
    if (!S_ISREG(st.st_mode) || st.st_size > kLargestProtocol)
        return std::nullopt;
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    const bool read = ReadWholeFile(fd, bytes, kLargestProtocol);
    ::close(fd);
    if (!read)
        return std::nullopt;
    return bytes;
}

} // namespace

std::optional<Digest> EntryDigest(const QByteArray &path)
{
    const std::optional<QByteArray> bytes = EntryBytes(path);
    if (!bytes)
        return std::nullopt;
    return DigestOf(*bytes);
}
Digest VersionDigest(const QByteArray &path, const QByteArray &bytes)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        if (const std::optional<Digest> link = EntryDigest(path))
            return *link;
    return DigestOf(bytes);
}

namespace {

QByteArray DigestText(const Digest &d) { return QByteArray::number(d.Size) + ' ' + d.Sha.toHex(); }

bool ParseDigest(const QByteArray &size, const QByteArray &hex, Digest &d)
{
    bool ok = false;
    d.Size = size.toLongLong(&ok);
    if (!ok || d.Size < 0 || hex.size() != 64 ||
        !std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return false;
    d.Sha = QByteArray::fromHex(hex);
    return true;
}

// ---- the journal

// Paths in a journal are relative to the journal's folder, so that a stick mounted elsewhere the next
// time is still set right; each is percent-encoded (names may hold spaces or bytes that are no UTF-8).
QByteArray EncodePath(const QByteArray &journalFolder, const QByteArray &path)
{
    const QString relative = QDir(FileNameFromBytes(journalFolder)).relativeFilePath(FileNameFromBytes(path));
    return FileNameBytes(relative).toPercentEncoding("/.-_~");
}

// A path of a journal, made absolute against the journal's folder; false for what the change never
// writes (an absolute path, an empty one, a NUL, a path that ends in a folder).
bool DecodePath(const QByteArray &journalFolder, const QByteArray &text, QByteArray &path)
{
    const QByteArray relative = QByteArray::fromPercentEncoding(text);
    if (relative.isEmpty() || relative.startsWith('/') || relative.endsWith('/') || relative.contains('\0'))
        return false;
    const QByteArray name = NameOf(relative);
    if (name == "." || name == "..")
        return false;
    path = FileNameBytes(QDir::cleanPath(FileNameFromBytes(Join(journalFolder, relative))));
    return true;
}

} // namespace

QByteArray JournalText(const ChangePlan &plan, const QByteArray &journal)
{
    const QByteArray folder = FolderOf(journal);
    QByteArray text = kJournalMagic + '\n';
    for (const QByteArray &j : plan.Journals)
        text += "journal " + EncodePath(folder, j) + '\n';
    if (!plan.Codes.empty()) {
        text += "codes";
        for (const QByteArray &code : plan.Codes)
            text += ' ' + code.toPercentEncoding();
        text += '\n';
    }
    for (const FilePlan &f : plan.Files)
        text += "file " + EncodePath(folder, f.Target) + ' ' + EncodePath(folder, f.New) + ' ' +
                EncodePath(folder, f.Old) + ' ' + DigestText(f.OldVersion) + ' ' + DigestText(f.NewVersion) + '\n';
    for (const RenamePlan &c : plan.Cards)
        text += "card " + EncodePath(folder, c.From) + ' ' + EncodePath(folder, c.To) + ' ' + DigestText(c.Moved) + '\n';
    text += "end\n";
    return text;
}

namespace {

Parsed ParsePlanLines(const QList<QByteArray> &lines, const QByteArray &folder, ChangePlan &plan);

} // namespace

Parsed ParseJournal(const QByteArray &text, const QByteArray &folder, ChangePlan &plan)
{
    const QList<QByteArray> lines = text.split('\n');
    if (lines.first() != kJournalMagic && lines.first() != kJournalMagic2 && lines.first() != kJournalMagic1)
        // Cut off before its first line was whole (an empty file: killed before the first byte), or
        // something else named like a journal.
        return lines.size() == 1 && kJournalMagic.startsWith(lines.first()) ? Parsed::CutOff : Parsed::Unknown;
    plan.Version = lines.first() == kJournalMagic ? 3 : lines.first() == kJournalMagic2 ? 2 : 1;
    const Parsed parsed = ParsePlanLines(lines, folder, plan);
    return plan.Version >= 2 ? parsed : Parsed::Unknown;
}

namespace {

// The lines after the first one of a journal of plan's version.
Parsed ParsePlanLines(const QList<QByteArray> &lines, const QByteArray &folder, ChangePlan &plan)
{
    // The second version adds the digests: two to a file line, one to a card line.
    const qsizetype digestWords = plan.Version >= 2 ? 2 : 0;
    bool foreign = false;
    const auto decode = [&](const QByteArray &word) {
        QByteArray path;
        foreign = !DecodePath(folder, word, path) || foreign;
        return path;
    };
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> words = lines.at(i).split(' ');
        const QByteArray &kind = words.first();
        if (kind == "end") {
            if (plan.Journals.empty() || i + 2 != lines.size() || !lines.last().isEmpty())
                return Parsed::CutOff;
            return foreign ? Parsed::Foreign : Parsed::Plan;
        }
        if (kind == "journal" && words.size() == 2) {
            plan.Journals.push_back(decode(words.at(1)));
        } else if (kind == "file" && words.size() == 4 + 2 * digestWords) {
            FilePlan f{decode(words.at(1)), decode(words.at(2)), decode(words.at(3)), {}, {}};
            if (digestWords && (!ParseDigest(words.at(4), words.at(5), f.OldVersion) ||
                                !ParseDigest(words.at(6), words.at(7), f.NewVersion)))
                return Parsed::CutOff;
            plan.Files.push_back(f);
        } else if (kind == "codes" && plan.Version >= 3 && plan.Codes.empty() && words.size() >= 2) {
            for (qsizetype w = 1; w < words.size(); ++w)
                plan.Codes.push_back(QByteArray::fromPercentEncoding(words.at(w)));
        } else if (kind == "card" && words.size() == 3 + digestWords) {
            RenamePlan c{decode(words.at(1)), decode(words.at(2)), {}};
            if (digestWords && !ParseDigest(words.at(3), words.at(4), c.Moved))
                return Parsed::CutOff;
            plan.Cards.push_back(c);
        } else {
            return Parsed::CutOff;
        }
    }
    return Parsed::CutOff;
}

} // namespace

} // namespace patientchange
