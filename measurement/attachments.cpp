/*
 * Turns the values of two kinds of INI list into menus of files that can be opened, and writes one
 * of the two kinds back. Reading resolves each value to a path and sorts it as found, missing or
 * refused; only found paths reach a menu, where each action carries a number that leads back to a
 * list and an index. A click goes through OpenFile, which decodes that number and checks the file
 * anew before the current opener gets it. New 3D views gather in memory and reach the disk when
 * their list object is destroyed, or when a later object takes over what a failed save left
 * behind. The reported paths, the kept views and the opener are shared by the whole program and
 * have no lock.
 */
#include "measurement/attachments.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMimeDatabase>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QWidget>

#include <map>
#include <optional>

#include "measurement/Upatientdata.h"
#include "measurement/codefilename.h"
#include "platform/ini.h"
#include "settings/Ucommon.h"
#include "settings/fileerror.h"
#include "settings/guard.h"
#include "settings/messagesink.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"

namespace {

TDesktopOpener DesktopOpener;
// Never null: SetFileOpener puts the desktop's opener in place of a null, so FileOpener can
// dereference it unchecked.
TFileOpener *CurrentOpener = &DesktopOpener;

// Each missing file is reported once per run.
QSet<QString> &ReportedMissing()
{
    static QSet<QString> reported;
    return reported;
}

// Our own text: the 3D views a list whose save failed lacks on the disk, kept by the program.
constexpr int TextViewsNotListed = 30960;

// The 3D views added to a list whose save failed, by the list's path: kept while the program runs, for the
// next TIzmerViewFiles of that list.
struct TKeptViews {
    QStringList Images, Movies;
};
std::map<QString, TKeptViews> &KeptViews()
{
    static std::map<QString, TKeptViews> kept;
    return kept;
}
// The absolute path makes a relative and a full spelling of one list meet in the same entry;
// symbolic links are not resolved here.
QString KeptKey(const QString &listPath) { return QFileInfo(listPath).absoluteFilePath(); }

void ReportMissing(int textId, const QString &path)
{
    // The path alone decides, whatever the text, so a file named by two lists is told once. It is
    // recorded before the message goes out, so a second read during delivery stays silent too.
    if (ReportedMissing().contains(path))
        return;
    ReportedMissing().insert(path);
    DeliverMessage(MessageKind::Message, FormatNumberedText(LoadText(textId), {path}));
}

// A list that is a symbolic link is not read (its lines would be copied into the list the program
// writes, a system file's into the patients base): it is reported once, as a file that cannot be opened.
void ReportIfLink(const CIniFile &ini)
{
    if (ini.IsLink())
        ReportMissing(158, ini.Path());
}

QString PatientsBaseFolder() { return ProgramSettings ? ProgramSettings->PatientsBase : QString(); }

// Where a listed value leads.
enum class Lookup { Found, Missing, Refused };
struct Resolved {
    Lookup Result = Lookup::Refused;
    QString Path; // the file (Found), or the path reported as missing
};

// One of the candidate files, by what is there.
Resolved FirstViewable(const QStringList &candidates, const QStringList &folders, const QString &missingPath)
{
    bool present = false;
    for (const QString &c : candidates) {
        const QFileInfo info(c);
        // exists() follows links and is false for a broken one, hence the second test: a broken
        // link counts as present and ends as Refused, not as Missing.
        if (!info.exists() && !info.isSymLink())
            continue;
        present = true;
        // The first candidate that passes wins, so the callers' order is the order of preference.
        // The path returned is the candidate as spelled, not its canonical form.
        if (!ViewableFile(c, folders).isEmpty())
            return {Lookup::Found, c};
    }
    return present ? Resolved{Lookup::Refused, QString()} : Resolved{Lookup::Missing, missingPath};
}

// A ".prt" value: a name relative to the attachment folder ('\' read as '/', sub-folders allowed), never
// a way out of it.
Resolved ResolveAttachment(const QString &value)
{
    const QString folder = TPatientAttachments::AttachmentFolder();
    QString v = value;
    v.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A colon would be a drive letter or the like, which a relative name cannot have.
    if (v.trimmed().isEmpty() || v.contains(QLatin1Char(':')))
        return {};
    // The value is always appended, so even "/x/a.png" lands under the folder. "us\a.png" becomes
    // "<folder>/us/a.png", while "..\a.png" is cleaned to a path beside the folder and fails the
    // next test.
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + v);
    // The slash at the end keeps a sibling such as "Attachment2" from passing as the folder
    // itself.
    if (!path.startsWith(QDir::cleanPath(folder) + QLatin1Char('/')))
        return {}; // ".." out of the folder
    return FirstViewable({path}, {folder}, path);
}

