#pragma once
// The pictures and films tied to a measurement: the patient's attachment list (an INI file "<code>.prt"
// in the patients base naming ultrasound and X-ray pictures and films of its folder "Attachment") and
// the measurement's 3D-view list (an INI file beside the measurement file, extension ".att", naming the
// pictures and films saved from its 3D view in a folder "3DView"). Each layer panel owns one list of each
// kind; its buttons show them as menus, and a chosen file opens in the desktop's viewer.
//
// The lists travel with archives, so their values are outside input: a file is offered only when it
// resolves, links followed, inside its own folder, is a regular file and its content is a picture or a
// film; the same is checked again when it is opened. A listed file that is missing is reported once per
// path and run and stays listed (an archive copied without its folders must not lose its references).
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

class QMenu;
class QWidget;
class TIzmerPanel;

// Opens a file in the desktop's viewer.
class TFileOpener {
public:
    virtual ~TFileOpener() = default;
    // Starts the viewer and returns at once; a failure reports nothing.
    virtual void Open(const QString &path) = 0;
};

// The program's opener: xdg-open with the path as its one argument, started detached, never through a
// shell.
class TDesktopOpener : public TFileOpener {
public:
    void Open(const QString &path) override;
};

// The opener in use (the desktop's unless replaced); tests install a recording one. Null restores the
// desktop's. Returns the previous one.
TFileOpener &FileOpener();
TFileOpener *SetFileOpener(TFileOpener *opener);

// A file name that does not exist yet: the name itself, else the name with "_1", "_2", ... put before
// its extension (the last '.' of the file's own name, with the dot; possibly none).
QString UniqueFileName(const QString &name);

// The canonical path of a file that may be shown: it exists as a regular file (links followed) inside
// one of `folders` and its content is a picture, a film or a DICOM image; else empty.
QString ViewableFile(const QString &path, const QStringList &folders);

// The menu tags of the lists: 1000 + i for entry i of the first list, 2000 + i of the second, ...
inline constexpr int kMenuTagStep = 1000;
// The 3D-view menu's item that opens or closes the 3D window.
inline constexpr int kView3DTag = 3000;

class TPatientAttachments {
public:
    // path: the ".prt" file; empty for none (the lists stay empty).
    explicit TPatientAttachments(const QString &path);
    ~TPatientAttachments();
    TPatientAttachments(const TPatientAttachments &) = delete;
    TPatientAttachments &operator=(const TPatientAttachments &) = delete;

    // The ".prt" of a patient code in a patients base: "<base>/<stem>.prt", else a file of that name in
    // another letter case; empty when the code gives no file name.
    static QString ListPathFor(const QString &patientsBase, const QString &patientCode);
    // While one lives, ListPathFor lists a patients base folder once for all the codes it is asked for
    // (the bands of many patients opened at once), instead of once per code that has no exact file name.
    class TFolderListingReuse {
    public:
        TFolderListingReuse();
        ~TFolderListingReuse();
        TFolderListingReuse(const TFolderListingReuse &) = delete;
        TFolderListingReuse &operator=(const TFolderListingReuse &) = delete;
    };
    // The folder the values of a ".prt" are relative to: "<patients base>/Attachment".
    static QString AttachmentFolder();

    void ReadList(const QString &path);
    bool HasEntries() const;
    // Fills the menu (emptied first) with the lists' structure and tags (the actions' data).
    void BuildMenu(QMenu *menu);
    // The attachment button's click: builds the menu and pops it up under the button.
    void ShowMenu(QWidget *button, QMenu *menu);
    // A menu item's click: opens the entry the tag names, when it may still be shown.
    void OpenFile(int tag);

    QStringList UltrasoundImages, UltrasoundMovies, XrayImages, XrayMovies;

private:
    QStringList *ListOfTag(int tag);
    // The menu's actions call back through this object: they fall silent once the lists are gone.
    std::unique_ptr<QObject> Receiver;
};

class TIzmerViewFiles {
public:
    // path: the ".att" file; empty for none. readOnly: never writes the file (a derived view shows
    // another panel's measurement). A list whose last save failed gets the files kept for it then (see the
    // destructor) and is written at once.
    TIzmerViewFiles(TIzmerPanel *panel, const QString &path, bool readOnly = false);
    // Writes the list when files were added. A save that fails (the list on the disk as it was) keeps the
    // files added for this list while the program runs, for the next TIzmerViewFiles of it, and the box
    // names them after the failure (text 30960).
    ~TIzmerViewFiles();
    TIzmerViewFiles(const TIzmerViewFiles &) = delete;
    TIzmerViewFiles &operator=(const TIzmerViewFiles &) = delete;

    // The folders a 3D-view file may lie in: "3DView" beside the list and in the patients base.
    QStringList Folders() const;

    void ReadList();
    // Only when files were added: the list's picture and film keys are written anew (Image_1 ..,
    // Movie_1 .., every reference kept, missing ones too); other keys stay as they are.
    void WriteList();
    // A picture or film the 3D window saved (full path); listed once.
    void AddImage(const QString &path);
    void AddMovie(const QString &path);
    bool HasFiles() const { return !ViewImages.isEmpty() || !ViewMovies.isEmpty(); }

    void BuildMenu(QMenu *menu, const QString &view3DCaption);
    // The 3D button's click: the menu of the saved files, or with none the 3D window at once.
    void ShowMenu(QWidget *button, QMenu *menu);
    void OpenFile(int tag);

    QPointer<TIzmerPanel> OwnerPanel;
    QString ListPath;
    QStringList ViewImages, ViewMovies; // the files offered

private:
    void Add(const QString &path, QStringList &stored, QStringList &offered);
    // WriteList; a failure is shown with the files the list on the disk lacks. False when it failed.
    bool WriteTelling();
    QStringList StoredImages, StoredMovies; // every reference of the list, as stored
    QStringList AddedImages, AddedMovies;   // the references added that the list on the disk lacks
    bool Changed = false;
    bool ReadOnly = false;
    std::unique_ptr<QObject> Receiver;
};
