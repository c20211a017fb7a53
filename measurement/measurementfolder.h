#pragma once
// An open folder of measurement files and the names of its "*.tdb" entries (any letter case) that are no
// folders, in byte order of the names. Files are opened relative to the folder's handle. Shared by the
// patients list and the norm list, so both see one folder alike.
#include <QByteArray>
#include <dirent.h>
#include <string>
#include <vector>

// The name ends in ".tdb", any letter case.
bool IsTdbName(const char *name);

// The name has the form of a file the program saves in a patients base or an archive folder through a
// temporary file and a rename: a measurement ("*.tdb", any letter case); a patient's card, attachment
// list or examination protocol ("<code stem>.crd", ".prt", ".xml": the stem of a code holds no '.', the
// extension in any letter case, as an existing file of another case is saved where it is); a computerized
// result ("<stamp>.xml"); a measurement's 3D-view list ("<measurement name without its extension>.att");
// a layer's histogram workbook ("<measurement name without ".tdb">_N<layer 1-7>.xls"). Only the
// temporaries of these are the program's leftovers in such a folder.
bool IsArchiveFileName(const QByteArray &name);

// The name has the form of a file created new in a patients base, never in another file's place
// (platform/newfile.h): a measurement ("*.tdb", any letter case) or a capture station's computerized
// result ("<stamp>.xml", the stamp in decimal digits). On a file system without hard links such a name is
// claimed by an empty file first: an empty file of that name beside an abandoned temporary of ours of that
// very name is a killed save's claim (RemoveStaleClaims).
bool IsNewFileName(const QByteArray &name);

// The name has the form of a file the 3D view saves in a folder "3DView" (beside the measurements and in
// the patients base) through a temporary file and a rename: a picture ("*.jpg", "*.jpeg", "*.bmp") or a
// film ("*.avi"), the extension in any letter case. Only the temporaries of these are the program's
// leftovers there.
bool Is3DViewFileName(const QByteArray &name);

// The folder "3DView" of a folder of measurements.
inline constexpr char k3DViewFolder[] = "3DView";

class MeasurementFolder {
public:
    explicit MeasurementFolder(const QByteArray &dir);
    ~MeasurementFolder();
    MeasurementFolder(const MeasurementFolder &) = delete;
    MeasurementFolder &operator=(const MeasurementFolder &) = delete;

    bool IsOpen() const { return Dir != nullptr; }
    int Handle() const { return ::dirfd(Dir); }

    // The names, each with its zero, packed into one buffer; the offsets of the names in name order.
    struct Names {
        std::string Buffer;
        std::vector<size_t> Order;
        // The folder holds the journal of a change of patient data (finished or not; RecoverPatientChanges).
        bool Journals = false;
        const char *At(size_t i) const { return Buffer.data() + Order[i]; }
        size_t size() const { return Order.size(); }
    };

    // Links and file systems without entry types: only a folder is left out; a broken link counts as a
    // file (that cannot be opened). Every call lists the folder anew.
    Names List() const;

private:
    DIR *Dir;
};