// A ".att" value: a full path inside one of the 3D-view folders; a path written elsewhere (another
// drive, a Windows path) is looked for by its last name in those folders.
Resolved ResolveViewFile(const QString &value, const QStringList &folders)
{
    if (value.trimmed().isEmpty())
        return {};
    QStringList candidates;
    // A backslash or a colon anywhere marks the value as foreign, so it is never tried as a path
    // of this machine, only by its last name.
    const bool windowsPath = value.contains(QLatin1Char('\\')) || value.contains(QLatin1Char(':'));
    if (!windowsPath && QDir::isAbsolutePath(value))
        candidates << QDir::cleanPath(value);
    // "D:\arch\3DView\a.png" gives "a.png"; "D:a.png" has no slash, so the colon step below cuts
    // it to "a.png" as well.
    QString name = value;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    if (name.contains(QLatin1Char(':')))
        name = name.section(QLatin1Char(':'), -1);
    // An empty last name (a value ending in a slash) or a dot name would lead to a folder rather
    // than a file.
    if (!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String(".."))
        for (const QString &f : folders)
            candidates << f + QLatin1Char('/') + name;
    candidates.removeDuplicates();
    // The missing path is the value as stored, so the report shows what the list says and not one
    // of the places searched.
    return FirstViewable(candidates, folders, value);
}

// Empties a menu, submenus included.
void ResetMenu(QMenu *menu)
{
    // clear() takes the actions away, but the submenus are child widgets of the menu and would
    // pile up with each rebuild unless deleted here.
    menu->clear();
    for (QMenu *sub : menu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly))
        delete sub;
}

QAction *FileAction(QMenu *menu, const QString &path, int tag, QObject *receiver, const std::function<void(int)> &open)
{
    QAction *a = menu->addAction(QFileInfo(path).fileName());
    a->setData(tag);
    // The receiver is the connection's context object: destroying it disconnects the action. The
    // function is captured by value because the reference passed in ends with this call, long
    // before a click.
    QObject::connect(a, &QAction::triggered, receiver, [open, tag] { RunGuarded([&] { open(tag); }); });
    return a;
}

void PopUpUnder(QWidget *button, QMenu *menu)
{
    // F1 in the menu opens the page of the button it belongs to.
    menu->setProperty("HelpOwner", QVariant::fromValue(QPointer<QWidget>(button)));
    // popup() returns at once, so the choice arrives later through the actions. The point is 5 to
    // the right of the button's left edge and 5 above its bottom: for a button 30 high, (5, 25) in
    // its own coordinates.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())) + QPoint(5, -5));
}

void OpenChecked(const QString &path, const QStringList &folders)
{
    // The file may have changed since the menu was built, so it is checked again; what is opened
    // is the canonical path, with the links already followed.
    const QString file = ViewableFile(path, folders);
    if (!file.isEmpty())
        FileOpener().Open(file);
}

} // namespace

void TDesktopOpener::Open(const QString &path)
{
    QProcess::startDetached(QStringLiteral("xdg-open"), {path});
}

TFileOpener &FileOpener() { return *CurrentOpener; }

TFileOpener *SetFileOpener(TFileOpener *opener)
{
    TFileOpener *previous = CurrentOpener;
    // Only the pointer is kept, not ownership: an opener must outlive its time in use, and the
    // returned one lets the caller put the earlier back.
    CurrentOpener = opener ? opener : &DesktopOpener;
    return previous;
}

QString UniqueFileName(const QString &name)
{
    // A broken link also counts as taken, since writing to that name would create the link's
    // target instead of a new file here.
    auto taken = [](const QString &n) {
        const QFileInfo info(n);
        return info.exists() || info.isSymLink();
    };
    if (!taken(name))
        return name;
    const int slash = int(name.lastIndexOf(QLatin1Char('/')));
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    // A dot before the last slash belongs to a folder: "/a.b/view" has its dot at 2 and its slash
    // at 4, so the cut is at the end and the result "/a.b/view_1"; "/x/view.png" gives
    // "/x/view_1.png".
    const int cut = dot > slash ? dot : int(name.size());
    const QString stem = name.left(cut), extension = name.mid(cut);
    for (qint64 n = 1;; ++n) {
        const QString candidate = stem + QLatin1Char('_') + QString::number(n) + extension;
        if (!taken(candidate))
            return candidate;
    }
}

