/*
 * Turns the record stream of a BIFF8 workbook into an editable grid of its first worksheet and
 * writes the stream back, copying what it does not model. FromBytes takes the stream out of the
 * compound file and Parse cuts it into records. The globals are read before the sheet, because
 * cells are checked against the string table. Getters look cells up with Find, setters change them
 * through Put, and an untouched cell only points at its bytes in the kept stream. Serialize then
 * rebuilds the string table and that sheet's cell table, and afterwards corrects the stream
 * positions that have shifted.
 */
#include "platform/xls.h"

#include <QHash>
#include <QLocale>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace {

enum : quint16 {
    rEOF = 0x000A,
    rFORMULA = 0x0006,
    rFILEPASS = 0x002F,
    rCONTINUE = 0x003C,
    rDEFCOLWIDTH = 0x0055,
    rCOLINFO = 0x007D,
    rBOUNDSHEET = 0x0085,
    rMULRK = 0x00BD,
    rMULBLANK = 0x00BE,
    rDBCELL = 0x00D7,
    rRSTRING = 0x00D6,
    rXF = 0x00E0,
    rMERGECELLS = 0x00E5,
    rSST = 0x00FC,
    rLABELSST = 0x00FD,
    rEXTSST = 0x00FF,
    rDIMENSIONS = 0x0200,
    rBLANK = 0x0201,
    rNUMBER = 0x0203,
    rLABEL = 0x0204,
    rBOOLERR = 0x0205,
    rSTRING = 0x0207,
    rROW = 0x0208,
    rINDEX = 0x020B,
    rARRAY = 0x0221,
    rTABLE = 0x0236,
    rWINDOW2 = 0x023E,
    rRK = 0x027E,
    rSHRFMLA = 0x04BC,
    rBOF = 0x0809,
};

// Counts the data alone: with its 4 bytes of type and length a full record takes 8,228 bytes.
constexpr int MaxRecordData = 8224;

// Marked noreturn, so a check can call it and the code after may rely on the condition it tested.
[[noreturn]] void Bad(const QString &why)
{
    throw EXlsFormat(QStringLiteral("Damaged workbook: ") + why);
}

// Data is mostly a view into the workbook's stream, made with fromRawData: it owns no bytes and is
// valid only while that stream stays in place unchanged.
struct Rec {
    quint16 Type = 0;
    QByteArray Data;
    qint64 Offset = -1; // position in the original stream
};

// Checks the range before reading, so a field missing from a short record becomes a format error.
// The bytes 34 12 give 0x1234, whatever the machine's byte order or the alignment of the position.
quint16 U16(const QByteArray &b, qsizetype at)
{
    if (at < 0 || at + 2 > b.size())
        Bad(QStringLiteral("a record is too short"));
    return qFromLittleEndian<quint16>(b.constData() + at);
}
quint32 U32(const QByteArray &b, qsizetype at)
{
    if (at < 0 || at + 4 > b.size())
        Bad(QStringLiteral("a record is too short"));
    return qFromLittleEndian<quint32>(b.constData() + at);
}
// The bytes are copied into the double rather than read through a cast pointer, as a field in a
// record need not be aligned.
double F64(const QByteArray &b, qsizetype at)
{
    if (at < 0 || at + 8 > b.size())
        Bad(QStringLiteral("a record is too short"));
    double d;
    memcpy(&d, b.constData() + at, 8);
    return qFromLittleEndian(d);
}
void Put16(QByteArray &b, quint16 v)
{
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}
void Put32(QByteArray &b, quint32 v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}
void PutF64(QByteArray &b, double v)
{
    char c[8];
    const double le = qToLittleEndian(v);
    memcpy(c, &le, 8);
    b.append(c, 8);
}
// Overwrites four bytes that must already exist: at + 4 may not exceed the size. Used for
// positions known only after the record holding them was written.
void Set32(QByteArray &b, qsizetype at, quint32 v) { qToLittleEndian(v, b.data() + at); }
// The length field has 16 bits and nothing is split here, so the caller must bring data that fits
// one record.
void AppendRecord(QByteArray &out, quint16 type, const QByteArray &data)
{
    Put16(out, type);
    Put16(out, quint16(data.size()));
    out.append(data);
}

// Chooses between 8-bit and 16-bit storage of a text; true for an empty one. One character from
// 256 up makes the whole text wide.
bool FitsLatin1(const QString &s)
{
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 256; });
}

// With wide false only the low byte of each character is written, so the caller must have asked
// FitsLatin1 first.
void PutChars(QByteArray &b, const QString &s, bool wide)
{
    for (QChar c : s) {
        if (wide)
            Put16(b, c.unicode());
        else
            b.append(char(c.unicode()));
    }
}

// Reads across a record and its CONTINUE records: structure bytes run on at a record boundary, while
// characters of a string continue after a fresh option byte (bit 0: 16-bit characters).
class CSegmentReader {
public:
    // Keeps pointers, not copies: the byte arrays must outlive the reader.
    explicit CSegmentReader(std::vector<const QByteArray *> segments) : Segs(std::move(segments)) {}

    bool AtEnd()
    {
        SkipEmpty();
        return Seg >= Segs.size();
    }
    quint8 U8()
    {
        Ensure();
        return quint8((*Segs[Seg])[Pos++]);
    }
    // The low byte is fetched in a statement of its own to fix the order of the two reads. The
    // bytes may lie in different records, the low one last in the first and the high one first in
    // the next.
    quint16 U16v()
    {
        const quint16 lo = U8();
        return quint16(lo | U8() << 8);
    }
    quint32 U32v()
    {
        const quint32 lo = U16v();
        return lo | quint32(U16v()) << 16;
    }
    // Gathers the bytes piece by piece across records. The result is not reserved from n, so a
    // false length ends in the error of Ensure once the data run out, not in a huge allocation.
    QByteArray Bytes(quint64 n)
    {
        QByteArray out;
        while (n > 0) {
            Ensure();
            const qsizetype take = qsizetype(std::min<quint64>(n, quint64(Segs[Seg]->size() - Pos)));
            out.append(Segs[Seg]->constData() + Pos, take);
            Pos += take;
            n -= quint64(take);
        }
        return out;
    }
    // The count is in characters, and their width can change at a record boundary. For "ABCD" the
    // first record may end in 41 42 and the next hold 01 43 00 44 00: two narrow characters, an
    // option byte, two wide ones. With no characters left the loop stops before the boundary, so
    // no option byte is taken where none exists.
    QString Chars(int count, bool wide)
    {
        QString s;
        s.reserve(count);
        while (count > 0) {
            if (Seg < Segs.size() && Pos >= Segs[Seg]->size()) {
                // A string's characters go on in the next record after its option byte.
                ++Seg;
                Pos = 0;
                if (Seg >= Segs.size() || Segs[Seg]->isEmpty())
                    Bad(QStringLiteral("a string runs past its records"));
                wide = ((*Segs[Seg])[Pos++] & 1) != 0;
                // The position is tested anew, since a record may hold nothing but its option
                // byte.
                continue;
            }
            if (Seg >= Segs.size())
                Bad(QStringLiteral("a string runs past its records"));
            const QByteArray &b = *Segs[Seg];
            if (wide) {
                // A wide character has to lie whole in one record; unlike the structure bytes read
                // by U16v, it is not put together from two.
                if (Pos + 2 > b.size())
                    Bad(QStringLiteral("a character is split across records"));
                s.append(QChar(qFromLittleEndian<quint16>(b.constData() + Pos)));
                Pos += 2;
            } else {
                s.append(QChar(quint8(b[Pos])));
                Pos += 1;
            }
            --count;
        }
        return s;
    }
    // Remaining bytes, a bound for counts read from the data.
    qint64 Remaining() const
    {
        // Option bytes at record starts are counted too, so this is an upper limit of what can
        // still be read as content.
        qint64 n = 0;
        for (size_t i = Seg; i < Segs.size(); ++i)
            n += Segs[i]->size() - (i == Seg ? Pos : 0);
        return n;
    }

private:
    // A loop, since several empty records may follow each other.
    void SkipEmpty()
    {
        while (Seg < Segs.size() && Pos >= Segs[Seg]->size()) {
            ++Seg;
            Pos = 0;
        }
    }
    // Afterwards Pos points at a readable byte of Segs[Seg], which U8 and Bytes rely on.
    void Ensure()
    {
        SkipEmpty();
        if (Seg >= Segs.size())
            Bad(QStringLiteral("a record ends too early"));
    }
    // Pos may stand at the end of Segs[Seg] until the next read. This late step is what lets Chars
    // see that it crosses a boundary and must take an option byte, while U8 and Bytes cross
    // without one.
    std::vector<const QByteArray *> Segs;
    size_t Seg = 0;
    qsizetype Pos = 0;
};

