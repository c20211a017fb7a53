#pragma once
// OLE2 compound files (the container of Excel 97 workbooks) over libgsf: every stream and storage of a
// file is read into memory, streams may be replaced or added, and the whole tree is written again as a
// version 3 file (512-byte sectors). Version 3 and 4 files are read. Streams and storages the program
// does not touch are copied over unchanged, with the class identifiers of the root and the storages.
// Malformed containers (sector chains that loop or leave the file, directory loops, truncated headers)
// are refused with ECompoundFile, never read out of bounds.
#include <QByteArray>
#include <QString>
#include <stdexcept>
#include <vector>

class ECompoundFile : public std::runtime_error {
public:
    explicit ECompoundFile(const QString &text) : std::runtime_error(text.toStdString()), Text(text) {}
    const QString Text;
};

class CCompoundFile {
public:
    struct Entry {
        QString Name;
        bool Storage = false;
        QByteArray Data;             // streams
        QByteArray ClassId;          // storages: 16 bytes, or empty
        std::vector<Entry> Children; // storages
    };

    CCompoundFile() = default;
    // Parses a compound file. Throws ECompoundFile.
    static CCompoundFile FromBytes(const QByteArray &bytes);
    // The whole file as a version 3 compound file. Throws ECompoundFile when libgsf fails.
    QByteArray ToBytes() const;

    // A stream of the root storage by name (compared without regard to case, as the format does).
    const Entry *FindStream(const QString &name) const;
    bool HasStream(const QString &name) const { return FindStream(name) != nullptr; }
    QByteArray Stream(const QString &name) const;
    // Replaces the root stream of that name (keeping its place and spelling), or adds it.
    void SetStream(const QString &name, const QByteArray &data);

    Entry Root{QString(), true, {}, {}, {}};
};