QString ViewableFile(const QString &path, const QStringList &folders)
{
    const QFileInfo info(path);
    // Empty for a file that does not exist and for a broken link. All further tests use this path,
    // so a link cannot pass by where it lies, only by where it leads.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        return {};
    // Regular files only: a FIFO or device would block the content check.
    if (!QFileInfo(canonical).isFile())
        return {};
    bool inside = false;
    for (const QString &f : folders) {
        // The folder is made canonical too, otherwise a base reached through a link would never
        // match. A folder that does not exist is skipped, as its empty path would make "/" the
        // prefix and let everything in.
        const QString dir = QFileInfo(f).canonicalFilePath();
        if (!dir.isEmpty() && canonical.startsWith(dir + QLatin1Char('/')))
            inside = true;
    }
    if (!inside)
        return {};
    // Matching by content ignores the extension: a text file named "a.png" is refused, a picture
    // without an extension is accepted.
    const QString type = QMimeDatabase().mimeTypeForFile(canonical, QMimeDatabase::MatchContent).name();
    if (type.startsWith(QLatin1String("image/")) || type.startsWith(QLatin1String("video/")) ||
        type == QLatin1String("application/dicom"))
        return canonical;
    return {};
}

// ---- the patient's attachments

TPatientAttachments::TPatientAttachments(const QString &path) : Receiver(std::make_unique<QObject>())
{
    ReadList(path);
}

TPatientAttachments::~TPatientAttachments() = default;

namespace {
// The lookup a TFolderListingReuse keeps (its folders listed once) while one lives.
struct FolderListingReuse {
    // Counts the living reusers so that they can nest. Being per thread, the count and the lookup
    // need no lock, but a reuser has effect only in the thread that made it.
    int Reusers = 0;
    std::optional<TPatientFileLookup> Lookup;
};
thread_local FolderListingReuse g_reuse;
} // namespace

TPatientAttachments::TFolderListingReuse::TFolderListingReuse()
{
    // The outermost reuser creates the lookup, inner ones share it.
    if (g_reuse.Reusers++ == 0)
        g_reuse.Lookup.emplace();
}

TPatientAttachments::TFolderListingReuse::~TFolderListingReuse()
{
    // The last one drops it, so files added to a folder later are seen by the next lookup.
    if (--g_reuse.Reusers == 0)
        g_reuse.Lookup.reset();
}

QString TPatientAttachments::ListPathFor(const QString &patientsBase, const QString &patientCode)
{
    if (patientsBase.isEmpty())
        return {};
    // Archives written elsewhere do not keep the letter case of the code.
    const QString extension = QStringLiteral(".prt");
    return g_reuse.Lookup ? g_reuse.Lookup->CodeFilePath(patientsBase, patientCode, extension)
                          : PatientCodeFilePath(patientsBase, patientCode, extension);
}

QString TPatientAttachments::AttachmentFolder()
{
    return PatientsBaseFolder() + QStringLiteral("/Attachment");
}

void TPatientAttachments::ReadList(const QString &path)
{
    // Emptied before the path is tested, so reading an empty path clears the lists.
    UltrasoundImages.clear();
    UltrasoundMovies.clear();
    XrayImages.clear();
    XrayMovies.clear();
    if (path.isEmpty())
        return;
    const CIniFile ini(path, TIniLinks::ArchiveFile);
    ReportIfLink(ini);
    const QString section = LoadText(2802);
    const QString us = LoadText(1252), xray = LoadText(197), image = LoadText(2003), movie = LoadText(198);
    // A key belongs to the first kind whose two words, joined by "_", it contains in the same
    // letter case. The words come from the program's texts, so those texts are part of the file
    // format.
    const struct {
        QString Kind;
        QStringList *List;
    } kinds[] = {
        {us + QLatin1Char('_') + image, &UltrasoundImages},
        {us + QLatin1Char('_') + movie, &UltrasoundMovies},
        {xray + QLatin1Char('_') + image, &XrayImages},
        {xray + QLatin1Char('_') + movie, &XrayMovies},
    };
    for (const QString &key : ini.ReadSection(section)) {
        QStringList *list = nullptr;
        for (const auto &k : kinds)
            if (key.contains(k.Kind, Qt::CaseSensitive)) {
                list = k.List;
                break;
            }
        if (!list)
            continue;
        // A refused value is skipped silently; this list is never written back, so leaving it out
        // loses nothing on the disk.
        const Resolved r = ResolveAttachment(ini.ReadString(section, key, QString()));
        if (r.Result == Lookup::Found)
            list->append(r.Path);
        else if (r.Result == Lookup::Missing)
            ReportMissing(2804, r.Path);
    }
}

