/*
 * Builds and recognizes the names a change writes beside the files it works on, and judges whether
 * a parsed plan keeps to them. Names are put together from a folder, a target's name, a
 * six-character id and an ending, and are read back through the same tables, so maker and reader
 * stay in step. FormOf decides which target names count at all; both the reader of edit names and
 * IsOwnPlan rest on it. Apart from the folder scan in HoldsEditFilesOf, the answers come from the
 * names and the plan alone.
 */
#include "measurement/changenames.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "measurement/changefiles.h"
#include "measurement/changejournal.h"
#include "platform/regularfile.h"

namespace patientchange {

const QByteArray kJournalPrefix = QByteArrayLiteral(".edit-journal-");
const QByteArray kDonePrefix = QByteArrayLiteral(".edit-done-");

namespace {

bool IsIdByte(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// prefix + six letters or digits (the mkstemp pattern's).
bool HasIdAfter(const QByteArray &name, const QByteArray &prefix)
{
    // The exact length is tested first, so a journal name is 14 + 6 = 20 bytes and the iterator
    // past the prefix stays within the name.
    return name.size() == prefix.size() + 6 && name.startsWith(prefix) &&
           std::all_of(name.begin() + prefix.size(), name.end(), IsIdByte);
}

} // namespace

bool IsJournalName(const QByteArray &name) { return HasIdAfter(name, kJournalPrefix); }
bool IsDoneName(const QByteArray &name) { return HasIdAfter(name, kDonePrefix); }

// Takes the last six bytes unchecked, so the caller must already know that the name is a journal's
// or a done mark's.
QByteArray IdOf(const QByteArray &journalName) { return journalName.right(6); }

namespace {

// Each kind's end of name, and the kind of journal line whose file it stands beside: set-aside and new
// versions beside a file line's file, the name between two spellings beside a card line's file.
struct EditKindForm {
    PatientChangeEdit Kind;
    const char *End, *Line;
};
constexpr EditKindForm kEditKinds[] = {
    {PatientChangeEdit::Old, ".edit-old", "file"},
    {PatientChangeEdit::New, ".edit-new", "file"},
    {PatientChangeEdit::Case, ".edit-case", "card"},
};

} // namespace

QByteArray EditName(const QByteArray &target, const QByteArray &id, PatientChangeEdit kind)
{
    // Target "/p/ab.tdb" with id "abc123" and Old gives "/p/.ab.tdb.abc123.edit-old".
    for (const EditKindForm &form : kEditKinds)
        if (form.Kind == kind)
            return Join(FolderOf(target), '.' + NameOf(target) + '.' + id + form.End);
    return {};
}


const QByteArray kNewJournalId = QByteArrayLiteral("XXXXXX");

QByteArray JournalName(const QByteArray &folder, const QByteArray &id) { return Join(folder, kJournalPrefix + id); }

QByteArray DoneName(const QByteArray &journal)
{
    return Join(FolderOf(journal), kDonePrefix + IdOf(NameOf(journal)));
}

namespace {

// A line kind and extension together pick at most one row, and IsOwnPlan compares pointers to
// these rows, so a pair must not be listed twice. Extensions stay in lower case here because
// FormOf lowers only the name's side.
constexpr NameForm kNameForms[] = {
    {"file", ".tdb", Content::Measurement}, // a measurement of the patient
    {"file", ".xml", Content::XmlDocument}, // the patient's examination protocol, moved by a card line
    {"card", ".crd", Content::None},        // the medical card
    {"card", ".xml", Content::None},        // the examination protocol
    {"card", ".prt", Content::None},        // the attachment list
};

} // namespace

const NameForm *FormOf(const char *line, const QByteArray &name)
{
    for (const NameForm &form : kNameForms) {
        const QByteArray extension(form.Extension);
        // The size test refuses a bare extension: at least one byte of stem must stand before it.
        if (std::strcmp(form.Line, line) != 0 || name.size() <= extension.size() || name.startsWith('.') ||
            name.right(extension.size()).toLower() != extension)
            continue;
        // A dot in the stem ends the search: "a.b.crd" is refused, while "a.b.tdb" passes as a
        // measurement.
        if (form.Check != Content::Measurement && name.left(name.size() - extension.size()).contains('.'))
            return nullptr;
        return &form;
    }
    return nullptr;
}

QByteArray StemOf(const QByteArray &name) { return name.left(name.lastIndexOf('.')); }

bool SameCodeStem(const QByteArray &a, const QByteArray &b)
{
    // Compared as decoded text, not bytes, so letters outside ASCII are matched without regard to
    // case too.
    return FileNameFromBytes(a).compare(FileNameFromBytes(b), Qt::CaseInsensitive) == 0;
}

QByteArray LetterCaseStep(const ChangePlan &plan, const RenamePlan &c)
{
    const QByteArray from = StemOf(NameOf(c.From)), to = StemOf(NameOf(c.To));
    if (from == to || !SameCodeStem(from, to) || plan.Journals.empty())
        return {};
    // The id comes from the first journal, the same one IsOwnPlan takes for the ".edit-old" and
    // ".edit-new" names, so all files of a change carry one id whatever their folder.
    return EditName(c.From, IdOf(NameOf(plan.Journals.front())), PatientChangeEdit::Case);
}

bool IsOwnPlan(const ChangePlan &plan, const QByteArray &self)
{
    std::set<QByteArray> folders;
    // One journal per folder: a second one in the same folder refuses the plan.
    for (const QByteArray &j : plan.Journals)
        if (!IsJournalName(NameOf(j)) || !folders.insert(FolderOf(j)).second)
            return false;
    // This also refuses a plan without journals, so front() below has an element to return.
    if (std::find(plan.Journals.begin(), plan.Journals.end(), self) == plan.Journals.end())
        return false;
    const QByteArray id = IdOf(NameOf(plan.Journals.front()));
    std::set<QByteArray> targets;
    for (const FilePlan &f : plan.Files) {
        const NameForm *form = FormOf("file", NameOf(f.Target));
        // The journal's own New and Old paths are accepted only if they equal the names rebuilt
        // from target and id; otherwise a rename or removal could reach a file of another name. A
        // target listed twice is refused, as its two entries would share the same set-aside file.
        if (!form || !folders.count(FolderOf(f.Target)) || !targets.insert(f.Target).second ||
            f.New != EditName(f.Target, id, PatientChangeEdit::New) || f.Old != EditName(f.Target, id, PatientChangeEdit::Old))
            return false;
        // The protocol is rewritten only as it moves to the new code.
        if (form->Check == Content::XmlDocument &&
            std::none_of(plan.Cards.begin(), plan.Cards.end(), [&](const RenamePlan &c) { return c.From == f.Target; }))
            return false;
    }
    for (const RenamePlan &c : plan.Cards) {
        const QByteArray from = NameOf(c.From), to = NameOf(c.To);
        const NameForm *form = FormOf("card", from);
        // Runs before form is tested for null, hence the empty string in its place.
        const qsizetype extension = qsizetype(std::strlen(form ? form->Extension : ""));
        // The same row on both sides means the same extension in any letter case; comparing the
        // bytes then demands the same spelling, so "ab.CRD" to "cd.crd" is refused.
        if (!form || FormOf("card", to) != form || from.right(extension) != to.right(extension) ||
            FolderOf(c.From) != FolderOf(c.To) || !folders.count(FolderOf(c.From)))
            return false;
        // One code to another (or to another letter case of it), the same for every file moved.
        const RenamePlan &first = plan.Cards.front();
        // Old stems may differ in letter case between cards, new stems may not: "AB.crd" and
        // "ab.xml" may both move to "cd", but not one to "cd" and the other to "CD". All cards lie
        // in one folder.
        if (StemOf(from) == StemOf(to) || !SameCodeStem(StemOf(from), StemOf(NameOf(first.From))) ||
            StemOf(to) != StemOf(NameOf(first.To)) || FolderOf(c.From) != FolderOf(first.From))
            return false;
    }
    return true;
}

QByteArray EditFileId(const QByteArray &name) { return ReadPatientChangeEditName(name).Id; }

bool HoldsEditFilesOf(const QByteArray &folder, const QByteArray &id)
{
    // A folder that cannot be opened gives false, just as one without such files does.
    bool found = false;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *e = ::readdir(dir)) {
            const QByteArray of = EditFileId(QByteArray(e->d_name));
            if (!of.isEmpty() && (id.isEmpty() || of == id))
                found = true;
        }
        ::closedir(dir);
    }
    return found;
}

} // namespace patientchange