// XLUnicodeString (16-bit count) at the reader's position.
QString ReadUnicodeString(CSegmentReader &r)
{
    const int cch = r.U16v();
    const quint8 flags = r.U8();
    // Both counts stand between the flags and the characters, so they must be read to reach the
    // text. The data they count come after the characters and are left unread.
    int runs = 0;
    quint32 ext = 0;
    if (flags & 0x08)
        runs = r.U16v();
    if (flags & 0x04)
        ext = r.U32v();
    const QString s = r.Chars(cch, flags & 1);
    Q_UNUSED(runs);
    Q_UNUSED(ext);
    return s;
}

// The shortest digits that read back as the same double: 0.1 gives "0.1". Zero is handled apart so
// that negative zero does not come out as "-0". The decimal sign is a point in every locale.
QString NumberText(double v)
{
    if (v == 0)
        return QStringLiteral("0");
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// Unpacks a number held in 32 bits: bit 1 says that the upper 30 bits are an integer, bit 0 that
// the result is to be divided by 100. 0x134B is 4939: both bits are set, 4939 >> 2 is 1234, and
// the value is 12.34.
double RkValue(quint32 rk)
{
    double v;
    if (rk & 2) {
        // Shifted as a signed number to keep the sign: 0xFFFFFFFE gives -1.
        v = double(qint32(rk) >> 2);
    } else {
        // The upper 30 bits are those of a double whose other 34 bits are zero: 0x3FF00000 gives
        // 1.0.
        const quint64 bits = quint64(rk & 0xFFFFFFFCu) << 32;
        memcpy(&v, &bits, 8);
    }
    return (rk & 1) ? v / 100 : v;
}

// A code outside the list gives a general text instead of an exception, so one odd cell does not
// stop the reading of a sheet.
QString ErrorText(quint8 code)
{
    switch (code) {
    case 0x00: return QStringLiteral("#NULL!");
    case 0x07: return QStringLiteral("#DIV/0!");
    case 0x0F: return QStringLiteral("#VALUE!");
    case 0x17: return QStringLiteral("#REF!");
    case 0x1D: return QStringLiteral("#NAME?");
    case 0x24: return QStringLiteral("#NUM!");
    case 0x2A: return QStringLiteral("#N/A");
    default: return QStringLiteral("#ERR");
    }
}

// The records listed begin with a row and a column of 16 bits each, which ParseSheet0 reads before
// it tells them apart. ROW and DBCELL belong to the cell table too, but are tested separately.
bool IsCellRecord(quint16 t)
{
    switch (t) {
    case rLABELSST: case rLABEL: case rRSTRING: case rNUMBER: case rRK: case rMULRK: case rBLANK:
    case rMULBLANK: case rBOOLERR: case rFORMULA:
        return true;
    default:
        return false;
    }
}
// CONTINUE is among them because the text of a STRING record may run on. The test has a meaning
// only for records directly behind a formula.
bool IsFormulaAttachment(quint16 t)
{
    return t == rSTRING || t == rSHRFMLA || t == rARRAY || t == rTABLE || t == rCONTINUE;
}

// Formatting and phonetic bytes are not interpreted, only carried along and written back behind
// the text.
struct SstEntry {
    QString Text;
    QByteArray Runs; // 4 bytes per formatting run
    QByteArray Ext;  // phonetic data
};


} // namespace

struct CXlsWorkbook::Data {
    // A cell in 32 bytes: a full sheet holds millions of them.
    struct Cell {
        // Tells which fields count: the Raw ones and Attached for Original, StrIndex for Str,
        // Number for Integer and Float, none for Blank. Integer is kept apart from Float because
        // it can be written in the shorter RK form.
        enum Kind : quint8 { Original, Str, Integer, Float, Blank };
        // Eight bits hold exactly the columns 0 to 255. The row is not stored, being the index in
        // Cells.
        quint8 Col = 0;
        Kind What = Original;
        quint16 Xf = 0;
        // An unchanged cell: its original record (in Stream) and, for a formula, the records that belong
        // to it (STRING, SHRFMLA, ARRAY, TABLE), written back as they were.
        quint16 RawType = 0;
        quint16 RawLen = 0;
        // Where the record's data begin, after its 4-byte header, counted from the start of
        // Stream.
        quint32 RawOffset = 0;
        qint32 Attached = -1; // index into Attachments
        // A changed cell: its string (index into Sst) or number.
        quint32 StrIndex = 0;
        double Number = 0;
    };
    // A view without a copy, meaningful only for an Original cell and valid only as long as
    // Stream.
    QByteArray RawData(const Cell &c) const
    {
        return QByteArray::fromRawData(Stream.constData() + c.RawOffset, c.RawLen);
    }

    // The whole compound file is kept so that its other streams go out again with ToBytes.
    CCompoundFile File;
    QString StreamName;
    QByteArray Stream; // the original stream, whose bytes the records refer to
    std::vector<Rec> Records;
    QByteArray Tail; // bytes after the last whole record
    // Index of the EOF record that closes the globals; sheets are looked for only behind it.
    int GlobalsEnd = -1;
    std::vector<SstEntry> Sst;
    // How often cells of the whole workbook refer to the table, not how many strings it has: three
    // cells with one text count 3 here and 1 in Sst.
    quint32 SstTotal = 0;
    // Holds only texts without formatting or phonetic data, each with the first index it has in
    // Sst.
    QHash<QString, quint32> SstIndex;
    struct Sheet {
        QString Name;
        quint8 Type = 0;
        int BoundSheetRecord = -1;
        int Begin = -1, End = -1; // record indices of its BOF and EOF
    };
    std::vector<Sheet> Sheets;
    // The first sheet of type 0 in the order of the sheet records, the only one whose cells are
    // read or changed.
    int Sheet0 = -1; // index into Sheets
    // The cells of each row (65,536 rows), by column.
    std::vector<std::vector<Cell>> Cells = std::vector<std::vector<Cell>>(65536);
    // Entries are only added. A cell that is overwritten drops its index and leaves the entry, so
    // the indices in other cells stay right.
    std::vector<std::vector<Rec>> Attachments;
    std::map<int, Rec> Rows;
    // INDEX and DIMENSIONS stay in here to mark their places; their contents are made anew on
    // writing.
    std::vector<Rec> Other; // sheet 0's records without its cell table
    int CellTableAt = -1;   // index in Other where the cell table goes
    // How many of the references in SstTotal came from this sheet as read, to be replaced by a new
    // count on writing.
    quint32 OldSheet0Labels = 0;
    std::vector<bool> XfIsCell;
    // The format given to a cell that did not exist before it was set.
    quint16 NewXf = 15;

    void Parse(const QByteArray &stream);
    void ParseGlobals();
    void ParseSst(int at);
    void ParseSheet0();
    void AddCell(int row, int col, quint16 xf, const Rec &raw, std::vector<Rec> attached = {});
    void AddValue(int row, int col, quint16 xf, Cell::Kind kind, double number);
    const Cell *Find(int col, int row) const;
    Cell &Put(int col, int row);
    quint32 StringIndex(const QString &s);
    QByteArray Serialize() const;
    QByteArray SerializeSheet0(qint64 base, std::vector<qint64> &dbcells) const;
};