bool TPatientAttachments::HasEntries() const
{
    return !UltrasoundImages.isEmpty() || !UltrasoundMovies.isEmpty() || !XrayImages.isEmpty() ||
           !XrayMovies.isEmpty();
}

void TPatientAttachments::BuildMenu(QMenu *menu)
{
    ResetMenu(menu);
    // The menu's earlier actions belong to earlier lists: their connections end here.
    Receiver = std::make_unique<QObject>();
    // Capturing this is sound because the connections hang on Receiver, a member that is destroyed
    // with the object.
    const auto open = [this](int tag) { OpenFile(tag); };
    const struct {
        int Title;
        QStringList *Images, *Movies;
        int ImageTag, MovieTag;
    } groups[] = {
        {1252, &UltrasoundImages, &UltrasoundMovies, 1 * kMenuTagStep, 2 * kMenuTagStep},
        {197, &XrayImages, &XrayMovies, 3 * kMenuTagStep, 4 * kMenuTagStep},
    };
    for (const auto &g : groups) {
        if (g.Images->isEmpty() && g.Movies->isEmpty())
            continue;
        QMenu *top = menu->addMenu(LoadText(g.Title));
        if (!g.Images->isEmpty()) {
            QMenu *sub = top->addMenu(LoadText(2003));
            for (int i = 0; i < g.Images->size(); ++i)
                FileAction(sub, g.Images->at(i), g.ImageTag + i, Receiver.get(), open);
        }
        if (!g.Movies->isEmpty()) {
            QMenu *sub = top->addMenu(LoadText(198));
            for (int i = 0; i < g.Movies->size(); ++i)
                FileAction(sub, g.Movies->at(i), g.MovieTag + i, Receiver.get(), open);
        }
    }
}

void TPatientAttachments::ShowMenu(QWidget *button, QMenu *menu)
{
    if (!button || !menu)
        return;
    BuildMenu(menu);
    PopUpUnder(button, menu);
}

QStringList *TPatientAttachments::ListOfTag(int tag)
{
    if (tag < kMenuTagStep)
        return nullptr;
    if (tag < 2 * kMenuTagStep)
        return &UltrasoundImages;
    if (tag < 3 * kMenuTagStep)
        return &UltrasoundMovies;
    if (tag < 4 * kMenuTagStep)
        return &XrayImages;
    // The last list has no upper bound: every tag from 4000 up is an X-ray film.
    return &XrayMovies;
}

void TPatientAttachments::OpenFile(int tag)
{
    const QStringList *list = ListOfTag(tag);
    if (!list)
        return;
    // The min() keeps to that open end: 3002 gives 3002 - 3000 = 2, and 5003 gives 5003 - 4000 =
    // 1003 rather than 3.
    const int i = tag - std::min(tag / kMenuTagStep, 4) * kMenuTagStep;
    // A menu can outlast a re-read of the lists, so an index past the end is ignored.
    if (i < 0 || i >= list->size())
        return;
    OpenChecked(list->at(i), {AttachmentFolder()});
}

// ---- the measurement's 3D-view files

TIzmerViewFiles::TIzmerViewFiles(TIzmerPanel *panel, const QString &path, bool readOnly)
    : OwnerPanel(panel), ListPath(path), ReadOnly(readOnly), Receiver(std::make_unique<QObject>())
{
    // Must come before the kept views are added, because reading clears the stored references;
    // those already in the file are then not added twice.
    ReadList();
    if (ReadOnly || ListPath.isEmpty())
        return;
    // The views an earlier save of this list could not write are this list's again, and are written now.
    const auto kept = KeptViews().find(KeptKey(ListPath));
    if (kept == KeptViews().end())
        return;
    // Copied and erased before the write: erasing ends the entry's life, and if this write fails
    // too, the views are in the Added lists for the destructor to try again and, failing that, to
    // keep.
    const TKeptViews views = kept->second;
    KeptViews().erase(kept);
    for (const QString &image : views.Images)
        AddImage(image);
    for (const QString &movie : views.Movies)
        AddMovie(movie);
    WriteTelling();
}

