#pragma once
// The journal of a change of patient data, as it lies on disk: its plan (the journals of every folder the
// change touches, each measurement or protocol rewritten with its set-aside and new names, each file that
// only changes its name), the size and SHA-256 it records of every version it moves, and its text: written
// by JournalText, read back by ParseJournal. Paths are kept relative to the journal's folder and
// percent-encoded. What the names in a plan may be is measurement/changenames.h's; what recovery does
// with a plan is measurement/changerecovery.h's. Internal to the change (namespace patientchange).
#include <QByteArray>
#include <optional>
#include <vector>

namespace patientchange {

// ---- what a journal records of a file: its size and SHA-256

struct Digest {
    qint64 Size = -1;
    QByteArray Sha; // empty: not recorded (a journal of the first version)
    bool operator==(const Digest &) const = default;
};

Digest DigestOf(const QByteArray &bytes);
// The digest of the entry at path: a link by the text it points with, a regular file by its contents;
// nothing for anything else or a file larger than any the change moves.
std::optional<Digest> EntryDigest(const QByteArray &path);
// The digest of a file read as bytes: a link counts by its text, as recovery will see it.
Digest VersionDigest(const QByteArray &path, const QByteArray &bytes);

struct FilePlan {
    QByteArray Target, New, Old;
    Digest OldVersion, NewVersion; // the version set aside, the version put in its place
    bool operator==(const FilePlan &) const = default;
};

// A file that only changes its name: the card, and the patient's other files named by the code.
struct RenamePlan {
    QByteArray From, To;
    Digest Moved; // the file renamed
    bool operator==(const RenamePlan &) const = default;
};

struct ChangePlan {
    int Version = 3; // the journal's (the first version records no digests, the second no codes)
    // The journals, the first one decides: its done mark means the change stands.
    std::vector<QByteArray> Journals;
    // The patient codes the change moves between, the old one first (none in a journal of an earlier
    // version): what the user is told the change concerned, also where no file left shows a code.
    std::vector<QByteArray> Codes;
    std::vector<FilePlan> Files;
    std::vector<RenamePlan> Cards; // empty: the card does not move
    bool operator==(const ChangePlan &) const = default;
};

// The journal's text as written to journal (paths relative to its folder).
QByteArray JournalText(const ChangePlan &plan, const QByteArray &journal);

enum class Parsed {
    Plan,
    CutOff,  // no whole journal: cut off while it was written (or damaged)
    Foreign, // whole, but naming a path the change never writes
    Unknown, // no journal this program writes: its first line is none it knows (a version it does not write)
};

// A journal's plan; a cut-off or foreign one leaves in plan what it read before it stopped. A journal of the
// first version, whole or not, is Unknown: read as far as it goes only to tell the user whose data it
// names (recovery never acts on it).
Parsed ParseJournal(const QByteArray &text, const QByteArray &folder, ChangePlan &plan);

} // namespace patientchange