void CXlsWorkbook::Data::Parse(const QByteArray &original)
{
    // Set before the records are cut, because they must view this buffer: AddCell turns their data
    // pointers into offsets from it.
    Stream = original;
    const QByteArray &stream = Stream;
    qint64 pos = 0;
    Records.reserve(size_t(stream.size() / 16));
    while (pos + 4 <= stream.size()) {
        const quint16 type = U16(stream, pos), len = U16(stream, pos + 2);
        // A length that reaches past the stream is no error yet. The rest goes into Tail, and if
        // an EOF was lost with it, the search for the end of the globals or the sheet fails.
        if (pos + 4 + len > stream.size())
            break;
        // The records refer to the stream's bytes, which the workbook keeps unchanged.
        Records.push_back(Rec{type, QByteArray::fromRawData(stream.constData() + pos + 4, len), pos});
        pos += 4 + len;
    }
    Tail = stream.mid(pos);
    if (Records.empty() || Records[0].Type != rBOF)
        Bad(QStringLiteral("the stream does not begin with a BOF record"));
    // Version 0x0600 is BIFF8 and type 0x0005 the workbook globals. A BOF with less than 4 bytes
    // already fails in U16.
    if (U16(Records[0].Data, 0) != 0x0600 || U16(Records[0].Data, 2) != 0x0005)
        throw EXlsFormat(QStringLiteral("Not an Excel 97 (BIFF8) workbook"));
    ParseGlobals();
    ParseSheet0();
}

// Walks the globals once to collect formats, sheets and the place of the string table, then finds
// the records of each sheet and picks the one to edit.
void CXlsWorkbook::Data::ParseGlobals()
{
    int sstAt = -1;
    for (int i = 1; i < int(Records.size()); ++i) {
        const Rec &r = Records[size_t(i)];
        if (r.Type == rBOF)
            Bad(QStringLiteral("the workbook globals are not closed"));
        if (r.Type == rEOF) {
            GlobalsEnd = i;
            break;
        }
        // Stops here because the contents of the records behind it are encrypted and would be read
        // as nonsense.
        if (r.Type == rFILEPASS)
            throw EXlsFormat(QStringLiteral("The workbook is encrypted"));
        if (r.Type == rXF) {
            // Bit 2 of the flags marks a style format. Every XF record adds one entry, so the
            // index here is the number cells use.
            XfIsCell.push_back((U16(r.Data, 4) & 0x0004) == 0);
        } else if (r.Type == rSST) {
            if (sstAt >= 0)
                Bad(QStringLiteral("two string tables"));
            sstAt = i;
        } else if (r.Type == rBOUNDSHEET) {
            if (r.Data.size() < 8)
                Bad(QStringLiteral("a sheet record is too short"));
            Sheet s;
            s.BoundSheetRecord = i;
            s.Type = quint8(r.Data[5]);
            // Byte 6 is the length of the name in characters, byte 7 its option byte, and the
            // characters start at byte 8. A wide name of 5 therefore needs 18 bytes.
            const int cch = quint8(r.Data[6]);
            const bool wide = r.Data[7] & 1;
            if (r.Data.size() < 8 + cch * (wide ? 2 : 1))
                Bad(QStringLiteral("a sheet name is cut"));
            for (int k = 0; k < cch; ++k)
                s.Name.append(QChar(wide ? U16(r.Data, 8 + 2 * k) : quint8(r.Data[8 + k])));
            Sheets.push_back(s);
        }
    }
    if (GlobalsEnd < 0)
        Bad(QStringLiteral("the workbook globals have no end"));
    if (sstAt >= 0)
        ParseSst(sstAt);
    // Each sheet's substream: its BOF where the sheet record says, to the EOF that closes it.
    QHash<qint64, int> byOffset;
    // Only records behind the globals are entered, so no sheet can claim to start inside them.
    for (int i = GlobalsEnd + 1; i < int(Records.size()); ++i)
        byOffset.insert(Records[size_t(i)].Offset, i);
    for (Sheet &s : Sheets) {
        const quint32 at = U32(Records[size_t(s.BoundSheetRecord)].Data, 0);
        const auto it = byOffset.constFind(qint64(at));
        if (it == byOffset.constEnd() || Records[size_t(*it)].Type != rBOF)
            Bad(QStringLiteral("sheet \"%1\" is not where the workbook says").arg(s.Name));
        s.Begin = *it;
        // A chart embedded in a sheet has a BOF and EOF of its own. For BOF BOF EOF EOF the depth
        // goes 1, 2, 1, 0, and only the last EOF ends the sheet.
        int depth = 0;
        for (int i = s.Begin; i < int(Records.size()); ++i) {
            if (Records[size_t(i)].Type == rBOF)
                ++depth;
            else if (Records[size_t(i)].Type == rEOF && --depth == 0) {
                s.End = i;
                break;
            }
        }
        if (s.End < 0)
            Bad(QStringLiteral("sheet \"%1\" has no end").arg(s.Name));
        if (Sheet0 < 0 && s.Type == 0)
            Sheet0 = int(&s - Sheets.data());
    }
    if (Sheet0 < 0)
        Bad(QStringLiteral("no worksheet"));
    // Serialize replaces the edited sheet's whole range of records at once, so a range shared with
    // another sheet would take that one's records along. Two sheet records naming the same BOF are
    // caught as well.
    for (size_t i = 0; i < Sheets.size(); ++i)
        for (size_t j = 0; j < Sheets.size(); ++j)
            if (i != j && Sheets[i].Begin <= Sheets[j].Begin && Sheets[j].Begin <= Sheets[i].End)
                Bad(QStringLiteral("two sheets overlap"));
    // Format 15 is the customary plain cell format. Where it is absent or a style, the first cell
    // format serves, and 0 if there is none.
    if (XfIsCell.size() > 15 && XfIsCell[15]) {
        NewXf = 15;
    } else {
        const auto it = std::find(XfIsCell.begin(), XfIsCell.end(), true);
        NewXf = it == XfIsCell.end() ? 0 : quint16(it - XfIsCell.begin());
    }
}

// Reads the table in the order BuildSst writes it: two counts, then for each string its length,
// flags, optional counts, characters, runs and phonetic data.
void CXlsWorkbook::Data::ParseSst(int at)
{
    std::vector<const QByteArray *> segs{&Records[size_t(at)].Data};
    for (int i = at + 1; i < int(Records.size()) && Records[size_t(i)].Type == rCONTINUE; ++i)
        segs.push_back(&Records[size_t(i)].Data);
    CSegmentReader r(segs);
    SstTotal = r.U32v();
    const quint32 unique = r.U32v();
    // A string takes at least 3 bytes, two of length and one of flags, so 90 remaining bytes can
    // hold no more than 30. Tested before the reserve below, which would otherwise ask for memory
    // by a number from the file.
    if (qint64(unique) * 3 > r.Remaining())
        Bad(QStringLiteral("the string table is shorter than its count"));
    Sst.reserve(unique);
    for (quint32 i = 0; i < unique; ++i) {
        SstEntry e;
        const int cch = r.U16v();
        const quint8 flags = r.U8();
        const int runs = (flags & 0x08) ? r.U16v() : 0;
        const quint32 ext = (flags & 0x04) ? r.U32v() : 0;
        e.Text = r.Chars(cch, flags & 1);
        if (qint64(runs) * 4 + ext > r.Remaining())
            Bad(QStringLiteral("a string's formatting runs past the table"));
        e.Runs = r.Bytes(quint64(runs) * 4);
        e.Ext = r.Bytes(ext);
        // Formatted strings stay out, or a text set later would take on the formatting of an equal
        // one. Of equal plain texts the first is kept.
        if (e.Runs.isEmpty() && e.Ext.isEmpty() && !SstIndex.contains(e.Text))
            SstIndex.insert(e.Text, i);
        Sst.push_back(std::move(e));
    }
}

void CXlsWorkbook::Data::AddCell(int row, int col, quint16 xf, const Rec &raw, std::vector<Rec> attached)
{
    // Tested here so that a damaged file gives a format error and not the out_of_range of Put. The
    // row needs no test, as it comes from 16 bits.
    if (col > 255)
        Bad(QStringLiteral("a cell lies beyond column 255"));
    // Should the file hold the same cell twice, Put returns the earlier one and the later record
    // replaces it.
    Cell &c = Put(col, row);
    c.What = Cell::Original;
    c.Xf = xf;
    c.RawType = raw.Type;
    c.RawLen = quint16(raw.Data.size());
    // A difference of pointers into one buffer, so raw must be a record cut from Stream, not a
    // copy of it.
    c.RawOffset = quint32(raw.Data.constData() - Stream.constData());
    if (!attached.empty()) {
        c.Attached = qint32(Attachments.size());
        Attachments.push_back(std::move(attached));
    }
}