TIzmerViewFiles::~TIzmerViewFiles()
{
    // Never an exception out of a destructor: a failed write is shown, and what it could not list is kept.
    if (WriteTelling())
        return;
    // Appended rather than assigned, since another object of the same list may have left views
    // here already.
    TKeptViews &kept = KeptViews()[KeptKey(ListPath)];
    kept.Images += AddedImages;
    kept.Movies += AddedMovies;
}

bool TIzmerViewFiles::WriteTelling()
{
    QString failure;
    try {
        // Returns without writing when nothing changed, which counts as success.
        WriteList();
        return true;
    } catch (const EFileNotOnDisk &e) {
        // Named, its folder's flush failed: the list holds every reference (what is on disk is told).
        ShowMessageBox(e.Text);
        return true;
    } catch (const EOSError &e) {
        failure = e.Text;
    } catch (const std::exception &e) {
        failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        failure = LoadText(1125);
    }
    // Only the names are shown, on a line of their own below the failure; with no added views the
    // failure stands alone.
    QStringList names;
    for (const QString &path : AddedImages + AddedMovies)
        names << QFileInfo(path).fileName();
    if (!names.isEmpty())
        failure += QLatin1Char('\n') +
                   FormatNumberedText(LoadText(TextViewsNotListed), {names.join(QStringLiteral(", "))});
    ShowMessageBox(failure);
    return false;
}

QStringList TIzmerViewFiles::Folders() const
{
    QStringList folders;
    // The folder beside the list comes first, so its file wins over one of the same name in the
    // patients base. When the list lies directly in the base, both are one folder and the
    // duplicate is removed.
    if (!ListPath.isEmpty())
        folders << QFileInfo(ListPath).absolutePath() + QStringLiteral("/3DView");
    if (!PatientsBaseFolder().isEmpty())
        folders << QDir(PatientsBaseFolder()).absolutePath() + QStringLiteral("/3DView");
    folders.removeDuplicates();
    return folders;
}

void TIzmerViewFiles::ReadList()
{
    if (ListPath.isEmpty() || !QFileInfo::exists(ListPath))
        return;
    ViewImages.clear();
    ViewMovies.clear();
    StoredImages.clear();
    StoredMovies.clear();
    Changed = false;
    const CIniFile ini(ListPath, TIniLinks::ArchiveFile);
    ReportIfLink(ini);
    const QString section = LoadText(2802), image = LoadText(2003), movie = LoadText(198);
    const QStringList folders = Folders();
    for (const QString &key : ini.ReadSection(section)) {
        // A key containing both words counts as a picture.
        const bool isImage = key.contains(image, Qt::CaseSensitive);
        if (!isImage && !key.contains(movie, Qt::CaseSensitive))
            continue;
        // Stored raw before it is resolved: missing and refused values are not offered, yet
        // WriteList must write them back.
        const QString value = ini.ReadString(section, key, QString());
        (isImage ? StoredImages : StoredMovies).append(value);
        const Resolved r = ResolveViewFile(value, folders);
        if (r.Result == Lookup::Found)
            (isImage ? ViewImages : ViewMovies).append(r.Path);
        else if (r.Result == Lookup::Missing)
            ReportMissing(2910, r.Path);
    }
}

void TIzmerViewFiles::WriteList()
{
    if (ReadOnly || ListPath.isEmpty() || !Changed)
        return;
    // Read afresh from the disk, so the keys this class does not manage are carried over as they
    // are now.
    CIniFile ini(ListPath, TIniLinks::ArchiveFile);
    const QString section = LoadText(2802), image = LoadText(2003), movie = LoadText(198);
    // Old keys go first because the new ones are numbered from 1: with two pictures, a former "_7"
    // would otherwise remain beside "_1" and "_2" and be read as a third.
    for (const QString &key : ini.ReadSection(section))
        if (key.contains(image, Qt::CaseSensitive) || key.contains(movie, Qt::CaseSensitive))
            ini.DeleteKey(section, key);
    // Avoids creating a file just to hold an empty list.
    if (StoredImages.isEmpty() && StoredMovies.isEmpty() && !ini.FileExisted())
        return;
    for (int i = 0; i < StoredImages.size(); ++i)
        ini.WriteString(section, image + QLatin1Char('_') + QString::number(i + 1), StoredImages[i]);
    for (int i = 0; i < StoredMovies.size(); ++i)
        ini.WriteString(section, movie + QLatin1Char('_') + QString::number(i + 1), StoredMovies[i]);
    try {
        // Any other exception passes through with Changed and the Added lists untouched, which is
        // what lets the destructor retry the write and keep the views.
        UpdateProfileFile(ini);
    } catch (const EFileNotOnDisk &) {
        // The list has its name, only its folder's flush failed: it holds every reference, nothing is left
        // to write.
        Changed = false;
        AddedImages.clear();
        AddedMovies.clear();
        throw;
    }
    Changed = false;
    AddedImages.clear();
    AddedMovies.clear();
}

