#pragma once
// Windows-profile INI files (the rules of GetPrivateProfileString / WritePrivateProfileString):
// sections and keys compare without regard to case, and without the blanks around the name asked for, as
// the names of the file are read without theirs (a new line keeps the name as given); lines the program
// does not know (other sections, other keys, comments) keep their bytes and their order; a new key goes to
// the end of its section, a new section to the end of the file; reading drops one pair of enclosing ' or " and returns at most
// IniMaxValueBytes bytes; lines end in CR LF; the file holds code page 936 bytes.
// Saving writes a temporary file in the same folder and renames it over the old one, so a failed write
// leaves the previous file as it was; the failure throws EOSError "Unable to write to <path>".
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

// A profile value is read into a 2048-byte buffer: at most 2047 bytes of text.
constexpr int IniMaxValueBytes = 2047;

// How a profile treats a symbolic link at its path. The settings file, which the user places, is read
// and saved through a link. A file inside a patients base or an archive (a card, an attachment list) is
// never read or written through one: a link there is read as an unreadable file, and saving replaces
// the link itself by a regular file.
enum class TIniLinks { Follow, ArchiveFile };

class CIniFile {
public:
    // Reads the file when it exists; a missing or unreadable file gives an empty profile (an unreadable
    // one is never overwritten, except a link of an archive file, which saving replaces).
    explicit CIniFile(const QString &path, TIniLinks links = TIniLinks::Follow);

    const QString &Path() const { return FPath; }
    bool FileExisted() const { return FExisted; }
    // The path names something that could not be read as a file (no access, a FIFO, a device, a
    // folder): the profile is empty and UpdateFile refuses to replace it.
    bool Unreadable() const { return FUnreadable; }
    // An archive file's path is a symbolic link (also Unreadable: nothing was read through it).
    bool IsLink() const { return FIsLink; }

    // The value of the key, or def when the section or key is missing.
    QString ReadString(const QString &section, const QString &key, const QString &def) const;
    bool KeyExists(const QString &section, const QString &key) const;
    bool SectionExists(const QString &section) const;
    // Key names of the section in file order (each name once).
    QStringList ReadSection(const QString &section) const;
    QStringList ReadSections() const;

    // Changes the profile in memory; UpdateFile writes it.
    void WriteString(const QString &section, const QString &key, const QString &value);
    void DeleteKey(const QString &section, const QString &key);
    void EraseSection(const QString &section);

    // Writes the whole profile (temporary file + rename). Throws EOSError on failure. notFlushed (when
    // given): a save whose new version got its name, only the flush of its folder failed, does not throw
    // but puts the system's error number there (0 when the save was flushed): the file holds the profile,
    // the disk did not confirm it.
    void UpdateFile(int *notFlushed = nullptr) const;
    // The bytes UpdateFile writes.
    QByteArray ToBytes() const;

private:
    enum class Kind { Other, Section, Key };
    struct Line {
        QByteArray Raw; // the line's bytes without its line end
        Kind LineKind = Kind::Other;
        QString Name;   // section or key name, trimmed
        QString Value;  // key value, trimmed (keys only)
    };
    static Line Parse(const QByteArray &raw);
    // Index of the section header line, or -1.
    int FindSection(const QString &section) const;
    // End of the section that starts at header index s (index of the next header or size()).
    int SectionEnd(int s) const;
    int FindKey(const QString &section, const QString &key) const;

    QString FPath;
    TIniLinks FLinks = TIniLinks::Follow;
    bool FExisted = false;
    bool FUnreadable = false;
    bool FIsLink = false;
    std::vector<Line> FLines;
};

// Replaces the file's contents through a temporary file in the same folder and a rename; false when any
// step fails, and the previous file is then as it was, unless named (when given) is set: then only the
// flush of the folder after the rename failed (errno tells why), and the new contents have the name. A new file gets the permissions the umask allows,
// an existing one keeps its own. A symbolic link is saved through: its target is replaced, the link kept.
bool ReplaceFileContents(const QString &path, const QByteArray &bytes, bool *named = nullptr);
// The same for a file inside a patients base or an archive (a measurement, a card, an attachment list, a
// protocol): a symbolic link at the path is replaced by a regular file, never written through.
bool ReplaceArchiveFileContents(const QString &path, const QByteArray &bytes, bool *named = nullptr);

// One read or write per call, as the Windows profile functions do. The write throws EOSError.
QString GetPrivateProfileString(const QString &section, const QString &key, const QString &def,
                                const QString &path);
void WritePrivateProfileString(const QString &section, const QString &key, const QString &value,
                               const QString &path);
