#include "platform/ini.h"

#include "platform/codepage.h"
#include "platform/filecopy.h"
#include "platform/oserror.h"
#include "platform/regularfile.h"
#include "platform/stalefiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool IsBlank(QChar c) { return c == u' ' || c == u'\t'; }

QString TrimBlanks(const QString &s)
{
    int b = 0, e = int(s.size());
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && (IsBlank(s[e - 1]) || s[e - 1] == u'\r'))
        --e;
    return s.mid(b, e - b);
}

// fileName is a name of the file (already trimmed); the name asked for is trimmed the same way, so a
// name given with a blank at its end ("ovary diseases ") finds the line that was written with it.
bool SameName(const QString &fileName, const QString &asked)
{
    return fileName.compare(TrimBlanks(asked), Qt::CaseInsensitive) == 0;
}

// A value is one line: line breaks inside it would split it into other keys.
QString OneLine(const QString &value)
{
    QString v = value;
    v.replace(u'\r', u' ');
    v.replace(u'\n', u' ');
    return v;
}

// err: the system's reason of the failed step (a write, the file's flush, the rename; or the folder's flush
// after the new version got its name: the file may then not be on the disk), told on the next line; 0 for
// none.
[[noreturn]] void WriteError(const QString &path, int err = 0)
{
    const QString text = QStringLiteral("Unable to write to %1").arg(path);
    throw EOSError(err == 0 ? text : text + QLatin1Char('\n') + SystemErrorReason(err));
}
} // namespace

CIniFile::Line CIniFile::Parse(const QByteArray &raw)
{
    Line line;
    line.Raw = raw;
    const QString text = TrimBlanks(cp936::ToUnicode(raw));
    if (text.startsWith(u'[')) {
        const int close = int(text.indexOf(u']'));
        line.LineKind = Kind::Section;
        line.Name = TrimBlanks(close < 0 ? text.mid(1) : text.mid(1, close - 1));
        return line;
    }
    if (text.startsWith(u';'))
        return line;
    const int eq = int(text.indexOf(u'='));
    if (eq < 0)
        return line;
    line.LineKind = Kind::Key;
    line.Name = TrimBlanks(text.left(eq));
    line.Value = TrimBlanks(text.mid(eq + 1));
    return line;
}

CIniFile::CIniFile(const QString &path, TIniLinks links) : FPath(path), FLinks(links)
{
    struct stat st {};
    if (links == TIniLinks::ArchiveFile && ::lstat(FileNameBytes(path).constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        FExisted = FUnreadable = FIsLink = true;
        return;
    }
    // Only a regular file is read (a FIFO or a device would block or never end).
    QFile f;
    const RegularFileStatus status = OpenRegularFile(f, path);
    if (status == RegularFileStatus::Missing)
        return;
    FExisted = true;
    if (status != RegularFileStatus::Opened) {
        FUnreadable = true;
        return;
    }
    const QByteArray all = f.readAll();
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0)
            end = all.size();
        QByteArray raw = all.mid(start, end - start);
        if (raw.endsWith('\r'))
            raw.chop(1);
        FLines.push_back(Parse(raw));
        start = end + 1;
    }
}

int CIniFile::FindSection(const QString &section) const
{
    for (int i = 0; i < int(FLines.size()); ++i)
        if (FLines[i].LineKind == Kind::Section && SameName(FLines[i].Name, section))
            return i;
    return -1;
}

int CIniFile::SectionEnd(int s) const
{
    int i = s + 1;
    while (i < int(FLines.size()) && FLines[i].LineKind != Kind::Section)
        ++i;
    return i;
}

int CIniFile::FindKey(const QString &section, const QString &key) const
{
    const int s = FindSection(section);
    if (s < 0)
        return -1;
    const int end = SectionEnd(s);
    for (int i = s + 1; i < end; ++i)
        if (FLines[i].LineKind == Kind::Key && SameName(FLines[i].Name, key))
            return i;
    return -1;
}