// For cells taken out of MULRK and MULBLANK: these have no record of their own to point at, so
// they are held as changed cells from the start.
void CXlsWorkbook::Data::AddValue(int row, int col, quint16 xf, Cell::Kind kind, double number)
{
    if (col > 255)
        Bad(QStringLiteral("a cell lies beyond column 255"));
    Cell &c = Put(col, row);
    c.What = kind;
    c.Xf = xf;
    c.Number = number;
}

// Sorts the sheet's records into cells, ROW records and the rest. The rest keeps its order in
// Other, with CellTableAt marking where the table is to be put back.
void CXlsWorkbook::Data::ParseSheet0()
{
    const Sheet &s = Sheets[size_t(Sheet0)];
    int depth = 0;
    for (int i = s.Begin; i <= s.End; ++i) {
        const Rec &r = Records[size_t(i)];
        if (r.Type == rBOF)
            ++depth;
        // True only directly in the sheet. Cell records inside an embedded chart, and each BOF and
        // EOF, go to Other untouched.
        const bool top = depth == 1 && r.Type != rBOF && r.Type != rEOF;
        if (r.Type == rEOF)
            --depth;
        // The size of Other at the first record of the table is the index of the next record kept
        // there. Records that stood between blocks of cells come after the table on writing.
        if (top && (IsCellRecord(r.Type) || r.Type == rROW || r.Type == rDBCELL) && CellTableAt < 0)
            CellTableAt = int(Other.size());
        if (!top || !(IsCellRecord(r.Type) || r.Type == rROW || r.Type == rDBCELL)) {
            Other.push_back(r);
            continue;
        }
        // Dropped, since its distances hold only for the old layout; SerializeSheet0 makes new
        // ones.
        if (r.Type == rDBCELL)
            continue;
        const int row = U16(r.Data, 0);
        if (r.Type == rROW) {
            if (r.Data.size() < 16)
                Bad(QStringLiteral("a row record is too short"));
            Rows[row] = r;
            continue;
        }
        const int col = U16(r.Data, 2);
        switch (r.Type) {
        case rMULRK: {
            // The data are row, column, 6 bytes for each value and the last column, so 6 + 6n in
            // all. 24 bytes give n = 3, with the last column at byte 22: starting at column 2 it
            // must be 4.
            const int n = (int(r.Data.size()) - 6) / 6;
            if (n < 1 || U16(r.Data, 4 + 6 * n) != col + n - 1)
                Bad(QStringLiteral("a MULRK record is malformed"));
            // Each value becomes a cell of its own (written back as a number of the same value).
            for (int k = 0; k < n; ++k)
                AddValue(row, col + k, U16(r.Data, 4 + 6 * k), Cell::Float, RkValue(U32(r.Data, 6 + 6 * k)));
            break;
        }
        case rMULBLANK: {
            // As above with only a format of 2 bytes for each cell: 12 bytes give n = 3, the last
            // column at byte 10.
            const int n = (int(r.Data.size()) - 6) / 2;
            if (n < 1 || U16(r.Data, 4 + 2 * n) != col + n - 1)
                Bad(QStringLiteral("a MULBLANK record is malformed"));
            for (int k = 0; k < n; ++k)
                AddValue(row, col + k, U16(r.Data, 4 + 2 * k), Cell::Blank, 0);
            break;
        }
        case rFORMULA: {
            if (r.Data.size() < 20)
                Bad(QStringLiteral("a formula record is too short"));
            std::vector<Rec> attached;
            // Moves i past the records taken, so the outer loop does not meet them again as
            // records of the sheet. The bound leaves the sheet's EOF alone.
            while (i + 1 < s.End && IsFormulaAttachment(Records[size_t(i + 1)].Type))
                attached.push_back(Records[size_t(++i)]);
            AddCell(row, col, U16(r.Data, 4), r, std::move(attached));
            break;
        }
        case rLABELSST:
            // Makes sure once that the index exists; GetAsString then uses it without a test.
            if (U32(r.Data, 6) >= Sst.size())
                Bad(QStringLiteral("a cell names a string the table lacks"));
            ++OldSheet0Labels;
            AddCell(row, col, U16(r.Data, 4), r);
            break;
        case rNUMBER:
            // Called for its length check only, so that a short record fails at loading and not
            // when the cell is read.
            F64(r.Data, 6);
            AddCell(row, col, U16(r.Data, 4), r);
            break;
        case rRK:
            U32(r.Data, 6);
            AddCell(row, col, U16(r.Data, 4), r);
            break;
        case rBOOLERR:
            // GetCellType and GetAsString index bytes 6 and 7 directly and need them to be there.
            if (r.Data.size() < 8)
                Bad(QStringLiteral("a BOOLERR record is too short"));
            AddCell(row, col, U16(r.Data, 4), r);
            break;
        case rLABEL:
        case rRSTRING: {
            CSegmentReader rd({&r.Data});
            rd.Bytes(6);
            ReadUnicodeString(rd); // checks the text lies inside the record
            AddCell(row, col, U16(r.Data, 4), r);
            break;
        }
        default: // BLANK
            AddCell(row, col, U16(r.Data, 4), r);
            break;
        }
    }
    if (CellTableAt < 0) {
        // No cells yet: after DIMENSIONS, else before WINDOW2, else before the sheet's EOF.
        const auto dim = std::find_if(Other.begin(), Other.end(), [](const Rec &r) { return r.Type == rDIMENSIONS; });
        const auto win = std::find_if(Other.begin(), Other.end(), [](const Rec &r) { return r.Type == rWINDOW2; });
        // The last record of Other is the sheet's own EOF, hence size - 1 to stay in front of it.
        CellTableAt = dim != Other.end() ? int(dim - Other.begin()) + 1
                      : win != Other.end() ? int(win - Other.begin())
                                           : int(Other.size()) - 1;
    }
}

// Null for a place outside the sheet as well as for a missing cell. The pointer holds until a cell
// is inserted into the same row.
const CXlsWorkbook::Data::Cell *CXlsWorkbook::Data::Find(int col, int row) const
{
    if (col < 0 || col > 255 || row < 0 || row > 65535)
        return nullptr;
    const std::vector<Cell> &cells = Cells[size_t(row)];
    const auto it = std::lower_bound(cells.begin(), cells.end(), col, [](const Cell &c, int k) { return c.Col < k; });
    return it != cells.end() && it->Col == col ? &*it : nullptr;
}

// Returns the cell at the place, making it if needed, for the caller to fill. The reference holds
// until the next insertion into the same row.
CXlsWorkbook::Data::Cell &CXlsWorkbook::Data::Put(int col, int row)
{
    if (col < 0 || col > 255 || row < 0 || row > 65535)
        throw std::out_of_range("cell outside the sheet");
    std::vector<Cell> &cells = Cells[size_t(row)];
    auto it = std::lower_bound(cells.begin(), cells.end(), col, [](const Cell &c, int k) { return c.Col < k; });
    if (it != cells.end() && it->Col == col) {
        // The STRING and array records belonged to the old formula and must not follow the new
        // value. The format is left, so a changed cell keeps its look.
        it->Attached = -1;
        return *it;
    }
    // It starts as Original but points at no record: the caller must set What, or the raw fields
    // too, before the cell is read or written.
    Cell c;
    c.Col = quint8(col);
    c.Xf = NewXf;
    // Inserted at its sorted place, on which the binary searches and the first and last column of
    // a row depend.
    return *cells.insert(it, c);
}

// Gives equal plain texts one entry. The table only grows: a text no cell uses any more stays,
// because cells of other sheets hold indices into it.
quint32 CXlsWorkbook::Data::StringIndex(const QString &s)
{
    const auto it = SstIndex.constFind(s);
    if (it != SstIndex.constEnd())
        return *it;
    const quint32 i = quint32(Sst.size());
    Sst.push_back(SstEntry{s, {}, {}});
    SstIndex.insert(s, i);
    return i;
}

