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