void TIzmerViewFiles::Add(const QString &path, QStringList &stored, QStringList &offered)
{
    if (path.isEmpty() || stored.contains(path))
        return;
    // The reference is listed even when the file cannot be shown now; only the menu depends on the
    // lookup below. Two references can resolve to one file, which is then offered once.
    stored.append(path);
    Changed = true;
    const Resolved r = ResolveViewFile(path, Folders());
    if (r.Result == Lookup::Found && !offered.contains(r.Path))
        offered.append(r.Path);
}

void TIzmerViewFiles::AddImage(const QString &path)
{
    // Tested before Add, which puts the path into StoredImages; afterwards it would always look
    // like a known one and never be recorded as added.
    if (!path.isEmpty() && !StoredImages.contains(path))
        AddedImages.append(path);
    Add(path, StoredImages, ViewImages);
}
void TIzmerViewFiles::AddMovie(const QString &path)
{
    if (!path.isEmpty() && !StoredMovies.contains(path))
        AddedMovies.append(path);
    Add(path, StoredMovies, ViewMovies);
}

void TIzmerViewFiles::BuildMenu(QMenu *menu, const QString &view3DCaption)
{
    ResetMenu(menu);
    // Replacing the object cuts the connections made for an earlier menu before new ones are made.
    Receiver = std::make_unique<QObject>();
    const auto open = [this](int tag) { OpenFile(tag); };
    if (!ViewImages.isEmpty()) {
        QMenu *sub = menu->addMenu(LoadText(2003));
        // Pictures count from 1000 and films from 2000, so each must stay below the next thousand
        // for OpenFile to find it; the first film has tag 2000.
        for (int i = 0; i < ViewImages.size(); ++i)
            FileAction(sub, ViewImages[i], kMenuTagStep + i, Receiver.get(), open);
    }
    if (!ViewMovies.isEmpty()) {
        QMenu *sub = menu->addMenu(LoadText(198));
        for (int i = 0; i < ViewMovies.size(); ++i)
            FileAction(sub, ViewMovies[i], 2 * kMenuTagStep + i, Receiver.get(), open);
    }
    menu->addSeparator();
    QAction *view = menu->addAction(view3DCaption);
    view->setData(kView3DTag);
    QObject::connect(view, &QAction::triggered, Receiver.get(), [open] { RunGuarded([&] { open(kView3DTag); }); });
}

void TIzmerViewFiles::ShowMenu(QWidget *button, QMenu *menu)
{
    if (!button)
        return;
    // HasFiles looks at the offered files only, so a list whose references are all missing opens
    // the 3D window directly, even without a menu.
    if (!HasFiles()) {
        if (OwnerPanel)
            OwnerPanel->ToggleView3D();
        return;
    }
    if (!menu)
        return;
    // The button's tool tip becomes the caption of the 3D item, so both read the same.
    BuildMenu(menu, button->toolTip());
    PopUpUnder(button, menu);
}

void TIzmerViewFiles::OpenFile(int tag)
{
    if (tag == kView3DTag) {
        // The panel pointer turns null when the panel is destroyed, so a late click does nothing.
        if (OwnerPanel)
            OwnerPanel->ToggleView3D();
        return;
    }
    const QStringList *list = tag >= kMenuTagStep && tag < 2 * kMenuTagStep       ? &ViewImages
                              : tag >= 2 * kMenuTagStep && tag < 3 * kMenuTagStep ? &ViewMovies
                                                                                  : nullptr;
    if (!list)
        return;
    // 2004 picks ViewMovies and index 4. The tag is at least 1000 here, so the remainder cannot be
    // negative and only the upper end needs a test.
    const int i = tag % kMenuTagStep;
    if (i < list->size())
        OpenChecked(list->at(i), Folders());
}
