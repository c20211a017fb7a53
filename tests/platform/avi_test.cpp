// AVI films: the headers, chunks and index read back by a RIFF reader of our own (ffprobe accepts damaged
// files), the frames as ffmpeg decodes them, OpenDML parts past 1 GiB, and the temporary file that
// leaves nothing behind unless the film is completed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstring>
#include <map>

#include "platform/avi.h"
#include "platform/oserror.h"
#include "platform/stalefiles.h"

namespace {
// The chunks of a RIFF file: the header chunks' bytes, the stream's data chunks (offset and size) in
// file order, the entries of idx1.
struct RiffFilm {
    // Payloads of the header chunks without their 8-byte chunk heads, so the offsets used in the
    // tests count from the start of the payload. A later chunk of the same kind replaces an
    // earlier one.
    QByteArray Avih, Strh, Strf, Dmlh;
    struct Chunk {
        QByteArray Id;
        qint64 Offset = 0; // of the data
        quint32 Size = 0;
    };
    std::vector<Chunk> Frames;
    struct IndexEntry {
        QByteArray Id;
        quint32 Flags = 0, Offset = 0, Size = 0;
    };
    std::vector<IndexEntry> Index;
    QList<QByteArray> Riffs; // form types in order: "AVI ", "AVIX", ...
    // Cleared at the first damage found and never set again, so tests check it before they trust
    // the lists.
    bool Valid = true;
};

// These readers do not check bounds: the caller makes sure that enough bytes follow the offset,
// which is why the tests assert the header sizes first.
quint32 U32(const QByteArray &b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
qint32 S32(const QByteArray &b, int at) { return qFromLittleEndian<qint32>(b.constData() + at); }
quint16 U16(const QByteArray &b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }

// Reads chunks from the current position up to end and adds what it finds to film. Nested lists
// are handled by recursion, and unknown chunks are stepped over. Damage in an inner list clears
// Valid, which stays cleared while the outer loop goes on.
void ReadList(QFile &f, qint64 end, RiffFilm &film)
{
    while (f.pos() + 8 <= end) {
        const QByteArray head = f.read(8);
        const QByteArray id = head.left(4);
        const quint32 size = U32(head, 4);
        const qint64 data = f.pos();
        // The sum is 64-bit, so a huge damaged size cannot wrap round and pass as a chunk that
        // fits.
        if (data + size > end) {
            film.Valid = false;
            return;
        }
        if (id == "LIST") {
            // Skips the list's type name, which counts as part of the list's size; its chunks
            // follow directly.
            f.read(4);
            ReadList(f, data + size, film);
        } else if (id == "avih") {
            film.Avih = f.read(size);
        } else if (id == "strh") {
            film.Strh = f.read(size);
        } else if (id == "strf") {
            film.Strf = f.read(size);
        } else if (id == "dmlh") {
            film.Dmlh = f.read(size);
        } else if (id == "idx1") {
            const QByteArray idx = f.read(size);
            // An entry takes 16 bytes: id, flags, offset and size, four bytes each. An incomplete
            // entry at the end is ignored.
            for (int at = 0; at + 16 <= idx.size(); at += 16)
                film.Index.push_back({idx.mid(at, 4), U32(idx, at + 4), U32(idx, at + 8), U32(idx, at + 12)});
        } else if (id.startsWith("00d")) {
            // The prefix takes in both 00db (uncompressed) and 00dc (compressed) chunks of stream
            // 0. Only the place is stored, so a film of more than 1 GiB is never held in memory.
            film.Frames.push_back({id, data, size});
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte: data at 20 with
        // size 5 puts the next chunk at 26. Seeking from the chunk's own start also makes the
        // position independent of how much was read above.
        f.seek(data + size + (size & 1));
    }
}

RiffFilm ReadRiff(const QString &path)
{
    RiffFilm film;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        film.Valid = false;
        return film;
    }
    // A RIFF part opens with 12 bytes: the mark, the size and the form type. The loop goes through
    // the parts one after another, and the frames of all of them collect in one list in file
    // order.
    while (f.pos() + 12 <= f.size()) {
        const QByteArray head = f.read(12);
        if (head.left(4) != "RIFF") {
            film.Valid = false;
            break;
        }
        film.Riffs.append(head.mid(8, 4));
        // The size counts from the form type, which has already been read, hence the 4 taken off.
        // A first part of size 100 ends at 12 - 4 + 100 = 108.
        const qint64 end = f.pos() - 4 + U32(head, 4);
        if (end > f.size()) {
            film.Valid = false;
            break;
        }
        ReadList(f, end, film);
        f.seek(end + (end & 1));
    }
    return film;
}

// Failure gives an empty array, which the callers notice as a wrong size or wrong content.
QByteArray ChunkBytes(const QString &path, const RiffFilm::Chunk &c)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(c.Offset))
        return {};
    return f.read(c.Size);
}