namespace {
// The SST and its CONTINUE records: at most 8,224 data bytes a record; a string's header is never split;
// characters that go on in the next record follow a fresh option byte.
struct SstLayout {
    std::vector<QByteArray> Records; // [0] SST, the rest CONTINUE
    // Needed for EXTSST, which points at strings by their place in the stream.
    std::vector<std::pair<int, int>> Starts; // per string: record index and offset in its data
};

// Lays the strings out in order, starting a new record when the next piece does not fit.
// CSegmentReader reads the result back by the same rules: an option byte where characters go on,
// none before other data.
SstLayout BuildSst(const std::vector<SstEntry> &sst, quint32 total)
{
    SstLayout l;
    l.Records.emplace_back();
    Put32(l.Records[0], total);
    Put32(l.Records[0], quint32(sst.size()));
    auto room = [&] { return MaxRecordData - int(l.Records.back().size()); };
    auto next = [&] { l.Records.emplace_back(); };
    for (const SstEntry &e : sst) {
        const bool wide = !FitsLatin1(e.Text);
        const int charSize = wide ? 2 : 1;
        const int header = 3 + (e.Runs.isEmpty() ? 0 : 2) + (e.Ext.isEmpty() ? 0 : 4);
        // The header stays together with at least the first character. With 4 bytes left, a plain
        // wide text needs 3 + 2 and goes to a new record.
        if (room() < header + (e.Text.isEmpty() ? 0 : charSize))
            next();
        // Noted after the possible change of record, as the string begins only now.
        l.Starts.emplace_back(int(l.Records.size()) - 1, int(l.Records.back().size()));
        // A reference into the vector, not to be used once next() has added a record; the loops
        // below ask for back() again.
        QByteArray &h = l.Records.back();
        Put16(h, quint16(e.Text.size()));
        h.append(char((wide ? 1 : 0) | (e.Runs.isEmpty() ? 0 : 0x08) | (e.Ext.isEmpty() ? 0 : 0x04)));
        if (!e.Runs.isEmpty())
            Put16(h, quint16(e.Runs.size() / 4));
        if (!e.Ext.isEmpty())
            Put32(h, quint32(e.Ext.size()));
        qsizetype done = 0;
        while (done < e.Text.size()) {
            if (room() < charSize) {
                next();
                l.Records.back().append(char(wide ? 1 : 0));
            }
            // Rounds down to whole characters: 5 bytes left take 2 wide ones, and the odd byte
            // stays unused.
            const qsizetype take = std::min<qsizetype>(e.Text.size() - done, room() / charSize);
            PutChars(l.Records.back(), e.Text.mid(done, take), wide);
            done += take;
        }
        // Runs are moved to the next record whole and without an option byte, since they are not
        // characters.
        for (qsizetype k = 0; k < e.Runs.size(); k += 4) {
            if (room() < 4)
                next();
            l.Records.back().append(e.Runs.mid(k, 4));
        }
        // These bytes have no inner units here, so they may be cut anywhere.
        for (qsizetype k = 0; k < e.Ext.size();) {
            if (room() < 1)
                next();
            const qsizetype take = std::min<qsizetype>(e.Ext.size() - k, room());
            l.Records.back().append(e.Ext.mid(k, take));
            k += take;
        }
    }
    return l;
}

// The 16 data bytes of a row: number, first column, one past the last column, height, and further
// fields. NewWorkbook overwrites the height at bytes 6 and 7 and the flags at byte 12, so the
// order must stay. The height is in twentieths of a point: 255 is 12.75 points.
QByteArray RowRecord(int row, int colMic, int colMac)
{
    QByteArray d;
    Put16(d, quint16(row));
    Put16(d, quint16(colMic));
    Put16(d, quint16(colMac));
    Put16(d, 0x00FF); // default height
    Put16(d, 0);
    Put16(d, 0);
    Put16(d, 0x0100);
    Put16(d, 0x000F);
    return d;
}
} // namespace

// Writes the edited sheet anew. Base is where it will begin in the new stream, because INDEX holds
// positions from the start of the stream. One position for each block is added to dbcells, which
// must come in empty.
QByteArray CXlsWorkbook::Data::SerializeSheet0(qint64 base, std::vector<qint64> &dbcells) const
{
    // The rows with cells or a ROW record (kept, or made for rows that only have cells), in blocks of 32.
    std::map<int, std::vector<int>> blocks;
    // Mic is the first row or column in use, mac one past the last. The starting values make the
    // first cell found set all four.
    int dimRowMic = -1, dimRowMac = 0, dimColMic = 255, dimColMac = 0;
    {
        auto rowIt = Rows.begin();
        for (int r = 0; r < int(Cells.size()); ++r) {
            while (rowIt != Rows.end() && rowIt->first < r)
                blocks[rowIt->first / 32].push_back(rowIt->first), ++rowIt;
            const bool record = rowIt != Rows.end() && rowIt->first == r;
            if (record)
                ++rowIt;
            const std::vector<Cell> &cells = Cells[size_t(r)];
            if (!cells.empty()) {
                if (dimRowMic < 0)
                    dimRowMic = r;
                dimRowMac = r + 1;
                dimColMic = std::min(dimColMic, int(cells.front().Col));
                dimColMac = std::max(dimColMac, int(cells.back().Col) + 1);
            }
            // A row gets an entry if it has either a record or cells, so a height set on an empty
            // row is kept. Row 70 goes into block 2, which spans rows 64 to 95.
            if (record || !cells.empty())
                blocks[r / 32].push_back(r);
        }
        for (; rowIt != Rows.end(); ++rowIt)
            blocks[rowIt->first / 32].push_back(rowIt->first);
    }
    // With no cells the area is written as four zeros.
    if (dimRowMic < 0)
        dimRowMic = dimColMic = 0;
    const int firstRowRecord = blocks.empty() ? 0 : blocks.begin()->second.front();
    // With no rows the -1 becomes 0 below, where one past the last row is written.
    const int lastRowRecord = blocks.empty() ? -1 : blocks.rbegin()->second.back();

    QByteArray out;
    out.reserve(Stream.size() + 65536);
    qint64 indexAt = -1, defColWidthAt = -1;
    // All records of the sheet pass through here so that the place of DEFCOLWIDTH is noted on the
    // way; INDEX names it.
    auto putRecord = [&](quint16 type, const QByteArray &data) {
        if (type == rDEFCOLWIDTH)
            defColWidthAt = base + out.size();
        AppendRecord(out, type, data);
    };
    QByteArray d;
    auto cellRecords = [&](int row, const Cell &c) {
        // The old bytes carry row, column and format themselves and remain right because cells are
        // not moved. The attached records have to come directly behind their formula.
        if (c.What == Cell::Original) {
            putRecord(c.RawType, RawData(c));
            if (c.Attached >= 0)
                for (const Rec &r : Attachments[size_t(c.Attached)])
                    putRecord(r.Type, r.Data);
            return;
        }
        d.resize(0);
        Put16(d, quint16(row));
        Put16(d, quint16(c.Col));
        Put16(d, c.Xf);
        switch (c.What) {
        case Cell::Str:
            Put32(d, c.StrIndex);
            putRecord(rLABELSST, d);
            break;
        case Cell::Integer:
            // An RK integer has 30 bits with its sign, from -536,870,912 to 536,870,911. 5 becomes
            // 5 << 2 | 2 = 22, which RkValue turns back into 5; anything beyond takes the 8 bytes
            // of NUMBER.
            if (c.Number >= -(1 << 29) && c.Number < (1 << 29)) {
                Put32(d, quint32(qint32(c.Number)) << 2 | 2);
                putRecord(rRK, d);
            } else {
                PutF64(d, c.Number);
                putRecord(rNUMBER, d);
            }
            break;
        case Cell::Float:
            PutF64(d, c.Number);
            putRecord(rNUMBER, d);
            break;
        default:
            putRecord(rBLANK, d);
            break;
        }
    };

    for (int i = 0; i < int(Other.size()); ++i) {
        // The table goes in front of the record at this index, which is then written as usual.
        if (i == CellTableAt) {
            for (const auto &block : blocks) {
                const qint64 firstRow = base + out.size();
                // All ROW records of the block come first and the cells in a second pass, as the
                // distances in DBCELL assume.
                for (int r : block.second) {
                    const auto rowIt = Rows.find(r);
                    const std::vector<Cell> &cells = Cells[size_t(r)];
                    int mic = 0, mac = 0;
                    if (!cells.empty()) {
                        mic = cells.front().Col;
                        mac = cells.back().Col + 1;
                    }
                    if (rowIt != Rows.end()) {
                        // Copied because only the column bounds change and height and format stay.
                        // Writing to the copy detaches it, so the bytes of Stream are not touched.
                        QByteArray d = rowIt->second.Data;
                        if (!cells.empty()) {
                            // The bound may be 256 when column 255 is used, so both bytes are
                            // needed: 0, then 1.
                            d[2] = char(mic);
                            d[3] = char(mic >> 8);
                            d[4] = char(mac);
                            d[5] = char(mac >> 8);
                        }
                        putRecord(rROW, d);
                    } else {
                        putRecord(rROW, RowRecord(r, mic, mac));
                    }
                }
                // The first distance counts from the second ROW record, each later one from the
                // cells of the row before. With ROWs at 1000 and 1020, cells of the first row at
                // 1040 and of the second at 1068, the distances are 20 and 28.
                const qint64 secondRow = firstRow + 4 + 16;
                qint64 ref = secondRow;
                std::vector<quint16> offsets;
                for (int r : block.second) {
                    const std::vector<Cell> &cells = Cells[size_t(r)];
                    // A row without cells writes 0 and leaves ref alone, so the next distance
                    // spans it.
                    if (cells.empty()) {
                        offsets.push_back(0);
                        continue;
                    }
                    const qint64 at = base + out.size();
                    offsets.push_back(quint16(at - ref));
                    ref = at;
                    for (const Cell &c : cells)
                        cellRecords(r, c);
                }
                QByteArray db;
                dbcells.push_back(base + out.size());
                // How far back the block's first ROW record lies from this DBCELL.
                Put32(db, quint32(base + out.size() - firstRow));
                for (quint16 o : offsets)
                    Put16(db, o);
                putRecord(rDBCELL, db);
            }
        }
        const Rec &r = Other[size_t(i)];
        if (r.Type == rINDEX && indexAt < 0) {
            // The blocks come later and their positions are not known yet, so zeros of the final
            // size hold the place. All 65,536 rows make 2,048 blocks and 8,208 bytes, still within
            // one record.
            indexAt = out.size();
            putRecord(rINDEX, QByteArray(16 + 4 * int(blocks.size()), '\0'));
        } else if (r.Type == rDIMENSIONS) {
            QByteArray d;
            Put32(d, quint32(dimRowMic));
            Put32(d, quint32(dimRowMac));
            Put16(d, quint16(dimColMic));
            Put16(d, quint16(dimColMac));
            Put16(d, 0);
            putRecord(rDIMENSIONS, d);
        } else {
            putRecord(r.Type, r.Data);
        }
    }
    if (indexAt >= 0) {
        // indexAt counts within this sheet's output, not the stream; 4 skips the record's header.
        // The positions written below are stream positions, as base was added to them.
        const qsizetype d = indexAt + 4;
        Set32(out, d + 4, quint32(firstRowRecord));
        Set32(out, d + 8, quint32(lastRowRecord + 1));
        Set32(out, d + 12, defColWidthAt < 0 ? 0 : quint32(defColWidthAt));
        for (size_t k = 0; k < dbcells.size(); ++k)
            Set32(out, d + 16 + 4 * qsizetype(k), quint32(dbcells[k]));
    }
    return out;
}

