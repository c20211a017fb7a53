#pragma once
// Resources of a Windows PE resource-only module (32-bit or 64-bit), read from the file's bytes without
// loading or running anything: the string table, RCDATA by name and the version resource.
// Every offset is checked against the file; the resource tree is walked to its fixed depth of three
// (type, name, language) with a bound on the entries visited, so truncated, malformed or hostile files
// are refused with EPEFormat, never read out of bounds.
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

class EPEFormat : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CPEResourceModule {
public:
    // Checks the headers and the resource tree. Throws EPEFormat.
    explicit CPEResourceModule(QByteArray image);
    // Reads the file (at most MaxFileSize bytes); null when it cannot be read or is not a valid module,
    // with the reason in *error when given.
    static std::unique_ptr<CPEResourceModule> Open(const QString &path, QString *error = nullptr);
    static constexpr qint64 MaxFileSize = 64 * 1024 * 1024;

    // String id of the string table (RT_STRING); empty optional when the table lacks it (or it is empty).
    std::optional<QString> LoadString(int id) const;
    // The data of the RCDATA resource of that name (names compare without regard to case).
    std::optional<QByteArray> FindRCData(const QString &name) const;
    // The "FileVersion" string of the first translation, else the fixed file version "%d.%d.%d.%d";
    // empty optional when the module has no version resource.
    std::optional<QString> FileVersion() const;

private:
    struct Section {
        quint32 VirtualAddress, VirtualSize, RawSize, RawOffset;
    };
    // File offset of len bytes at the relative virtual address. Throws EPEFormat when not in the file.
    quint32 RvaToOffset(quint32 rva, quint32 len) const;
    quint16 U16(quint64 off) const;
    quint32 U32(quint64 off) const;
    // Offset (from the resource root) of the entry's target in the directory at dirOff, or empty.
    std::optional<quint32> FindEntry(quint32 dirOff, const QString *name, quint32 id) const;
    // Data of the first language of resource (type, name or id): file offset and size.
    std::optional<std::pair<quint32, quint32>> FindData(quint32 type, const QString *name, quint32 id) const;
    void CheckTree() const;

    QByteArray FImage;
    Section FSections[96] = {};
    int FSectionCount = 0;
    quint32 FResourceRoot = 0; // file offset of the root directory
    bool FHasResources = false;
};
