#include "export/Base.h"

#include "export/printing.h"
#include "export/xlsbasetemplate.h"
#include "measurement/codefilename.h"
#include "measurement/patientslist.h"
#include "measurement/recorddates.h"
#include "measurement/statisticsreadout.h"
#include "platform/codepage.h"
#include "platform/electrodemask.h"
#include "platform/filecalls.h"
#include "platform/filecopy.h"
#include "platform/ini.h"
#include "platform/newfile.h"
#include "platform/regularfile.h"
#include "platform/stalefiles.h"
#include "platform/xls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/fileerror.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

#include <algorithm>
#include <utility>

namespace {

// Our own text: the workbook has no free data row left.
constexpr int TextWorkbookFull = 30120;
// "%s is being written by another program. ... Try COPYING again in a moment.": another program held the
// workbook longer than a save waits.
constexpr int TextWrittenByAnotherProgram = 30430;
// "The destination is full, so writing to the workbook %s stopped: ...": the counts of an export that met a
// full destination.
constexpr int TextXlsDestinationFull = 30661;
// Largest workbook file read (a full sheet of 65,531 rows is far below it).
constexpr qint64 MaxWorkbookBytes = 512ll * 1024 * 1024;

QString Text(int id) { return LoadText(id); }

[[noreturn]] void Raise(int id, const QString &arg) { RaiseOSErrorText(id, arg); }

// A write the destination refused for lack of space (IsNoSpaceError): the text the user sees outside an
// export, the folder, the bytes the writing needed there at once, and those a measurement's row adds.
class EDestinationFull : public EOSError {
public:
    EDestinationFull(const QString &text, const QString &folder, long long bytes, long long rowBytes = 0,
                     bool oneFile = false)
        : EOSError(text), Folder(folder), Bytes(bytes), RowBytes(rowBytes), OneFile(oneFile)
    {
    }
    const QString Folder;
    const long long Bytes;
    const long long RowBytes;
    // The rows go into one new file (a workbook still to be published): each further row adds its own
    // bytes, never a second workbook beside the first.
    const bool OneFile;
};

// A write the destination refuses this user whatever is written (a read-only medium or folder, another
// account's workbook): every later measurement of the export would meet it too.
class EWritingRefused : public EFileError {
public:
    explicit EWritingRefused(const EFileError &e) : EFileError(e) {}
};

// RaiseFileErrorText, as EWritingRefused when the system's reason refuses this user's writing there.
[[noreturn]] void RaiseWriteFailure(int textId, const QString &path, int err)
{
    try {
        RaiseFileErrorText(textId, path, err);
    } catch (const EFileError &e) {
        if (err == EACCES || err == EPERM || err == EROFS)
            throw EWritingRefused(e);
        throw;
    }
}

// The room a file of size bytes takes on the file system of folder: whole blocks.
long long BytesOnDisk(const QString &folder, long long bytes)
{
    struct statvfs fs {};
    const long long block =
        ::statvfs(QFile::encodeName(folder).constData(), &fs) == 0 && fs.f_frsize > 0 ? (long long)fs.f_frsize : 1;
    return (bytes + block - 1) / block * block;
}

// The leading decimal number of a text ('.' as decimal point, blanks before it allowed); none when the
// text does not begin with one.
// A value as "%1.2f" shows it, read back.
double TwoDecimals(float v) { return QString::number(double(v), 'f', 2).toDouble(); }

QByteArray ReadWorkbookFile(const QString &path)
{
    QFile f;
    if (OpenRegularFile(f, path) != RegularFileStatus::Opened)
        throw EXlsFormat(QStringLiteral("The file cannot be opened"));
    if (f.size() > MaxWorkbookBytes)
        throw EXlsFormat(QStringLiteral("The file is too large"));
    const QByteArray bytes = f.readAll();
    if (bytes.size() != f.size())
        throw EXlsFormat(QStringLiteral("The file cannot be read"));
    return bytes;
}

// The file at path is an unfinished creation (a creation killed between claiming the name and renaming
// the whole workbook over it leaves an empty file) that no one is finishing now: it is replaced by the
// complete temporary file. False when the file is anything else, or its creator still holds it. Replaced,
// but its folder's flush failed: true with *flushError set to why.
bool TakeOverUnfinishedWorkbook(const QByteArray &temp, const QByteArray &target, int *flushError)
{
    // Open for writing, for the write lock that keeps every other taker out: a file this user may not write
    // (another account's claim) is not taken over, and the workbook's own lock then says why.
    const int fd = ::open(target.constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    CWriterLock lock(fd);
    struct stat held {};
    const bool unfinished = lock.Locked() && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
                            held.st_size == 0 && StillNamed(AT_FDCWD, target.constData(), fd, true);
    const bool replaced = unfinished && FileRename(temp.constData(), target.constData()) == 0;
    if (replaced && !FlushFolderOf(target))
        *flushError = errno;
    lock.Release(); // before its descriptor closes: a lock let go on a closed (or reused) descriptor is none
    ::close(fd);
    return replaced;
}

// No workbook is at path yet: no file at all, or an empty one (a creation killed after it claimed the
// name, which the new workbook takes over).
bool NoWorkbookAt(const QString &path)
{
    struct stat st {};
    if (::lstat(FileNameBytes(path).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode) && st.st_size == 0;
}

// The values of row `from` of one workbook as row `to` of another: texts, numbers (whole numbers as
// integers), empty cells; the number in column 0 is the row's own.
void CopyRowValues(const CXlsWorkbook &source, int from, CXlsWorkbook &target, int to)
{
    for (int c = 1; c < XlsBaseColumns; ++c) {
        switch (source.GetCellType(c, from)) {
        case CXlsWorkbook::CellType::Text:
            target.SetAsString(c, to, source.GetAsString(c, from));
            break;
        case CXlsWorkbook::CellType::Number: {
            const double v = source.GetAsString(c, from).toDouble();
            if (v == std::trunc(v) && std::fabs(v) < 1e9)
                target.SetAsInteger(c, to, int32_t(v));
            else
                target.SetAsFloat(c, to, v);
            break;
        }
        default:
            target.SetEmpty(c, to);
            break;
        }
    }
    target.SetAsInteger(0, to, to - 4);
}

} // namespace

// A workbook an export is making: its bytes with every row so far, written into a temporary file of its
// own (locked, so that no clean-up takes it), published once the export ends.
struct TNewWorkbook {
    QString Path;
    CNewFile File;
    QByteArray Bytes;
    qsizetype Rows = 0;
};

TXlsMeasurement XlsMeasurementOf(const TIzmerPanel &panel)
{
    TXlsMeasurement m;
    m.Data = panel.Data;
    m.FilePath = panel.FilePath;
    m.NormComparisonOn = panel.NormComparison;
    m.ImageSize = panel.ImageSize;
    m.Selection = panel.Selection;
    const TBandStatistics shown = panel.ShownStatistics();
    for (size_t k = 0; k < 7; ++k) {
        m.MeanLabels[k] = shown.Own[k].Average;
        m.RmsdLabels[k] = shown.Own[k].RMSD;
        m.MinLabels[k] = shown.Own[k].Min;
        m.MaxLabels[k] = shown.Own[k].Max;
        m.ExtremumLabels[k] = shown.Own[k].Extremum;
        m.DiscrepancyLabels[k] = shown.Discrepancy[k];
    }
    return m;
}

QString XlsBaseWorkbookPath(const QString &destination)
{
    QString d = destination;
    while (d.size() > 1 && d.endsWith(QLatin1Char('/')))
        d.chop(1);
    const QString name = d.mid(d.lastIndexOf(QLatin1Char('/')) + 1);
    return d + QLatin1Char('/') + name + QStringLiteral(".xls");
}

bool CXLSBaseFile::AddMeasurement()
{
    const QString path = FileName;
    // The workbook this export is making (written, not yet published) takes the next row in memory; a
    // workbook still to be made is made from the template with its rows, published whole or not at all.
    const std::shared_ptr<TNewWorkbook> pending =
        FExport && FExport->NewBook && FExport->NewBook->Path == path ? FExport->NewBook : nullptr;
    const bool isNew = pending || NoWorkbookAt(path);
    // Two workstations exporting into one workbook take turns; the one that waited reads the other's rows.
    // Another program holding it longer than a save waits leaves the workbook as it is. A workbook still
    // to be made has no file to lock: its publication never replaces one made meanwhile.
    CFileReplaceLock lock;
    const RegularFileStatus locked =
        isNew ? RegularFileStatus::Opened : lock.AcquireForSave(ReplacementTarget(FileNameBytes(path)));
    if (locked == RegularFileStatus::Busy)
        Raise(TextWrittenByAnotherProgram, path);
    // A workbook this user may not write takes no lock that keeps another export out: nothing is written.
    if (locked == RegularFileStatus::Failed)
        RaiseWriteFailure(157, path, errno);
    std::optional<CXlsWorkbook> book;
    long long bytesBefore = 0; // the workbook's bytes before the row
    try {
        const QByteArray before = pending ? pending->Bytes : isNew ? XlsBaseTemplate() : ReadWorkbookFile(path);
        bytesBefore = before.size();
        book = CXlsWorkbook::FromBytes(before);
    } catch (const EXlsFormat &e) {
        throw EOSError(FormatNumberedText(Text(156), {path}) + QLatin1Char('\n') + e.Text);
    } catch (const ECompoundFile &e) {
        throw EOSError(FormatNumberedText(Text(156), {path}) + QLatin1Char('\n') + e.Text);
    }
    CXlsWorkbook &wb = *book;

    // The first row whose number cell is empty; with every row taken the workbook is full.
    Row = XlsFirstDataRow;
    while (Row <= XlsLastRow && !wb.GetAsString(0, int(Row)).isEmpty())
        ++Row;
    if (Row > XlsLastRow)
        Raise(TextWorkbookFull, path);

    const std::optional<TXlsMeasurement> m = PanelSource ? PanelSource(PanelIndex) : std::nullopt;
    if (!m)
        return false;
    const IZMER_HEADER &h = m->Data.Header;
    PATIENT_KEY key;
    key.FromHeader(h);
    const QString code = PatientKeyCode(key);
    const QString folder = QFileInfo(m->FilePath).path();

    // The card and the protocol belong to the patient (the files of the code's stem, whatever its letter
    // case): their questions come once per patient in an export.
    const QString patient = QDir(folder).filePath(PatientCodeFileStem(code)).toCaseFolded();
    const QString card = PatientFile(folder, code, QStringLiteral(".crd"));
    if (card.isEmpty() && !ConfirmedForPatient(patient, 173, Text(173) + QLatin1Char('\n') + Text(2704)))
        return false;
    const QString protocol = PatientFile(folder, code, QStringLiteral(".prt"));
    const bool protocolFound = !PatientFile(folder, code, QStringLiteral(".xml")).isEmpty() ||
                               (!protocol.isEmpty() && AttachmentListHoldsProtocol(protocol));
    if (!protocolFound &&
        !ConfirmedForPatient(patient, 2200,
                             Text(2200) + QLatin1Char('\n') + Text(2705) + QLatin1Char(' ') + Text(2704)))
        return false;
    if (!m->NormComparisonOn &&
        AskQuestion(FormatNumberedText(Text(2712), {PanelIndex + 1}) + QLatin1Char('\n') + Text(2704)) != 1)
        return false;

    const SYSTEMTIME t = StampToSystemTime(h.MeasurementStamp);
    const QString dateText = Locale.toString(t.Date(), QLocale::ShortFormat);
    const QString timeText = Locale.toString(QTime(t.wHour, t.wMinute), ShortTimeFormatWithoutSeconds(Locale));

    for (uint32_t r = XlsFirstDataRow; r < Row; ++r)
        if (wb.GetAsString(1, int(r)) == code && wb.GetAsString(2, int(r)) == dateText &&
            wb.GetAsString(3, int(r)) == timeText)
            Raise(2706, path);

    const QDate birth = RecordBirthDate(h);
    if (!birth.isValid())
        Raise(2607, m->FilePath);
    const QDate measured = RecordMeasurementDate(h);
    if (!measured.isValid())
        Raise(2606, m->FilePath);

    // A row whose number was emptied by hand is reused: nothing of its earlier values may stay.
    const int row = int(Row);
    for (int c = 1; c < XlsBaseColumns; ++c)
        wb.SetEmpty(c, row);
    wb.SetAsInteger(0, row, int32_t(Row) - 4);
    wb.SetAsString(1, row, code);
    wb.SetAsString(2, row, dateText);
    wb.SetAsString(3, row, timeText);
    wb.SetAsString(4, row, cp936::ToUnicode(FieldText(h.PatientName)));
    wb.SetAsInteger(5, row, CompletedYears(birth, measured));

    auto choice = [&](int col, int value, std::initializer_list<std::pair<int, int>> texts) {
        for (const auto &[v, id] : texts)
            if (value == v) {
                wb.SetAsString(col, row, Text(id));
                return;
            }
        wb.SetAsString(col, row, QString());
    };
    choice(64, h.Position, {{1, 202}, {2, 203}});
    choice(65, h.Side, {{1, 205}, {2, 206}});
    choice(66, h.Segment, {{1, 208}, {2, 209}, {3, 210}, {4, 211}});
    const int month = measured.month();
    wb.SetAsString(67, row, Text(1613 + (month == 12 ? 0 : month / 3)));
    auto ifSet = [&](int col, int32_t flag, int32_t value) {
        if (flag == 1)
            wb.SetAsInteger(col, row, value);
        else
            wb.SetAsString(col, row, QString());
    };
    ifSet(68, h.Phase1.Get(), h.Phase1Days.Get());
    ifSet(69, h.Phase2.Get(), h.Phase2Days.Get());
    ifSet(70, h.Postmenopause.Get(), h.PostmenopauseYears.Get());
    ifSet(71, h.Pregnancy.Get(), h.PregnancyWeeks.Get());
    ifSet(72, h.Lactation.Get(), h.LactationMonths.Get());
    ifSet(73, h.Lactation.Get(), h.LactationDays.Get());
    wb.SetAsString(74, row, Text(h.Births.Get() != 0 ? 1804 : 1803));
    wb.SetAsInteger(75, row, h.Frequency);
    wb.SetAsInteger(76, row, h.Current);

    const TPanelRect &sel = m->Selection;
    const bool whole = sel.Left == 0 && sel.Top == 0 && sel.Right == m->ImageSize && sel.Bottom == m->ImageSize;
    const bool fromLabels = !whole && AskQuestion(Text(2707)) == 1;

    Sheet = &wb;
    Measurement = &*m;
    struct Reset {
        CXLSBaseFile *x;
        ~Reset()
        {
            x->Sheet = nullptr;
            x->Measurement = nullptr;
        }
    } reset{this};
    WriteStatistics(fromLabels);
    if (!card.isEmpty())
        WriteMedCard(card);
    if (!protocol.isEmpty())
        WriteProtocol(protocol);

    QByteArray bytes;
    try {
        bytes = wb.ToBytes();
    } catch (const EXlsFormat &e) {
        throw EOSError(FormatNumberedText(Text(157), {path}) + QLatin1Char('\n') + e.Text);
    } catch (const ECompoundFile &e) {
        throw EOSError(FormatNumberedText(Text(157), {path}) + QLatin1Char('\n') + e.Text);
    }
    const QString into = FolderOf(path);
    const long long rowBytes = std::max(0LL, bytes.size() - bytesBefore);
    if (isNew) {
        SaveNewWorkbook(pending, bytes, rowBytes);
        return true;
    }
    // What the writing needs at once: the workbook with its row, beside the one it replaces.
    bool named = false;
    if (!ReplaceFileContents(path, bytes, &named)) {
        const int err = errno;
        if (named) {
            // The row is in the workbook under its name, only the folder's flush failed: written.
            if (FExport)
                ++FExport->Written;
            RaiseSaveFailure(157, path, true, err);
        }
        if (IsNoSpaceError(err))
            throw EDestinationFull(FormatNumberedText(Text(157), {path}), into, BytesOnDisk(into, bytes.size()),
                                   rowBytes);
        RaiseWriteFailure(157, path, err);
    }
    if (FExport)
        ++FExport->Written;
    return true;
}

void CXLSBaseFile::SaveNewWorkbook(std::shared_ptr<TNewWorkbook> pending, const QByteArray &bytes, long long rowBytes)
{
    const QString path = FileName;
    const QString into = FolderOf(path);
    // A full destination asks for the finished workbook: its bytes with this row (and, counted at the end,
    // the rows of the measurements after it).
    auto failed = [&](int err) {
        if (IsNoSpaceError(err))
            throw EDestinationFull(FormatNumberedText(Text(157), {path}), into, bytes.size(), rowBytes, true);
        RaiseWriteFailure(157, path, err);
    };
    if (pending) {
        if (!pending->File.Rewrite(bytes)) {
            const int err = errno;
            // The rows so far stay written in the temporary for the workbook; where even they no longer
            // go back, none of them is published.
            if (!pending->File.Rewrite(pending->Bytes)) {
                FExport->NotWritten += pending->Rows;
                FExport->NewBook.reset();
            }
            failed(err);
        }
    } else {
        pending = std::make_shared<TNewWorkbook>();
        pending->Path = path;
        if (!pending->File.Write(FileNameBytes(path), bytes))
            failed(errno);
    }
    pending->Bytes = bytes;
    ++pending->Rows;
    if (FExport) {
        // Published whole when the export ends: a failure on the way leaves no workbook.
        FExport->NewBook = pending;
        return;
    }
    if (const int err = PublishNewWorkbook(*pending))
        RaiseSaveFailure(157, path, true, err);
}

int CXLSBaseFile::PublishNewWorkbook(TNewWorkbook &made)
{
    const QString &path = made.Path;
    const QByteArray target = FileNameBytes(path);
    auto written = [&](int unflushed) {
        if (FExport)
            FExport->Written += made.Rows;
        return unflushed;
    };
    switch (made.File.Publish(target)) {
    case CNewFile::Outcome::Published:
        return written(0);
    case CNewFile::Outcome::Unflushed:
        return written(errno);
    case CNewFile::Outcome::Failed: {
        const int err = errno;
        if (IsNoSpaceError(err))
            throw EDestinationFull(FormatNumberedText(Text(157), {path}), FolderOf(path), made.Bytes.size(), 0, true);
        RaiseFileErrorText(157, path, err);
    }
    case CNewFile::Outcome::Taken:
        break;
    }
    // The name was taken meanwhile: an abandoned, empty creation is made whole with our rows; a workbook
    // another workstation made stays, and our rows go below its own.
    int flushError = 0;
    if (TakeOverUnfinishedWorkbook(made.File.TempPath(), target, &flushError)) {
        made.File.TakenOver();
        return written(flushError);
    }
    CFileReplaceLock lock;
    const RegularFileStatus locked = lock.AcquireForSave(ReplacementTarget(target));
    if (locked == RegularFileStatus::Busy)
        Raise(TextWrittenByAnotherProgram, path);
    if (locked == RegularFileStatus::Failed)
        RaiseFileErrorText(157, path, errno);
    std::optional<CXlsWorkbook> theirs, ours;
    QByteArray before;
    try {
        before = ReadWorkbookFile(path);
        theirs = CXlsWorkbook::FromBytes(before);
        ours = CXlsWorkbook::FromBytes(made.Bytes);
    } catch (const EXlsFormat &e) {
        throw EOSError(FormatNumberedText(Text(156), {path}) + QLatin1Char('\n') + e.Text);
    } catch (const ECompoundFile &e) {
        throw EOSError(FormatNumberedText(Text(156), {path}) + QLatin1Char('\n') + e.Text);
    }
    int slot = XlsFirstDataRow;
    for (int r = XlsFirstDataRow; r < XlsFirstDataRow + made.Rows; ++r) {
        while (slot <= XlsLastRow && !theirs->GetAsString(0, slot).isEmpty())
            ++slot;
        if (slot > XlsLastRow)
            Raise(TextWorkbookFull, path);
        // A measurement the other workstation wrote too is there once.
        bool there = false;
        for (int t = XlsFirstDataRow; t < slot && !there; ++t)
            there = theirs->GetAsString(1, t) == ours->GetAsString(1, r) &&
                    theirs->GetAsString(2, t) == ours->GetAsString(2, r) &&
                    theirs->GetAsString(3, t) == ours->GetAsString(3, r);
        if (there)
            continue;
        CopyRowValues(*ours, r, *theirs, slot);
    }
    QByteArray bytes;
    try {
        bytes = theirs->ToBytes();
    } catch (const EXlsFormat &e) {
        throw EOSError(FormatNumberedText(Text(157), {path}) + QLatin1Char('\n') + e.Text);
    } catch (const ECompoundFile &e) {
        throw EOSError(FormatNumberedText(Text(157), {path}) + QLatin1Char('\n') + e.Text);
    }
    bool named = false;
    if (!ReplaceFileContents(path, bytes, &named)) {
        const int err = errno;
        if (named)
            return written(err);
        if (IsNoSpaceError(err))
            throw EDestinationFull(FormatNumberedText(Text(157), {path}), FolderOf(path),
                                   BytesOnDisk(FolderOf(path), bytes.size()), 0);
        RaiseFileErrorText(157, path, err);
    }
    return written(0);
}

QString CXLSBaseFile::PatientFile(const QString &folder, const QString &code, const QString &extension)
{
    return FExport ? FExport->PatientFiles.ExistingFile(folder, code, extension)
                   : PatientFilePath(folder, code, extension);
}

void CXLSBaseFile::BeginExport()
{
    FPatientAnswers.clear();
    FExport.emplace();
}

void CXLSBaseFile::FinishExport()
{
    if (!FExport)
        return;
    // The workbook this export made goes under its name now, whole with every row written.
    PublishNewBook();
    const TExport done = std::move(*FExport);
    FExport.reset();
    // What the rows not written need (measured while the destination is there): in a workbook the export
    // made, each adds its row to that one file; into a workbook that was there, each later one adds its row
    // to a workbook written beside the one before it: twice its row.
    QString full;
    if (done.Full) {
        const long long later = done.FullLaterRows;
        const long long bytes =
            done.FullOneFile ? BytesOnDisk(done.FullFolder, done.FullBytes + later * done.FullRowBytes)
                             : done.FullBytes + later * 2 * BytesOnDisk(done.FullFolder, done.FullRowBytes);
        const TByteAmount needed{BytesStillNeeded(done.FullFolder, bytes)};
        full = FormatNumberedText(Text(TextXlsDestinationFull), {XlsBaseWorkbookPath(done.FullFolder),
                                                                 int(done.Written), int(done.NotWritten),
                                                                 QVariant::fromValue(needed)});
    }
    // A folder the export made that got no workbook goes again: the destination is as it was.
    if (!done.MadeFolder.isEmpty() && !QFileInfo::exists(XlsBaseWorkbookPath(done.MadeFolder)))
        RemoveEmptyFolders({done.MadeFolder});
    // A workbook whose last save the disk did not confirm holds every row written: said once.
    FUnconfirmed = done.Unconfirmed;
    TellUnconfirmed();
    if (!full.isEmpty())
        ShowMessageBox(full);
}

void CXLSBaseFile::PublishNewBookOtherThan(const QString &path)
{
    if (FExport && FExport->NewBook && FExport->NewBook->Path != path)
        PublishNewBook();
}

void CXLSBaseFile::MadeDestinationFolder(const QString &folder)
{
    if (FExport && FExport->MadeFolder.isEmpty())
        FExport->MadeFolder = folder;
}

void CXLSBaseFile::PublishNewBook()
{
    if (!FExport || !FExport->NewBook)
        return;
    const std::shared_ptr<TNewWorkbook> made = std::exchange(FExport->NewBook, nullptr);
    try {
        if (const int err = PublishNewWorkbook(*made))
            Unconfirmed(SaveFailureText(157, made->Path, true, err));
        else
            Confirmed();
    } catch (const EDestinationFull &e) {
        FExport->NotWritten += made->Rows - 1; // MarkDestinationFull counts one
        MarkDestinationFull(e.Folder, e.Bytes, e.RowBytes, e.OneFile);
    } catch (const EOSError &e) {
        TellFailure(e.Text);
    }
}

void CXLSBaseFile::TellFailure(const QString &text)
{
    if (FExport) {
        if (FExport->ToldFailures.contains(text))
            return;
        FExport->ToldFailures.insert(text);
    }
    ShowMessageBox(text);
}

bool CXLSBaseFile::WritingRefused(const QString &folder) const
{
    return FExport && FExport->RefusedFolders.contains(folder);
}

void CXLSBaseFile::RefuseWriting(const QString &folder)
{
    if (FExport)
        FExport->RefusedFolders.insert(folder);
}

bool CXLSBaseFile::DestinationReady(const QString &folder) const
{
    return FExport && FExport->ReadyFolders.contains(folder);
}

void CXLSBaseFile::MadeDestinationReady(const QString &folder)
{
    if (FExport)
        FExport->ReadyFolders.insert(folder);
}

void CXLSBaseFile::Unconfirmed(const QString &text, bool folder)
{
    TUnconfirmed &u = FExport ? FExport->Unconfirmed : FUnconfirmed;
    (folder ? u.Folder : u.Workbook) = text;
}

void CXLSBaseFile::Confirmed()
{
    (FExport ? FExport->Unconfirmed : FUnconfirmed).Workbook.clear();
}

void CXLSBaseFile::TellUnconfirmed()
{
    const TUnconfirmed u = std::exchange(FUnconfirmed, TUnconfirmed{});
    const QString &text = u.Folder.isEmpty() ? u.Workbook : u.Folder;
    if (!text.isEmpty())
        ShowMessageBox(text);
}

void CXLSBaseFile::MarkDestinationFull(const QString &folder, long long bytes, long long rowBytes, bool oneFile)
{
    if (!FExport)
        return;
    FExport->Full = true;
    FExport->FullFolder = folder;
    FExport->FullBytes = bytes;
    FExport->FullRowBytes = rowBytes;
    FExport->FullOneFile = oneFile;
    ++FExport->NotWritten;
}

void CXLSBaseFile::NotWritten()
{
    if (!FExport)
        return;
    ++FExport->NotWritten;
    ++FExport->FullLaterRows;
}

CXLSBaseFile::CXLSBaseFile() = default;
CXLSBaseFile::~CXLSBaseFile() = default;

bool CXLSBaseFile::ConfirmedForPatient(const QString &patient, int question, const QString &text)
{
    const auto key = std::make_pair(question, patient);
    auto it = FPatientAnswers.find(key);
    if (it == FPatientAnswers.end())
        it = FPatientAnswers.emplace(key, AskQuestion(text)).first;
    return it->second == 1;
}

namespace {
// The protocol part of an attachment list: the phases it covers, or a section of findings, conclusion or
// recommendation with a key.
bool HoldsProtocolSections(const CIniFile &ini)
{
    if (ini.KeyExists(Text(401), Text(20003)))
        return true;
    for (int section : {161, 2003, 2013, 2014})
        if (!ini.ReadSection(Text(section)).isEmpty())
            return true;
    return false;
}
} // namespace

bool AttachmentListHoldsProtocol(const QString &path) { return HoldsProtocolSections(CIniFile(path)); }

void CXLSBaseFile::WriteStatistics(bool fromLabels)
{
    CXlsWorkbook &wb = *Sheet;
    const TXlsMeasurement &m = *Measurement;
    const int row = int(Row);
    const double corr = ProgramSettings ? ProgramSettings->ConductivityCorrection : 0.0;
    for (int k = 0; k < 7; ++k) {
        const int base = 77 + 6 * k;
        const size_t kk = size_t(k);
        if (fromLabels) {
            const struct {
                StatisticsField Field;
                const QString &Label;
                int Col;
            } labels[] = {{StatisticsField::Mean, m.MeanLabels[kk], base},
                          {StatisticsField::RMSD, m.RmsdLabels[kk], base + 1},
                          {StatisticsField::Min, m.MinLabels[kk], base + 2},
                          {StatisticsField::Max, m.MaxLabels[kk], base + 3},
                          {StatisticsField::Extremum, m.ExtremumLabels[kk], base + 4}};
            for (const auto &l : labels)
                wb.SetAsFloat(l.Col, row, ShownStatisticsValue(l.Field, l.Label).value_or(0.0));
        } else {
            float max = 0.0f, min = 1.0f, sum = 0.0f;
            int n = 0;
            std::array<int32_t, 72> bins{};
            std::vector<float> values;
            values.reserve(1024);
            for (int r = 0; r < 36; ++r)
                for (int c = 0; c < 36; ++c) {
                    if (ElectrodeMask[size_t((r / 2) * 18 + (c / 2))] != 0)
                        continue;
                    const float v = float(double(m.Data.LayerImages[k][35 - r][c].Get()) + corr);
                    values.push_back(v);
                    ++n;
                    sum += v;
                    if (v > max)
                        max = v;
                    if (v < min)
                        min = v;
                    const float scaled = v * 71.0f;
                    const int bin = std::isnan(scaled) || scaled <= 0.0f ? 0 : scaled >= 71.0f ? 71 : int(scaled);
                    ++bins[size_t(bin)];
                }
            if (n > 1) {
                const float mean = sum / float(n);
                float ss = 0.0f;
                for (float v : values) {
                    const float d = v - mean;
                    ss += d * d;
                }
                const float rmsd = std::sqrt(ss / float(n - 1));
                int32_t best = 0;
                int idx = -1;
                for (int b = 0; b < 72; ++b) {
                    if (bins[size_t(b)] > best) {
                        best = bins[size_t(b)];
                        idx = b;
                    } else if (bins[size_t(b)] == best) {
                        idx = -1;
                    }
                }
                const float extremum = idx < 0 ? 0.0f : float(idx) / 71.0f;
                wb.SetAsFloat(base + 4, row, TwoDecimals(extremum));
                wb.SetAsFloat(base, row, TwoDecimals(mean));
                wb.SetAsFloat(base + 1, row, TwoDecimals(rmsd));
                wb.SetAsFloat(base + 2, row, TwoDecimals(min));
                wb.SetAsFloat(base + 3, row, TwoDecimals(max));
            }
        }
        // The discrepancy against the norm: the number after the label's first '=', its per-cent sign
        // dropped; empty when the comparison is off or the label holds no number.
        if (m.NormComparisonOn) {
            const std::optional<double> v = ShownDiscrepancyPercent(m.DiscrepancyLabels[kk]);
            if (v)
                wb.SetAsFloat(base + 5, row, *v);
            else
                wb.SetAsString(base + 5, row, QString());
        } else {
            wb.SetAsString(base + 5, row, QString());
        }
    }
}

namespace {
enum class CardRule { Bool, Described, TextIf, NumberIf, Plain, Summary, Dysplasia };
struct CardColumn {
    int Col;
    CardRule Rule;
    int Section; // text id, 0 for summaries
    int Key;     // flag or description key
    int Key2;    // description key of described/text-if/number-if
    std::vector<int> Cells; // summaries: the cells summed up
};

// The card's columns in the order they are written (every summary after its cells).
const std::vector<CardColumn> &CardColumns()
{
    using R = CardRule;
    static const std::vector<CardColumn> t = {
        {6, R::Bool, 1207, 12010, 0, {}},
        {7, R::Bool, 1207, 12011, 0, {}},
        {8, R::Bool, 1207, 12012, 0, {}},
        {9, R::Bool, 1207, 12013, 0, {}},
        {10, R::Described, 1207, 12014, 12015, {}},
        {12, R::Described, 1216, 12019, 12020, {}},
        {13, R::Described, 1216, 12021, 12022, {}},
        {11, R::Summary, 0, 0, 0, {13, 12}},
        {14, R::TextIf, 1216, 12023, 12024, {}},
        {15, R::TextIf, 1216, 12023, 12025, {}},
        {17, R::Bool, 1223, 12026, 0, {}},
        {18, R::Described, 1223, 12027, 12028, {}},
        {19, R::Described, 1223, 12029, 12030, {}},
        {20, R::Described, 1223, 12031, 12032, {}},
        {21, R::Described, 1223, 12014, 12015, {}},
        {16, R::Summary, 0, 0, 0, {17, 18, 19, 20, 21}},
        {33, R::Described, 1230, 12033, 12034, {}},
        {34, R::Described, 1230, 12014, 12015, {}},
        {23, R::Bool, 1230, 12035, 0, {}},
        {24, R::Bool, 1230, 12036, 0, {}},
        {25, R::Bool, 1230, 12037, 0, {}},
        {26, R::Bool, 1230, 12038, 0, {}},
        {27, R::Described, 1230, 12039, 12040, {}},
        {28, R::Bool, 1230, 12041, 0, {}},
        {29, R::Bool, 1230, 12042, 0, {}},
        {30, R::Bool, 1230, 12043, 0, {}},
        {31, R::Bool, 1230, 12044, 0, {}},
        {32, R::Described, 1230, 12045, 12046, {}},
        {22, R::Summary, 0, 0, 0, {23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34}},
        {36, R::NumberIf, 1237, 12049, 12050, {}},
        {35, R::NumberIf, 1237, 12047, 12048, {}},
        {37, R::Bool, 166, 12051, 0, {}},
        {38, R::Bool, 166, 12052, 0, {}},
        {39, R::Bool, 166, 12053, 0, {}},
        {41, R::Described, 1243, 12054, 12055, {}},
        {42, R::Described, 1243, 12056, 12057, {}},
        {43, R::Described, 1243, 12058, 12059, {}},
        {44, R::Described, 1243, 12060, 12061, {}},
        {45, R::Described, 1243, 12062, 12063, {}},
        {46, R::Described, 1243, 12014, 12015, {}},
        {40, R::Summary, 0, 0, 0, {41, 42, 43, 44, 45, 46}},
        {47, R::Bool, 1248, 12064, 0, {}},
        {48, R::Bool, 1248, 12065, 0, {}},
        {49, R::Plain, 1248, 12066, 0, {}},
        {50, R::Bool, 1252, 12064, 0, {}},
        {51, R::Bool, 1252, 12065, 0, {}},
        {52, R::Plain, 1252, 12066, 0, {}},
        {53, R::Bool, 1253, 12064, 0, {}},
        {54, R::Bool, 1253, 12065, 0, {}},
        {55, R::Plain, 1253, 12066, 0, {}},
        {56, R::Bool, 1254, 12064, 0, {}},
        {57, R::Bool, 1254, 12065, 0, {}},
        {58, R::Bool, 1254, 12062, 0, {}},
        {59, R::Bool, 1254, 12067, 0, {}},
        {60, R::Dysplasia, 1254, 12068, 12069, {}},
        {61, R::Bool, 1254, 12070, 0, {}},
        {62, R::Bool, 1254, 12071, 0, {}},
        {63, R::Described, 1254, 12014, 12015, {}},
    };
    return t;
}
} // namespace

void CXLSBaseFile::WriteMedCard(const QString &path)
{
    CXlsWorkbook &wb = *Sheet;
    const CIniFile ini(path);
    const int row = int(Row);
    const QString yes = Text(1804), no = Text(1803);
    for (const CardColumn &c : CardColumns()) {
        const QString section = Text(c.Section);
        auto str = [&](int key) { return ini.ReadString(section, Text(key), QString()); };
        auto flag = [&](int key) { return ParseInteger(str(key)).value_or(0) != 0; };
        auto text = [&](int key) { return IniToText(str(key), true); };
        switch (c.Rule) {
        case CardRule::Bool:
            wb.SetAsString(c.Col, row, flag(c.Key) ? yes : no);
            break;
        case CardRule::Described: {
            const QString d = text(c.Key2);
            wb.SetAsString(c.Col, row, !flag(c.Key) ? no : d.isEmpty() ? yes : d);
            break;
        }
        case CardRule::TextIf:
            wb.SetAsString(c.Col, row, flag(c.Key) ? text(c.Key2) : QString());
            break;
        case CardRule::NumberIf:
            if (flag(c.Key)) {
                bool ok = false;
                const int n = str(c.Key2).trimmed().toInt(&ok, 10);
                wb.SetAsInteger(c.Col, row, ok ? n : 0);
            } else {
                wb.SetAsString(c.Col, row, QString());
            }
            break;
        case CardRule::Plain:
            wb.SetAsString(c.Col, row, text(c.Key));
            break;
        case CardRule::Dysplasia: {
            uint8_t g = uint8_t(ParseInteger(str(c.Key2)).value_or(0));
            if (g > 2)
                g = 0;
            wb.SetAsString(c.Col, row,
                           flag(c.Key) ? QString::number(g + 1) + QLatin1Char(' ') + Text(1258) : no);
            break;
        }
        case CardRule::Summary: {
            const bool allNo = std::all_of(c.Cells.begin(), c.Cells.end(),
                                           [&](int col) { return wb.GetAsString(col, row) == no; });
            wb.SetAsString(c.Col, row, allNo ? yes : no);
            break;
        }
        }
    }
}

void CXLSBaseFile::WriteProtocol(const QString &path)
{
    CXlsWorkbook &wb = *Sheet;
    const TXlsMeasurement &m = *Measurement;
    const IZMER_HEADER &h = m.Data.Header;
    const int row = int(Row);
    try {
        const CIniFile ini(path);
        const QString phaze = ini.ReadString(Text(401), Text(20003), QString());
        const QString ph = Text(20005);
        const QString expected = PhaseText(h);
        QString prefix;
        if (h.Phase1.Get() != 0)
            prefix = QStringLiteral("1") + ph;
        else if (h.Phase2.Get() != 0)
            prefix = (phaze.contains(Text(163) + QStringLiteral(" 1")) ? QStringLiteral("2") : QStringLiteral("1")) + ph;
        else if (h.Postmenopause.Get() != 0 || h.Pregnancy.Get() != 0 || h.Lactation.Get() != 0)
            prefix = QStringLiteral("1") + ph;
        else
            prefix = phaze;
        // A list without protocol sections covers no phase: there is nothing to match.
        if (HoldsProtocolSections(ini) && !expected.isEmpty() && !phaze.contains(expected)) {
            ShowMessageBox(FormatNumberedText(Text(2711), {PanelIndex + 1, expected}));
            return;
        }
        const QString side = h.Side == 1 ? Text(20006) : h.Side == 2 ? Text(20007) : QString();
        const QString yes = Text(1804), no = Text(1803);
        auto image = [&](int finding) { return ini.ReadString(Text(2003), prefix + side + Text(finding), QString()); };

        const QString local =
            IniToText(ini.ReadString(Text(161), prefix + side + Text(20018), QString()), true);
        wb.SetAsString(119, row, local.contains(Text(1825)) ? yes : no);
        wb.SetAsString(120, row, local.contains(Text(1824)) ? yes : no);
        wb.SetAsString(121, row, local.contains(Text(1823)) ? yes : no);

        QString size;
        if (local.contains(Text(1827))) {
            size = Text(1827);
        } else {
            const QString word = Text(2046).mid(2);
            for (const QString &s : {word + QStringLiteral(": "), word + QLatin1Char(' ')}) {
                const qsizetype p = local.indexOf(s);
                if (p >= 0) {
                    size = local.mid(p + s.size(), 8);
                    break;
                }
            }
        }
        wb.SetAsString(122, row, size);
        if (local.contains(QLatin1Char(' ') + Text(1828)))
            wb.SetAsString(123, row, Text(1828));
        if (local.contains(QLatin1Char(' ') + Text(1829)))
            wb.SetAsString(123, row, Text(1829));

        auto segments = [&](int col, int finding) {
            const QString v = IniToText(image(finding), true);
            QStringList found;
            for (int id : {1805, 1806, 1807, 1808})
                if (v.contains(Text(id)))
                    found << Text(id);
            wb.SetAsString(col, row, found.join(QLatin1Char(' ')));
        };
        segments(124, 20008);
        wb.SetAsString(125, row, image(20009));
        wb.SetAsString(126, row, image(20010));
        segments(127, 20011);
        segments(128, 20012);
        wb.SetAsString(129, row, image(20013));
        wb.SetAsString(130, row, image(20014));
        wb.SetAsString(131, row, IniToText(ini.ReadString(Text(2013), Text(2013), QString()), true));
        wb.SetAsString(132, row, IniToText(ini.ReadString(Text(2014), Text(2014), QString()), true));
    } catch (const EOSError &e) {
        ShowMessageBox(e.Text);
    }
}

void ExportToXlsBase(CXLSBaseFile &xls, const QString &destination, int panelIndex)
{
    // A full destination ends the export's writing: the measurements after it are only counted.
    if (xls.DestinationFull()) {
        xls.NotWritten();
        return;
    }
    QString d = destination;
    while (d.size() > 1 && d.endsWith(QLatin1Char('/')))
        d.chop(1);
    // So does a destination that refused this user's writing: its box was shown, nothing more is asked.
    if (xls.WritingRefused(d))
        return;
    const QString path = XlsBaseWorkbookPath(d);
    // A workbook this export made for another destination is published before this one is written.
    xls.PublishNewBookOtherThan(path);
    bool madeHere = false; // the folder was made by this call, outside an export
    try {
        if (!xls.DestinationReady(d)) {
            if (!QFileInfo(d).isDir()) {
                // The new folder's name is flushed in its parent before the workbook in it is told saved.
                if (!MakeFolder(FileNameBytes(d))) {
                    const int err = errno;
                    if (IsNoSpaceError(err))
                        throw EDestinationFull(FormatNumberedText(Text(1507), {destination}), d, 0);
                    if (!QFileInfo(d).isDir())
                        RaiseWriteFailure(1507, destination, err);
                    // Made, but the flush of its name failed: the folder is there and the workbook goes in; the
                    // disk did not confirm the folder, whatever later saves in it are told.
                    if (err != EEXIST)
                        xls.Unconfirmed(SaveFailureText(157, path, true, err), true);
                }
                madeHere = !xls.Exporting();
                xls.MadeDestinationFolder(d);
            }
            // Leftovers of killed saves and creations of the workbook go first (once in an export): names
            // with our temporary mark and the workbook's own name, and the empty claim of the workbook's name
            // a creation killed on a file system without hard links left beside its temporary. The folder is
            // the user's own (a home folder, a stick's root): nothing else in it is ours, a
            // ".<workbook>.backup" of the user's included.
            const QByteArray workbook = FileNameBytes(QFileInfo(path).fileName());
            RemoveStaleClaims(d, SaveTempsOf(workbook));
            RemoveStaleSaveTemps(d, SaveTempsOf(workbook), kStaleFileAgeSeconds, SaveTempsOf(workbook));
            xls.MadeDestinationReady(d);
        }
        xls.PanelIndex = panelIndex;
        xls.FileName = path;
        struct Clear {
            CXLSBaseFile &x;
            ~Clear() { x.FileName.clear(); }
        } clear{xls};
        try {
            if (xls.AddMeasurement())
                xls.Confirmed();
        } catch (const EFileNotOnDisk &e) {
            xls.Unconfirmed(e.Text);
        }
    } catch (const EDestinationFull &e) {
        if (xls.Exporting())
            xls.MarkDestinationFull(e.Folder, e.Bytes, e.RowBytes, e.OneFile);
        else
            ShowMessageBox(e.Text);
    } catch (const EWritingRefused &e) {
        xls.RefuseWriting(d);
        xls.TellFailure(e.Text);
    } catch (const EOSError &e) {
        xls.TellFailure(e.Text);
    }
    // A folder made for a workbook that did not come about goes again: the destination is as it was.
    if (madeHere && !QFileInfo::exists(path))
        RemoveEmptyFolders({d});
    // Outside an export, what the disk did not confirm is told at once; an export tells it once at its end.
    if (!xls.Exporting())
        xls.TellUnconfirmed();
}