// Writes globals, sheets and tail in their old order and notes where each sheet record and INDEX
// went. Their positions are filled in at the end, when every record has its new place.
QByteArray CXlsWorkbook::Data::Serialize() const
{
    QByteArray out;
    out.reserve(Stream.size() + Stream.size() / 8 + 65536);
    QHash<qint64, qint64> moved; // old record offset -> new
    std::vector<std::pair<qsizetype, int>> boundSheets; // where each BOUNDSHEET's offset is written, sheet
    quint32 labels = 0;
    for (const std::vector<Cell> &row : Cells)
        for (const Cell &c : row)
            if (c.What == Cell::Str || (c.What == Cell::Original && c.RawType == rLABELSST))
                ++labels;
    // The references of other sheets stay and this sheet's are counted anew: of 10 with 4 here, 6
    // now give 10 - 4 + 6 = 12. The min keeps a total that was too small from wrapping below zero.
    const quint32 total = SstTotal - std::min(SstTotal, OldSheet0Labels) + labels;

    auto writeSst = [&] {
        const SstLayout l = BuildSst(Sst, total);
        std::vector<qint64> recordStart;
        for (size_t k = 0; k < l.Records.size(); ++k) {
            recordStart.push_back(out.size());
            AppendRecord(out, k == 0 ? rSST : rCONTINUE, l.Records[k]);
        }
        // Keeps the index at no more than 128 entries: 5,000 strings give 5000 / 128 + 1 = 40 for
        // each entry, so 125 entries.
        const int perBucket = std::max(8, int(Sst.size() / 128) + 1);
        QByteArray ext;
        Put16(ext, quint16(perBucket));
        for (size_t k = 0; k < l.Starts.size(); k += size_t(perBucket)) {
            const auto [rec, off] = l.Starts[k];
            // First the position in the stream, then the offset from the start of the record; both
            // count its 4-byte header, which Starts leaves out.
            Put32(ext, quint32(recordStart[size_t(rec)] + 4 + off));
            Put16(ext, quint16(4 + off));
            Put16(ext, 0);
        }
        AppendRecord(out, rEXTSST, ext);
    };

    bool sstWritten = false;
    for (int i = 0; i <= GlobalsEnd; ++i) {
        const Rec &r = Records[size_t(i)];
        if (r.Type == rSST) {
            writeSst();
            sstWritten = true;
            // The old continuations belong to the replaced table and would be read as more of the
            // new one.
            while (i + 1 <= GlobalsEnd && Records[size_t(i + 1)].Type == rCONTINUE)
                ++i;
            continue;
        }
        // Left out, since writeSst puts a new one behind the table.
        if (r.Type == rEXTSST)
            continue;
        // A workbook that had no string table gets one as the last thing in the globals once a
        // text was set.
        if (r.Type == rEOF && !sstWritten && !Sst.empty())
            writeSst();
        if (r.Type == rBOUNDSHEET) {
            const auto it = std::find_if(Sheets.begin(), Sheets.end(),
                                         [i](const Sheet &s) { return s.BoundSheetRecord == i; });
            // Skips the record's header to the field with the sheet's position, which is not known
            // until the sheet is written.
            boundSheets.emplace_back(out.size() + 4, int(it - Sheets.begin()));
        }
        AppendRecord(out, r.Type, r.Data);
    }
    const Sheet &s0 = Sheets[size_t(Sheet0)];
    std::vector<qsizetype> indexRecords; // INDEX records of the other sheets (new offsets of their data)
    std::vector<qint64> dbcells;
    for (int i = GlobalsEnd + 1; i < int(Records.size()); ++i) {
        if (i == s0.Begin) {
            // Of this sheet only the BOF is entered, which is what its sheet record needs. Its
            // inner positions are made new by SerializeSheet0.
            moved.insert(Records[size_t(i)].Offset, out.size());
            out.append(SerializeSheet0(out.size(), dbcells));
            // The loop's own step then goes on behind the sheet's EOF.
            i = s0.End;
            continue;
        }
        const Rec &r = Records[size_t(i)];
        moved.insert(r.Offset, out.size());
        if (r.Type == rINDEX)
            indexRecords.push_back(out.size() + 4);
        AppendRecord(out, r.Type, r.Data);
    }
    out.append(Tail);
    // A sheet record still names the old place of its BOF. If the globals grew by 100 bytes, every
    // sheet before the edited one moves by 100, and later ones by the change in that sheet as
    // well.
    for (const auto &[at, sheet] : boundSheets) {
        const qint64 old = Records[size_t(Sheets[size_t(sheet)].Begin)].Offset;
        Set32(out, at, quint32(moved.value(old, old)));
    }
    // In the other sheets only INDEX holds positions from the start of the stream. Their DBCELL
    // distances stay right because those sheets are copied whole.
    for (qsizetype d : indexRecords) {
        const quint16 len = qFromLittleEndian<quint16>(out.constData() + d - 2);
        if (len < 16)
            continue;
        // The first 12 bytes hold a reserved field and row numbers; from there on come positions,
        // DEFCOLWIDTH first and then the DBCELLs. A 0 means there is none and stays.
        for (qsizetype k = 12; k + 4 <= len; k += 4) {
            const quint32 old = qFromLittleEndian<quint32>(out.constData() + d + k);
            if (old != 0)
                Set32(out, d + k, quint32(moved.value(old, old)));
        }
    }
    return out;
}

