#pragma once
// SAVE of the archive form: the listed measurements copied out of their archive folder, each with its
// patient's card and attachment list, the attachments that list names and the measurement's 3D views.
// The archive is only read: its lists are read without being changed, and files they name that are
// missing are skipped silently.
#include <QList>

#include <functional>

#include "platform/filecopy.h"
#include "settings/copyoutcome.h"
#include <QString>
#include <QStringList>

// The last name of a list value (after the last '/' or '\'), when it is a plain file name; else empty.
QString PlainListedName(const QString &value);
// The attachment names of an archive's ".prt", in the order of its four lists (ultrasound pictures,
// ultrasound films, X-ray pictures, X-ray films); plain names only.
QStringList ListedAttachments(const QString &prtPath);
// The 3D-view names of a measurement's ".att": pictures, then films; plain names only.
QStringList ListedViewFiles(const QString &attPath);

enum class ArchiveSubfolder { None, Attachment, View3D };

// Copies archive/[sub/]name over destination/[sub/]name (the sub-folder made when missing, text 1507 when
// it cannot be): through a temporary file and a rename, a read-only target made writable first. A missing
// source is skipped without a word, as is a source that is its own target. A failure is shown in the
// message box and, with failure given, kept there (the source and the reason); false then.
bool CopyArchiveFile(const QString &archive, const QString &destination, const QString &name,
                     ArchiveSubfolder sub = ArchiveSubfolder::None, TCopyFailure *failure = nullptr);

struct ArchiveCopyItem {
    QString FileName; // the measurement file's name
    QString Code;     // the whole patient code
};
// Copies every item with its patient's files, written and named in groups (CCopyBatch); shows nothing and
// returns what became of the copy: the files that failed in the order met (each the destination's file,
// unless its source is at fault: no plain file, unreadable), the files named whose disk did not confirm
// them, and a full destination with its counts (CopyOutcomeText words it all in one message). progress (when
// given) is told after each item how many are copied of all. destinationMade: the destination folder was made
// for this copy just before (the form's "Create new?"): it is removed again when no file reached it. In a
// destination that holds nothing when the copy begins no target is looked up.
TCopyOutcome CopyArchiveSelection(const QString &archive, const QString &destination, const QList<ArchiveCopyItem> &items,
                                  const std::function<void(qsizetype done, qsizetype total)> &progress = {},
                                  bool destinationMade = false);