// Frame n of a 32-bit film: every pixel different by place and frame, fourth byte 0xFF.
void FillFrame(uint8_t *p, int width, int height, int n)
{
    // The buffer must hold width * height * 4 bytes. Values wrap at 256: at width 600, pixel 601
    // of frame 2 gets 601 * 7 + 2 = 4209, stored as 113, then 1 + 3 * 2 = 7 and 2 * 5 = 10.
    for (int i = 0; i < width * height; ++i) {
        p[4 * i + 0] = uint8_t(i * 7 + n);
        p[4 * i + 1] = uint8_t(i / width + 3 * n);
        p[4 * i + 2] = uint8_t(n * 5);
        p[4 * i + 3] = 0xFF;
    }
}

// Rebuilds the expected bytes of a frame, 600 * 600 * 4 = 1,440,000, so that the test need not
// keep the frames it wrote.
std::vector<uint8_t> Frame600(int n)
{
    std::vector<uint8_t> bytes(1440000);
    FillFrame(bytes.data(), 600, 600, n);
    return bytes;
}

QString Tool(const char *name)
{
    // Gives an empty string when the program is not on the search path.
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

QByteArray RunTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    // A program that does not start, runs longer than two minutes or ends with an error gives its
    // error text in place of the output, so the caller's check fails and can print the reason.
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return QByteArray("failed: ") + p.readAllStandardError();
    return p.readAllStandardOutput();
}

// Each test gets a fresh folder, which is removed with its contents when the fixture goes.
class AviFilm : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    // Hidden and system files are listed as well, so a leftover temporary file cannot escape the
    // comparison. Folders are not listed.
    QStringList Files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }
};
} // namespace