CXlsWorkbook::CXlsWorkbook() : D(std::make_unique<Data>()) {}
// Defined here, where Data is a complete type, as unique_ptr needs for deleting it.
CXlsWorkbook::~CXlsWorkbook() = default;
CXlsWorkbook::CXlsWorkbook(CXlsWorkbook &&) noexcept = default;
CXlsWorkbook &CXlsWorkbook::operator=(CXlsWorkbook &&) noexcept = default;

CXlsWorkbook CXlsWorkbook::FromBytes(const QByteArray &fileBytes)
{
    CXlsWorkbook wb;
    wb.D->File = CCompoundFile::FromBytes(fileBytes);
    const CCompoundFile::Entry *stream = wb.D->File.FindStream(QStringLiteral("Workbook"));
    if (!stream) {
        // Older formats keep their records in a stream of this name, so the message can say more
        // than that no workbook was found.
        if (wb.D->File.HasStream(QStringLiteral("Book")))
            throw EXlsFormat(QStringLiteral("Not an Excel 97 (BIFF8) workbook: an older Excel file"));
        throw EXlsFormat(QStringLiteral("Not an Excel workbook: no \"Workbook\" stream"));
    }
    wb.D->StreamName = stream->Name;
    wb.D->Parse(stream->Data);
    return wb;
}

QByteArray CXlsWorkbook::ToBytes() const
{
    // Works on a copy, so the object stays as it was and can be changed and written again.
    CCompoundFile f = D->File;
    f.SetStream(D->StreamName, D->Serialize());
    return f.ToBytes();
}

// All sheets in the order of their records, charts included, not only those with cells.
QStringList CXlsWorkbook::SheetNames() const
{
    QStringList names;
    for (const auto &s : D->Sheets)
        names << s.Name;
    return names;
}

QString CXlsWorkbook::FirstWorksheetName() const { return D->Sheets[size_t(D->Sheet0)].Name; }

// Empty means that no cell exists, Blank that one exists with a format but no value. A formula is
// told as Formula whatever its result is.
CXlsWorkbook::CellType CXlsWorkbook::GetCellType(int col, int row) const
{
    const Data::Cell *c = D->Find(col, row);
    if (!c)
        return CellType::Empty;
    switch (c->What) {
    case Data::Cell::Str: return CellType::Text;
    case Data::Cell::Integer:
    case Data::Cell::Float: return CellType::Number;
    case Data::Cell::Blank: return CellType::Blank;
    default: break;
    }
    const Rec r{c->RawType, D->RawData(*c), -1};
    switch (r.Type) {
    case rLABELSST: case rLABEL: case rRSTRING: return CellType::Text;
    case rNUMBER: case rRK: return CellType::Number;
    // Byte 7 says whether byte 6 is an error code or a truth value.
    case rBOOLERR: return r.Data[7] ? CellType::Error : CellType::Boolean;
    case rFORMULA: return CellType::Formula;
    default: return CellType::Blank;
    }
}