QString CIniFile::ReadString(const QString &section, const QString &key, const QString &def) const
{
    const int i = FindKey(section, key);
    QString v = i < 0 ? def : FLines[i].Value;
    if (v.size() > 1 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    QByteArray bytes = cp936::FromUnicode(v);
    if (bytes.size() > IniMaxValueBytes)
        v = cp936::ToUnicode(cp936::Cut(bytes, IniMaxValueBytes));
    return v;
}

bool CIniFile::KeyExists(const QString &section, const QString &key) const { return FindKey(section, key) >= 0; }

bool CIniFile::SectionExists(const QString &section) const { return FindSection(section) >= 0; }

QStringList CIniFile::ReadSection(const QString &section) const
{
    QStringList keys;
    const int s = FindSection(section);
    if (s < 0)
        return keys;
    const int end = SectionEnd(s);
    for (int i = s + 1; i < end; ++i)
        if (FLines[i].LineKind == Kind::Key && !keys.contains(FLines[i].Name, Qt::CaseInsensitive))
            keys << FLines[i].Name;
    return keys;
}

QStringList CIniFile::ReadSections() const
{
    QStringList names;
    for (const Line &l : FLines)
        if (l.LineKind == Kind::Section && !names.contains(l.Name, Qt::CaseInsensitive))
            names << l.Name;
    return names;
}

void CIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    const QString v = OneLine(value);
    const int k = FindKey(section, key);
    if (k >= 0) {
        if (FLines[k].Value != v)
            FLines[k] = Parse(cp936::FromUnicode(FLines[k].Name + u'=' + v));
        return;
    }
    const Line line = Parse(cp936::FromUnicode(key + u'=' + v));
    int s = FindSection(section);
    if (s < 0) {
        if (!FLines.empty() && !TrimBlanks(cp936::ToUnicode(FLines.back().Raw)).isEmpty())
            FLines.push_back(Parse(QByteArray()));
        FLines.push_back(Parse(cp936::FromUnicode(u'[' + section + u']')));
        FLines.push_back(line);
        return;
    }
    // Behind the last key or other non-blank line of the section, before the blank lines that end it.
    int at = SectionEnd(s);
    while (at > s + 1 && FLines[at - 1].LineKind == Kind::Other &&
           TrimBlanks(cp936::ToUnicode(FLines[at - 1].Raw)).isEmpty())
        --at;
    FLines.insert(FLines.begin() + at, line);
}

void CIniFile::DeleteKey(const QString &section, const QString &key)
{
    for (int k = FindKey(section, key); k >= 0; k = FindKey(section, key))
        FLines.erase(FLines.begin() + k);
}

void CIniFile::EraseSection(const QString &section)
{
    for (int s = FindSection(section); s >= 0; s = FindSection(section))
        FLines.erase(FLines.begin() + s, FLines.begin() + SectionEnd(s));
}

QByteArray CIniFile::ToBytes() const
{
    QByteArray out;
    for (const Line &l : FLines) {
        out += l.Raw;
        out += "\r\n";
    }
    return out;
}

bool ReplaceFileContents(const QString &path, const QByteArray &bytes, bool *named)
{
    // A link is saved through: its target gets the new contents and the link stays.
    return ReplaceFileBytes(ReplacementTarget(FileNameBytes(path)), bytes, nullptr, named);
}

bool ReplaceArchiveFileContents(const QString &path, const QByteArray &bytes, bool *named)
{
    return ReplaceFileBytes(FileNameBytes(path), bytes, nullptr, named);
}

void CIniFile::UpdateFile(int *notFlushed) const
{
    if (notFlushed)
        *notFlushed = 0;
    // A link of an archive file is replaced, never followed: nothing was read through it, so nothing of it is
    // lost. Any other unreadable file is never replaced by the part of it we could not read.
    const bool archive = FLinks == TIniLinks::ArchiveFile;
    if (FUnreadable && !(archive && FIsLink))
        WriteError(FPath);
    // What a save of this very file killed half-way left beside it goes first (also under a name too long
    // to be carried whole, which no scan of a folder by the form of its names knows); a save under way
    // elsewhere holds its own locked. Beside the file the save replaces: a link's target, or the archive
    // file's own name.
    const QByteArray path = FileNameBytes(FPath);
    RemoveStaleSaveTempsOf(archive ? path : ReplacementTarget(path));
    // A file this user may not write is never replaced (ReplaceFileBytes): the reason is told.
    bool named = false;
    if (archive ? ReplaceArchiveFileContents(FPath, ToBytes(), &named) : ReplaceFileContents(FPath, ToBytes(), &named))
        return;
    const int err = errno;
    if (!named || !notFlushed)
        WriteError(FPath, err);
    *notFlushed = err != 0 ? err : EIO;
}

QString GetPrivateProfileString(const QString &section, const QString &key, const QString &def,
                                const QString &path)
{
    return CIniFile(path).ReadString(section, key, def);
}

void WritePrivateProfileString(const QString &section, const QString &key, const QString &value,
                               const QString &path)
{
    CIniFile ini(path);
    ini.WriteString(section, key, value);
    ini.UpdateFile();
}