TEST_F(AviFilm, UncompressedFramesHeadersChunksAndIndex)
{
    const QString path = Path("film.avi");
    {
        CAviFile film(path, 10, 600, 600, 32);
        EXPECT_EQ(film.FrameBytes(), 1440000);
        film.Start(AviCodec::Uncompressed);
        ASSERT_TRUE(film.IsReady());
        for (int n = 0; n < 50; ++n) {
            // The caller draws straight into the film's own buffer, and AddFrame then writes what
            // stands there.
            FillFrame(film.FrameBuffer(), 600, 600, n);
            film.AddFrame();
        }
        EXPECT_EQ(film.FrameCount, 50);
        EXPECT_FALSE(QFile::exists(path)); // the film appears only when it is complete
        film.Finish();
    }
    EXPECT_EQ(Files(), QStringList{"film.avi"});
    const RiffFilm f = ReadRiff(path);
    ASSERT_TRUE(f.Valid);
    EXPECT_EQ(f.Riffs, QList<QByteArray>{"AVI "});
    ASSERT_GE(f.Avih.size(), 40);
    // 1,000,000 microseconds divided by 10 frames a second.
    EXPECT_EQ(U32(f.Avih, 0), 100000u); // microseconds a frame
    EXPECT_EQ(U32(f.Avih, 16), 50u);    // frames
    EXPECT_EQ(U32(f.Avih, 24), 1u);     // streams
    EXPECT_EQ(U32(f.Avih, 32), 600u);
    EXPECT_EQ(U32(f.Avih, 36), 600u);
    ASSERT_GE(f.Strh.size(), 40);
    EXPECT_EQ(f.Strh.left(4), "vids");
    EXPECT_EQ(U32(f.Strh, 4), 0u);       // no handler: uncompressed
    EXPECT_EQ(U32(f.Strh, 20), 1u);      // scale
    EXPECT_EQ(U32(f.Strh, 24), 10u);     // rate: 10 frames a second
    EXPECT_EQ(U32(f.Strh, 32), 50u);     // length
    EXPECT_EQ(U32(f.Strh, 36), 1440000u); // suggested buffer
    ASSERT_EQ(f.Strf.size(), 40);
    EXPECT_EQ(U32(f.Strf, 0), 40u);
    EXPECT_EQ(S32(f.Strf, 4), 600);
    EXPECT_EQ(S32(f.Strf, 8), 600); // positive: bottom-up rows
    EXPECT_EQ(U16(f.Strf, 12), 1);
    EXPECT_EQ(U16(f.Strf, 14), 32);
    EXPECT_EQ(U32(f.Strf, 16), 0u); // BI_RGB
    EXPECT_EQ(U32(f.Strf, 20), 1440000u);

    ASSERT_EQ(f.Frames.size(), 50u);
    for (int n = 0; n < 50; ++n) {
        const QByteArray chunk = ChunkBytes(path, f.Frames[size_t(n)]);
        ASSERT_EQ(chunk.size(), 1440000) << n;
        // The stored chunk must equal the buffer byte for byte, so neither the row order nor the
        // fourth byte is changed on the way.
        EXPECT_EQ(std::memcmp(chunk.constData(), Frame600(n).data(), 1440000), 0) << "frame " << n;
    }
    ASSERT_EQ(f.Index.size(), 50u);
    for (const RiffFilm::IndexEntry &e : f.Index) {
        EXPECT_TRUE(e.Flags & 0x10) << "key frame";
        EXPECT_EQ(e.Size, 1440000u);
    }

    const QString ffprobe = Tool("ffprobe"), ffmpeg = Tool("ffmpeg");
    // Only the checks with outside decoders are skipped; those made with the reader above have
    // already run.
    if (ffprobe.isEmpty() || ffmpeg.isEmpty())
        GTEST_SKIP() << "ffmpeg is not installed";
    const QByteArray probe = RunTool(ffprobe, {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                "-show_entries", "stream=nb_read_frames,duration,width,height",
                                                "-of", "default=nw=1", path});
    // ffprobe counts the frames it really decodes, not the number in the header. 50 frames at 10 a
    // second last 5 seconds.
    EXPECT_TRUE(probe.contains("nb_read_frames=50")) << probe.constData();
    EXPECT_TRUE(probe.contains("duration=5.0")) << probe.constData();
    // ffmpeg's first frame stands upright: its top row is the buffer's last row.
    const QByteArray first =
        RunTool(ffmpeg, {"-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    ASSERT_EQ(first.size(), 1440000) << first.left(200).constData();
    const std::vector<uint8_t> frame0 = Frame600(0);
    // Samples rows 0, 97 and so on up to 582, at 600 * 4 = 2400 bytes a row. Decoded row 97 is
    // compared with buffer row 599 - 97 = 502.
    for (int row = 0; row < 600; row += 97)
        EXPECT_EQ(std::memcmp(first.constData() + row * 2400, frame0.data() + (599 - row) * 2400, 2400), 0)
            << "row " << row;
}

TEST_F(AviFilm, MotionJpegChunksDecode)
{
    const QString path = Path("mjpeg.avi");
    {
        CAviFile film(path, 10, 600, 600, 32);
        film.Start(AviCodec::MotionJpeg);
        for (int n = 0; n < 50; ++n) {
            // Top half red, bottom half blue (bottom-up rows: the first rows are the bottom).
            uint8_t *p = film.FrameBuffer();
            for (int i = 0; i < 600 * 600; ++i) {
                // i / 600 is the row in the buffer, so rows 0 to 299 are the lower half of the
                // picture.
                const bool bottom = i / 600 < 300;
                p[4 * i + 0] = bottom ? 255 : 0;
                // Green carries the frame number, so the frames differ, yet it stays below 50 and
                // leaves the red and blue halves clear.
                p[4 * i + 1] = uint8_t(n);
                p[4 * i + 2] = bottom ? 0 : 255;
                p[4 * i + 3] = 0xFF;
            }
            film.AddFrame();
        }
        film.Finish();
    }
    const RiffFilm f = ReadRiff(path);
    ASSERT_TRUE(f.Valid);
    EXPECT_EQ(f.Strh.mid(4, 4), "MJPG");
    EXPECT_EQ(f.Strf.mid(16, 4), "MJPG");
    EXPECT_EQ(U32(f.Strh, 24), 10u);
    EXPECT_EQ(U32(f.Strh, 32), 50u);
    ASSERT_EQ(f.Frames.size(), 50u);
    ASSERT_EQ(f.Index.size(), 50u);
    for (size_t n = 0; n < f.Frames.size(); n += 7) {
        QImage picture;
        // Each chunk must be a complete JPEG picture that can be decoded without its neighbours.
        ASSERT_TRUE(picture.loadFromData(ChunkBytes(path, f.Frames[n]), "JPEG")) << n;
        EXPECT_EQ(picture.size(), QSize(600, 600));
        // The samples lie far from the border at row 300, where compression mixes the halves. JPEG
        // is lossy, so the channels are held to limits and not to exact values.
        const QColor top = picture.pixelColor(300, 100), bottom = picture.pixelColor(300, 500);
        EXPECT_GT(top.red(), 200) << n;
        EXPECT_LT(top.blue(), 60) << n;
        EXPECT_GT(bottom.blue(), 200) << n;
        EXPECT_LT(bottom.red(), 60) << n;
        EXPECT_TRUE(f.Index[n].Flags & 0x10);
    }
}

// A repeated frame is the last frame written once more, in either codec, counted and indexed as any; a
// repetition before any frame writes the frame buffer.
TEST_F(AviFilm, RepeatedFramesAreTheLastFrameAgain)
{
    // Both codecs go through the same calls and must give the frames 1, 1, 2, 2, 2.
    for (const AviCodec codec : {AviCodec::Uncompressed, AviCodec::MotionJpeg}) {
        SCOPED_TRACE(int(codec));
        const QString path = Path(codec == AviCodec::Uncompressed ? "raw.avi" : "mjpeg.avi");
        {
            CAviFile film(path, 10, 64, 48, 32);
            film.Start(codec);
            FillFrame(film.FrameBuffer(), 64, 48, 1);
            film.RepeatFrame(); // nothing written yet: the buffer
            film.RepeatFrame();
            FillFrame(film.FrameBuffer(), 64, 48, 2);
            film.AddFrame();
            FillFrame(film.FrameBuffer(), 64, 48, 3); // filled, never added: repetitions keep frame 2
            film.RepeatFrame();
            film.RepeatFrame();
            EXPECT_EQ(film.FrameCount, 5);
            film.Finish();
        }
        const RiffFilm f = ReadRiff(path);
        ASSERT_TRUE(f.Valid);
        EXPECT_EQ(U32(f.Avih, 16), 5u);
        EXPECT_EQ(U32(f.Strh, 32), 5u);
        ASSERT_EQ(f.Frames.size(), 5u);
        ASSERT_EQ(f.Index.size(), 5u);
        // Chunk 0 comes from the first repetition and chunk 2 from the single AddFrame; the others
        // are compared with these two.
        const QByteArray first = ChunkBytes(path, f.Frames[0]), second = ChunkBytes(path, f.Frames[2]);
        EXPECT_EQ(ChunkBytes(path, f.Frames[1]), first);
        EXPECT_NE(second, first);
        EXPECT_EQ(ChunkBytes(path, f.Frames[3]), second);
        EXPECT_EQ(ChunkBytes(path, f.Frames[4]), second);
        // Only uncompressed chunks can be compared with the drawn bytes. For Motion JPEG the equal
        // and unequal chunks above have to suffice.
        if (codec == AviCodec::Uncompressed) {
            std::vector<uint8_t> two(size_t(64 * 48 * 4));
            FillFrame(two.data(), 64, 48, 2);
            EXPECT_EQ(std::memcmp(second.constData(), two.data(), two.size()), 0);
        }
    }
}

TEST_F(AviFilm, LongUncompressedFilmGoesOnInOpenDmlParts)
{
    // 760 frames of 1,440,000 bytes pass the first part's 1 GiB.
    const QString path = Path("long.avi");
    {
        CAviFile film(path, 10, 600, 600, 32);
        film.Start(AviCodec::Uncompressed);
        for (int n = 0; n < 760; ++n) {
            // The frame number goes into the first two bytes, low byte first: frame 300 is stored
            // as 44 and 1, since 1 * 256 + 44 = 300. One byte would repeat after 256 frames.
            film.FrameBuffer()[0] = uint8_t(n);
            film.FrameBuffer()[1] = uint8_t(n >> 8);
            film.AddFrame();
        }
        film.Finish();
    }
    const RiffFilm f = ReadRiff(path);
    ASSERT_TRUE(f.Valid);
    ASSERT_GE(f.Riffs.size(), 2);
    EXPECT_EQ(f.Riffs[0], "AVI ");
    EXPECT_EQ(f.Riffs[1], "AVIX");
    ASSERT_EQ(f.Frames.size(), 760u);
    // Visits frames 0, 151, 302, 453, 604 and 755. The frames before 755 alone take 1,087,200,000
    // bytes, more than 1 GiB, so the last sample comes from a later part.
    for (size_t n = 0; n < f.Frames.size(); n += 151) {
        // A chunk with the size cut to 2 reads just the frame number and not the whole 1,440,000
        // bytes.
        const QByteArray head = ChunkBytes(path, {f.Frames[n].Id, f.Frames[n].Offset, 2});
        EXPECT_EQ(uint8_t(head[0]) | uint8_t(head[1]) << 8, int(n));
    }
    ASSERT_GE(f.Dmlh.size(), 4);
    EXPECT_EQ(U32(f.Dmlh, 0), 760u); // all frames of all parts
    EXPECT_EQ(U32(f.Strh, 32), 760u);
    QFile::remove(path);
}

TEST_F(AviFilm, UnfinishedFilmsLeaveNothingAndKeepAnOlderFile)
{
    const QString path = Path("old.avi");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("older film");
    }
    {
        // Creating and dropping the object without Start must leave the older film as it is.
        CAviFile prepared(path, 10, 8, 8, 32); // prepared, never started
    }
    {
        CAviFile started(path, 10, 8, 8, 32);
        started.Start(AviCodec::MotionJpeg);
        started.AddFrame(); // recording, then dropped
        // Meanwhile the film lies in a temporary file of ours beside it, locked by its writer.
        const QStringList files = Files();
        ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
        // The folder holds exactly two names here, so the one that is not the older film must be
        // the temporary file.
        const QString temp = files.first() == "old.avi" ? files.last() : files.first();
        // The temporary name must lead back to the film it is meant for.
        EXPECT_EQ(SaveTempTarget(QFile::encodeName(temp)), QByteArray("old.avi")) << temp.toStdString();
        EXPECT_FALSE(IsStaleFile(dir.path(), temp, -1)) << "its writer holds it";
    }
    // Leaving the block has destroyed the film without Finish, so its temporary file must be gone
    // and the older film still in place.
    EXPECT_EQ(Files(), QStringList{"old.avi"});
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "older film");
}