QString CXlsWorkbook::GetAsString(int col, int row) const
{
    const Data::Cell *c = D->Find(col, row);
    if (!c)
        return QString();
    switch (c->What) {
    case Data::Cell::Str: return D->Sst[c->StrIndex].Text;
    case Data::Cell::Integer:
    case Data::Cell::Float: return NumberText(c->Number);
    case Data::Cell::Blank: return QString();
    default: break;
    }
    const Rec r{c->RawType, D->RawData(*c), -1};
    switch (r.Type) {
    case rLABELSST: return D->Sst[U32(r.Data, 6)].Text;
    case rLABEL:
    case rRSTRING: {
        CSegmentReader rd({&r.Data});
        rd.Bytes(6);
        return ReadUnicodeString(rd);
    }
    case rNUMBER: return NumberText(F64(r.Data, 6));
    case rRK: return NumberText(RkValue(U32(r.Data, 6)));
    case rBOOLERR:
        return r.Data[7] ? ErrorText(quint8(r.Data[6])) : (r.Data[6] ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    case rFORMULA: {
        // The result takes bytes 6 to 13. Two bytes FF at its end would make no ordinary number as
        // a double and mark another kind of result, which byte 6 then names.
        if (U16(r.Data, 12) != 0xFFFF)
            return NumberText(F64(r.Data, 6));
        switch (quint8(r.Data[6])) {
        case 0: { // the text follows in a STRING record (and its CONTINUE records)
            std::vector<const QByteArray *> segs;
            // A named object rather than a temporary, so the choice below refers to a vector
            // without copying it; segs keeps pointers into its records after the loop.
            static const std::vector<Rec> none;
            for (const Rec &a : c->Attached < 0 ? none : D->Attachments[size_t(c->Attached)])
                if (a.Type == rSTRING || (!segs.empty() && a.Type == rCONTINUE))
                    segs.push_back(&a.Data);
            if (segs.empty())
                return QString();
            CSegmentReader rd(segs);
            return ReadUnicodeString(rd);
        }
        case 1: return r.Data[8] ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        case 2: return ErrorText(quint8(r.Data[8]));
        default: return QString();
        }
    }
    default: return QString();
    }
}

// -1 for no cell, as 0 is a valid format index.
int CXlsWorkbook::CellXf(int col, int row) const
{
    const Data::Cell *c = D->Find(col, row);
    return c ? c->Xf : -1;
}

// Cuts the text at 32,767 UTF-16 units, the most a cell can hold. An existing cell keeps its
// format, and other cells with the old text are unaffected because shared entries are not changed.
void CXlsWorkbook::SetAsString(int col, int row, const QString &text)
{
    Data::Cell &c = D->Put(col, row);
    c.What = Data::Cell::Str;
    c.StrIndex = D->StringIndex(text.left(32767));
}

// A double holds every 32-bit integer exactly, so nothing is lost by using the same field as
// SetAsFloat.
void CXlsWorkbook::SetAsInteger(int col, int row, int32_t value)
{
    Data::Cell &c = D->Put(col, row);
    c.What = Data::Cell::Integer;
    c.Number = value;
}

void CXlsWorkbook::SetAsFloat(int col, int row, double value)
{
    Data::Cell &c = D->Put(col, row);
    c.What = Data::Cell::Float;
    c.Number = value;
}

// Leaves the cell in place without a value, so its format and borders remain. Asking Find first
// keeps a missing cell missing and makes a place outside the sheet do nothing, where Put would
// throw.
void CXlsWorkbook::SetEmpty(int col, int row)
{
    if (!D->Find(col, row))
        return;
    Data::Cell &c = D->Put(col, row);
    c.What = Data::Cell::Blank;
}

std::vector<TXlsMerge> CXlsWorkbook::Merges() const
{
    std::vector<TXlsMerge> out;
    for (const Rec &r : D->Other) {
        if (r.Type != rMERGECELLS)
            continue;
        // A count beyond the record's data is not trusted.
        const int n = std::min<int>(U16(r.Data, 0), int(r.Data.size() - 2) / 8);
        // Each area takes 8 bytes behind the count: first row, last row, first column, last
        // column. The second begins at byte 10.
        for (int k = 0; k < n; ++k)
            out.push_back({U16(r.Data, 2 + 8 * k), U16(r.Data, 4 + 8 * k), U16(r.Data, 6 + 8 * k),
                           U16(r.Data, 8 + 8 * k)});
    }
    return out;
}

namespace {
// Type 0x0005 opens the globals and 0x0010 a worksheet; Parse accepts the stream only with this
// version and the first of them at its start.
QByteArray Bof(quint16 type)
{
    QByteArray d;
    Put16(d, 0x0600);
    Put16(d, type);
    Put16(d, 0x18AF); // build
    Put16(d, 0x07CD); // year
    Put32(d, 0x000040C9);
    Put32(d, 0x00000106);
    return d;
}
QByteArray Font(int weight)
{
    QByteArray d;
    Put16(d, 200); // 10 points
    Put16(d, 0);
    Put16(d, 0x7FFF);
    Put16(d, quint16(weight));
    Put16(d, 0);
    d.append('\0'); // underline
    d.append('\2'); // family: swiss
    d.append('\0'); // character set
    d.append('\0');
    // The length of the name in characters, followed by its option byte for 8-bit characters; both
    // must match the name appended below.
    d.append(char(5));
    d.append('\0');
    d.append("Arial");
    return d;
}
// Makes the 20 bytes of a format. Flags lie at byte 4, where ParseGlobals tests bit 2: 0xFFF5 has
// it set and is a style, 0x0001 is a cell format.
QByteArray Xf(quint16 font, quint16 flags, quint8 align, quint8 used, quint32 border1, quint32 border2)
{
    QByteArray d;
    Put16(d, font);
    Put16(d, 0);
    Put16(d, flags);
    d.append(char(align));
    d.append('\0');
    d.append('\0');
    d.append(char(used));
    Put32(d, border1);
    Put32(d, border2);
    Put16(d, 0x20C0);
    return d;
}
} // namespace

// Builds a workbook without cells record by record, reads it back with FromBytes and sets the
// cells as a user of the class would. String table, row bounds, INDEX and DIMENSIONS are thus left
// to Serialize and may be empty or zero here.
QByteArray CXlsWorkbook::NewWorkbook(const QString &sheetName, const std::vector<TXlsNewCell> &cells,
                                     const std::vector<TXlsMerge> &merges, const std::vector<int> &columnWidths,
                                     const std::vector<int> &rowHeights)
{
    QByteArray g;
    AppendRecord(g, rBOF, Bof(0x0005));
    { QByteArray d; Put16(d, 1200); AppendRecord(g, 0x0042, d); } // CODEPAGE: UTF-16
    {
        QByteArray d; // WINDOW1
        Put16(d, 0x0168); Put16(d, 0x001E); Put16(d, 0x4000); Put16(d, 0x2000);
        Put16(d, 0x0038); Put16(d, 0); Put16(d, 0); Put16(d, 1); Put16(d, 0x0258);
        AppendRecord(g, 0x003D, d);
    }
    { QByteArray d; Put16(d, 0); AppendRecord(g, 0x0022, d); } // DATEMODE 1900
    { QByteArray d; Put16(d, 1); AppendRecord(g, 0x000E, d); } // PRECISION
    // Fonts 0-3 and 5 (there is no font 4): 5 is the bold font of the captions.
    for (int k = 0; k < 4; ++k)
        AppendRecord(g, 0x0031, Font(400));
    AppendRecord(g, 0x0031, Font(700));
    // XF 0-14 style records, 15 the plain cell, 16 the framed, bold, centred and wrapped caption.
    AppendRecord(g, rXF, Xf(0, 0xFFF5, 0x20, 0x00, 0, 0));
    for (int k = 1; k < 15; ++k)
        AppendRecord(g, rXF, Xf(k < 3 ? 1 : k < 5 ? 2 : 0, 0xFFF5, 0x20, 0xF4, 0, 0));
    AppendRecord(g, rXF, Xf(0, 0x0001, 0x20, 0x00, 0, 0));
    // The four digits of 0x1111 are a thin line on each side. Colour 8 follows for left and right
    // at bits 16 and 23, and in the second value for top and bottom at bits 0 and 7.
    const quint32 thin1 = 0x1111u | (8u << 16) | (8u << 23), thin2 = 8u | (8u << 7);
    AppendRecord(g, rXF, Xf(5, 0x0001, 0x1A, 0x38, thin1, thin2));
    { QByteArray d; Put16(d, 0x8000); d.append('\0'); d.append(char(0xFF)); AppendRecord(g, 0x0293, d); } // STYLE
    const qsizetype boundSheetAt = g.size();
    {
        QByteArray d;
        Put32(d, 0);
        d.append('\0');
        d.append('\0');
        // A sheet name may have at most 31 characters; the length must also fit the single byte
        // written below.
        const QString name = sheetName.left(31);
        const bool wide = !FitsLatin1(name);
        d.append(char(name.size()));
        d.append(char(wide ? 1 : 0));
        PutChars(d, name, wide);
        AppendRecord(g, rBOUNDSHEET, d);
    }
    { QByteArray d; Put32(d, 0); Put32(d, 0); AppendRecord(g, rSST, d); }
    AppendRecord(g, rEOF, {});
    // The sheet comes right behind the globals, so their finished size is the position of its BOF;
    // 4 skips the header of the sheet record.
    Set32(g, boundSheetAt + 4, quint32(g.size()));

    QByteArray s;
    AppendRecord(s, rBOF, Bof(0x0010));
    AppendRecord(s, rINDEX, QByteArray(16, '\0'));
    { QByteArray d; Put16(d, 8); AppendRecord(s, rDEFCOLWIDTH, d); }
    for (size_t c = 0; c < columnWidths.size(); ++c) {
        // Zero or less means that no width was asked for, and the column follows DEFCOLWIDTH.
        if (columnWidths[c] <= 0)
            continue;
        QByteArray d;
        Put16(d, quint16(c)); Put16(d, quint16(c)); Put16(d, quint16(columnWidths[c]));
        Put16(d, 15); Put16(d, 0); Put16(d, 0);
        AppendRecord(s, rCOLINFO, d);
    }
    AppendRecord(s, rDIMENSIONS, QByteArray(14, '\0'));
    for (size_t r = 0; r < rowHeights.size(); ++r) {
        if (rowHeights[r] <= 0)
            continue;
        // The column bounds are zero for now; SerializeSheet0 sets them for rows that get cells.
        QByteArray d = RowRecord(int(r), 0, 0);
        d[6] = char(rowHeights[r]);
        d[7] = char(rowHeights[r] >> 8);
        d[12] = 0x40; // the height is set, not taken from the font
        AppendRecord(s, rROW, d);
    }
    {
        QByteArray d; // WINDOW2
        Put16(d, 0x06B6); Put16(d, 0); Put16(d, 0); Put32(d, 0x40);
        Put16(d, 0); Put16(d, 0); Put32(d, 0);
        AppendRecord(s, rWINDOW2, d);
    }
    // 1,026 areas make 2 + 8 * 1026 = 8,210 bytes, within the limit of a record. 1,500 areas go
    // out as 1,026 and 474.
    for (size_t k = 0; k < merges.size(); k += 1026) {
        QByteArray d;
        const size_t n = std::min<size_t>(1026, merges.size() - k);
        Put16(d, quint16(n));
        for (size_t m = k; m < k + n; ++m) {
            Put16(d, quint16(merges[m].FirstRow)); Put16(d, quint16(merges[m].LastRow));
            Put16(d, quint16(merges[m].FirstCol)); Put16(d, quint16(merges[m].LastCol));
        }
        AppendRecord(s, rMERGECELLS, d);
    }
    AppendRecord(s, rEOF, {});

    CCompoundFile f;
    f.SetStream(QStringLiteral("Workbook"), g + s);
    CXlsWorkbook wb = FromBytes(f.ToBytes());
    for (const TXlsNewCell &c : cells) {
        wb.SetAsString(c.Col, c.Row, c.Text);
        // SetAsString gives a new cell the default format, so the wanted one is set after it. Put
        // finds the same cell again and leaves its text.
        wb.D->Put(c.Col, c.Row).Xf = quint16(c.Xf);
    }
    return wb.ToBytes();
}