using namespace patientchange;

bool IsPatientChangeJournalName(const char *name)
{
    const QByteArray n(name);
    return IsJournalName(n) || IsDoneName(n);
}

PatientChangeEditName ReadPatientChangeEditName(const QByteArray &name)
{
    // "." + the file's name + "." + the id + the kind's end.
    for (const EditKindForm &kind : kEditKinds) {
        // n is where the id starts. ".ab.tdb.abc123.edit-old" has 23 bytes, so n = 23 - 9 - 6 = 8:
        // byte 7 is the dot, the name is the 6 bytes from 1, "ab.tdb", and the id the 6 from 8.
        // Requiring n >= 2 keeps these positions in range for short names.
        const qsizetype n = name.size() - qsizetype(std::strlen(kind.End)) - 6;
        // FormOf is asked with the kind's own line, so ".ab.crd.abc123.edit-old" is no edit name:
        // a card is only renamed, and has just the ".edit-case" form.
        if (n >= 2 && name.startsWith('.') && name.endsWith(kind.End) && name.at(n - 1) == '.' &&
            std::all_of(name.begin() + n, name.begin() + n + 6, IsIdByte) && FormOf(kind.Line, name.mid(1, n - 2)))
            return {kind.Kind, name.mid(1, n - 2), name.mid(n, 6)};
    }
    return {};
}

bool IsPatientChangeFileName(const char *name)
{
    return IsPatientChangeJournalName(name) || !EditFileId(QByteArray(name)).isEmpty();
}