TEST_F(AviFilm, OpeningErrors)
{
    struct Case {
        QString name;
        int fps, w, h, bits;
    };
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    {
        // Opening for writing is enough to create the file, and the end of the block closes it.
        QFile plain(Path("plain"));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    const Case cases[] = {
        {Path("missing/film.avi"), 10, 600, 600, 32}, // no such folder
        {Path("plain/film.avi"), 10, 600, 600, 32},   // a file where the folder should be
        {Path("folder"), 10, 600, 600, 32},           // a folder where the film should be
        {Path("size.avi"), 10, 0, 600, 32},
        {Path("fps.avi"), 0, 600, 600, 32},
        {Path("bits.avi"), 10, 600, 600, 16},
    };
    // The constructor itself must throw, before any Start, and with the same text for a bad path
    // as for a bad size, rate or depth.
    for (const Case &c : cases) {
        try {
            CAviFile film(c.name, c.fps, c.w, c.h, c.bits);
            ADD_FAILURE() << "opened " << c.name.toStdString();
        } catch (const EOSError &e) {
            EXPECT_EQ(e.Text, "AVIFileOpen Error") << c.name.toStdString();
        }
    }
    // A refused film leaves no file behind. The folder made above does not show, because Files
    // lists no folders.
    EXPECT_EQ(Files(), QStringList{"plain"});
}
