/*
 * Writes a film through libavformat's AVI muxer, as raw BGR or BGRA frames or as Motion JPEG. The
 * output goes to a locked temporary file beside the target, which takes the target's name only in
 * Finish. The calls run in order: constructor, Start, then AddFrame and RepeatFrame as often as
 * needed, then Finish; a call out of turn throws EOSError. Muxer holds the temporary file and the
 * libav objects, so resetting M discards an unfinished film.
 */
#include "platform/avi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/filecalls.h"
#include "platform/oserror.h"
#include "platform/regularfile.h"
#include "platform/stalefiles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace {
constexpr int kIoBufferSize = 1 << 16;
constexpr int kJpegQuality = 3; // quantiser scale of the Motion JPEG frames (2..31, lower is finer)

// The film's temporary file beside its target, named and locked as every save's temporary file is
// (SaveTempPattern, CreateLockedFile): a film killed half-way is a leftover the program can tell for its
// own, and no other program takes it while it is written.
struct TFilmTemp {
    QByteArray Target, Temp;
    int Fd = -1;

    // False when the temporary file cannot be made, or the target is a folder or a file that may not be
    // written.
    bool Open(const QString &fileName)
    {
        Target = ReplacementTarget(FileNameBytes(fileName));
        struct stat st {};
        const bool exists = ::stat(Target.constData(), &st) == 0;
        // Renaming needs write permission on the folder, not on the file it replaces, so a
        // read-only target has to be refused here.
        if (exists && (!S_ISREG(st.st_mode) || ::access(Target.constData(), W_OK) != 0))
            return false;
        Temp = SaveTempPattern(Target);
        Fd = CreateLockedFile(Temp);
        if (Fd < 0)
            return false;
        if (!SetNewFilePermissionBits(Fd, exists ? &st : nullptr)) {
            Drop();
            return false;
        }
        return true;
    }
    // Flushed to disk and renamed onto the target; false (and the temporary file gone) when a step fails.
    bool Commit()
    {
        // The data must be on the disk before the rename, or a crash could leave the target's name
        // on an incomplete film.
        bool ok = Fd >= 0 && ::fsync(Fd) == 0;
        // close stands first so that it also runs after a failed fsync; a failed close counts as a
        // failed save.
        ok = ::close(Fd) == 0 && ok;
        // Drop runs later from ~Muxer and must not close a number that may by then belong to
        // another file.
        Fd = -1;
        ok = ok && FileRename(Temp.constData(), Target.constData()) == 0;
        if (!ok) {
            ::unlink(Temp.constData());
            return false;
        }
        return FlushFolderOf(Target); // a failed flush: the film has its name but may not be on the disk
    }
    // An unfinished film: its temporary file goes, the target stays as it was.
    void Drop()
    {
        if (Fd < 0)
            return;
        ::unlink(Temp.constData()); // still under our lock
        ::close(Fd);
        Fd = -1;
    }
};

// The AVIO callbacks over the film's temporary file.
int WritePacket(void *opaque, uint8_t *buf, int size)
{
    auto *file = static_cast<TFilmTemp *>(opaque);
    return WriteAllBytes(file->Fd, reinterpret_cast<const char *>(buf), size) ? size : AVERROR(EIO);
}

int64_t SeekFile(void *opaque, int64_t offset, int whence)
{
    auto *file = static_cast<TFilmTemp *>(opaque);
    // AVSEEK_SIZE asks for the file's length and must not move the position.
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(file->Fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(EIO);
    }
    whence &= ~AVSEEK_FORCE;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
        return AVERROR(EINVAL);
    const off_t at = ::lseek(file->Fd, off_t(offset), whence);
    return at >= 0 ? int64_t(at) : AVERROR(EIO);
}

// Needed for pure colours: four pixels of full blue come to exactly 256 in EncodeJpegFrame, which
// would wrap to 0 in a byte.
uint8_t Clamp8(int v) { return uint8_t(std::clamp(v, 0, 255)); }
} // namespace

// Start fills this step by step and may throw half-way. The free calls accept members that are
// still null, so the destructor suits every stage.
struct CAviFile::Muxer {
    TFilmTemp File;
    AVIOContext *Io = nullptr;
    AVFormatContext *Format = nullptr;
    AVStream *Stream = nullptr;
    AVCodecContext *Encoder = nullptr; // Motion JPEG only
    AVFrame *Picture = nullptr;
    AVPacket *Packet = nullptr;
    AVPacket *Last = nullptr; // the last frame written, for its repetitions
    bool HeaderWritten = false;

    ~Muxer()
    {
        av_packet_free(&Last);
        av_packet_free(&Packet);
        av_frame_free(&Picture);
        avcodec_free_context(&Encoder);
        avformat_free_context(Format);
        if (Io) {
            // avio_context_free leaves the buffer alone. It is freed through Io because
            // libavformat may have replaced the one Start allocated.
            av_freep(&Io->buffer);
            avio_context_free(&Io);
        }
        File.Drop(); // nothing once committed
    }
};

CAviFile::CAviFile(const QString &fileName, int framesPerSecond, int width, int height, int bitsPerPixel)
    : FileName(fileName), FramesPerSecond(framesPerSecond), Width(width), Height(height), BitsPerPixel(bitsPerPixel)
{
    // Rows are packed without padding: 640 x 480 at 24 bits takes 921600 bytes. The limit of 2^30
    // bytes keeps the size within the int that av_new_packet takes.
    const int64_t bytes = int64_t(width) * height * bitsPerPixel / 8;
    if (width <= 0 || height <= 0 || framesPerSecond <= 0 || (bitsPerPixel != 24 && bitsPerPixel != 32)
        || bytes > (int64_t(1) << 30))
        throw EOSError(QStringLiteral("AVIFileOpen Error"));
    Frame.resize(size_t(bytes));
    M = std::make_unique<Muxer>();
    if (!M->File.Open(fileName)) {
        M.reset();
        throw EOSError(QStringLiteral("AVIFileOpen Error"));
    }
}

CAviFile::~CAviFile()
{
    Abandon();
}

void CAviFile::Abandon()
{
    Ready = false;
    M.reset(); // the unsaved temporary file goes with it
}

void CAviFile::Start(AviCodec codec)
{
    if (!M || Ready || M->HeaderWritten)
        throw EOSError(QStringLiteral("AVIFileCreateStream::Error"));
    Muxer &m = *M;
    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBufferSize));
    // The callbacks get &m.File, which stays in place because the Muxer lives on the heap behind
    // M.
    if (buffer)
        m.Io = avio_alloc_context(buffer, kIoBufferSize, 1, &m.File, nullptr, WritePacket, SeekFile);
    if (!m.Io) {
        av_free(buffer);
        throw EOSError(QStringLiteral("AVIFileCreateStream::Error"));
    }
    // The AVI muxer goes back to fill in sizes and frame counts once they are known.
    m.Io->seekable = AVIO_SEEKABLE_NORMAL;
    if (avformat_alloc_output_context2(&m.Format, nullptr, "avi", nullptr) < 0 || !m.Format)
        throw EOSError(QStringLiteral("AVIFileCreateStream::Error"));
    m.Format->pb = m.Io;
    m.Format->flags |= AVFMT_FLAG_CUSTOM_IO;
    m.Stream = avformat_new_stream(m.Format, nullptr);
    if (!m.Stream)
        throw EOSError(QStringLiteral("AVIFileCreateStream::Error"));
    // One tick is one frame, so FrameCount serves directly as the time stamp: at 25 frames a
    // second, frame 50 stands at 2 s.
    m.Stream->time_base = AVRational{1, FramesPerSecond};
    m.Stream->avg_frame_rate = AVRational{FramesPerSecond, 1};
    m.Packet = av_packet_alloc();
    if (!m.Packet)
        throw EOSError(QStringLiteral("AVIFileCreateStream::Error"));

    AVCodecParameters *par = m.Stream->codecpar;
    if (codec == AviCodec::Uncompressed) {
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_RAWVIDEO;
        par->codec_tag = 0; // BI_RGB
        par->format = BitsPerPixel == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
        par->bits_per_coded_sample = BitsPerPixel;
        par->width = Width;
        par->height = Height;
    } else {
        const AVCodec *mjpeg = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
        m.Encoder = mjpeg ? avcodec_alloc_context3(mjpeg) : nullptr;
        if (!m.Encoder)
            throw EOSError(QStringLiteral("AVIMakeCompressedStream::Error"));
        m.Encoder->width = Width;
        m.Encoder->height = Height;
        m.Encoder->time_base = AVRational{1, FramesPerSecond};
        m.Encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
        m.Encoder->color_range = AVCOL_RANGE_JPEG;
        // Selects a fixed quantiser instead of a target bit rate; global_quality is in lambda
        // units, hence the factor.
        m.Encoder->flags |= AV_CODEC_FLAG_QSCALE;
        m.Encoder->global_quality = FF_QP2LAMBDA * kJpegQuality;
        // EncodeJpegFrame expects a packet right after each frame it sends; frame threads could
        // hold it back.
        m.Encoder->thread_count = 1;
        if (avcodec_open2(m.Encoder, mjpeg, nullptr) < 0)
            throw EOSError(QStringLiteral("AVIMakeCompressedStream::Error"));
        m.Picture = av_frame_alloc();
        if (!m.Picture)
            throw EOSError(QStringLiteral("AVIMakeCompressedStream::Error"));
        m.Picture->format = m.Encoder->pix_fmt;
        m.Picture->width = Width;
        m.Picture->height = Height;
        m.Picture->color_range = AVCOL_RANGE_JPEG;
        if (av_frame_get_buffer(m.Picture, 0) < 0 || avcodec_parameters_from_context(par, m.Encoder) < 0)
            throw EOSError(QStringLiteral("AVIMakeCompressedStream::Error"));
        // Set after avcodec_parameters_from_context, which overwrites the tag.
        par->codec_tag = MKTAG('M', 'J', 'P', 'G');
    }

    AVDictionary *options = nullptr;
    // Raw frames stay bottom-up, with a positive height in the frame format, as a DIB keeps them.
    av_dict_set(&options, "flipped_raw_rgb", "1", 0);
    const int rc = avformat_write_header(m.Format, &options);
    av_dict_free(&options);
    // Write errors of the AVIO layer are kept in Io->error, so a good return code alone does not
    // prove that the header was written.
    if (rc < 0 || m.Io->error < 0)
        throw EOSError(QStringLiteral("AVIStreamSetFormat::Error"));
    m.HeaderWritten = true;
    Ready = true;
}

// BGRA / BGR bottom-up rows into the full-range YUV 4:2:0 planes of the encoder's frame, top row first.
void CAviFile::EncodeJpegFrame()
{
    AVFrame *f = M->Picture;
    if (av_frame_make_writable(f) < 0)
        throw EOSError(QStringLiteral("AVIStreamWrite::Error"));
    const int bpp = BitsPerPixel / 8;
    const size_t stride = size_t(Width) * size_t(bpp);
    const auto row = [&](int y) { return Frame.data() + size_t(Height - 1 - y) * stride; };
    for (int y = 0; y < Height; ++y) {
        const uint8_t *s = row(y);
        uint8_t *out = f->data[0] + ptrdiff_t(y) * f->linesize[0];
        // The weights add up to 65536, so white stays 255; adding 32768 rounds to the nearest
        // level.
        for (int x = 0; x < Width; ++x, s += bpp)
            out[x] = uint8_t((19595 * s[2] + 38470 * s[1] + 7471 * s[0] + 32768) >> 16);
    }
    for (int cy = 0; cy < (Height + 1) / 2; ++cy) {
        uint8_t *cb = f->data[1] + ptrdiff_t(cy) * f->linesize[1];
        uint8_t *cr = f->data[2] + ptrdiff_t(cy) * f->linesize[2];
        // At an odd size the last row or column counts twice: with Height 5, cy 2 takes row 4 for
        // both y0 and y1.
        const int y0 = 2 * cy, y1 = std::min(2 * cy + 1, Height - 1);
        for (int cx = 0; cx < (Width + 1) / 2; ++cx) {
            const int x0 = 2 * cx, x1 = std::min(2 * cx + 1, Width - 1);
            int r = 0, g = 0, b = 0;
            for (const int y : {y0, y1})
                for (const int x : {x0, x1}) {
                    const uint8_t *p = row(y) + size_t(x) * size_t(bpp);
                    b += p[0];
                    g += p[1];
                    r += p[2];
                }
            // Sums of four pixels: the coefficients carry the division by 4.
            cb[cx] = Clamp8(((-11059 * r - 21709 * g + 32768 * b) / 4 + (128 << 16) + 32768) >> 16);
            // The weights of each plane add up to 0, so a grey pixel block gives 128 in both.
            cr[cx] = Clamp8(((32768 * r - 27439 * g - 5329 * b) / 4 + (128 << 16) + 32768) >> 16);
        }
    }
    f->pts = FrameCount;
    if (avcodec_send_frame(M->Encoder, f) < 0 || avcodec_receive_packet(M->Encoder, M->Packet) < 0)
        throw EOSError(QStringLiteral("AVIStreamWrite::Error"));
}

void CAviFile::AddFrame()
{
    if (!Ready)
        throw EOSError(QStringLiteral("AVIStreamWrite::Error"));
    try {
        AVPacket *pkt = M->Packet;
        av_packet_unref(pkt);
        if (M->Encoder) {
            EncodeJpegFrame();
        } else if (av_new_packet(pkt, int(Frame.size())) == 0) {
            std::memcpy(pkt->data, Frame.data(), Frame.size());
        } else {
            throw EOSError(QStringLiteral("AVIStreamWrite::Error"));
        }
        if (!M->Last)
            M->Last = av_packet_alloc();
        av_packet_unref(M->Last);
        // Last has to take its reference before WriteFramePacket, which empties pkt.
        if (!M->Last || av_packet_ref(M->Last, pkt) < 0)
            throw EOSError(QStringLiteral("AVIStreamWrite::Error"));
        WriteFramePacket();
    } catch (...) {
        Ready = false;
        throw;
    }
}

void CAviFile::RepeatFrame()
{
    if (!Ready)
        throw EOSError(QStringLiteral("AVIStreamWrite::Error"));
    // With no earlier frame there is nothing to repeat, so the current Frame is written as the
    // first one.
    if (!M->Last || M->Last->size == 0) {
        AddFrame();
        return;
    }
    try {
        av_packet_unref(M->Packet);
        if (av_packet_ref(M->Packet, M->Last) < 0)
            throw EOSError(QStringLiteral("AVIStreamWrite::Error"));
        WriteFramePacket();
    } catch (...) {
        Ready = false;
        throw;
    }
}

void CAviFile::WriteFramePacket()
{
    AVPacket *pkt = M->Packet;
    pkt->stream_index = 0;
    pkt->pts = pkt->dts = FrameCount;
    pkt->duration = 1;
    // A raw or JPEG frame decodes by itself, so each one is marked as a key frame.
    pkt->flags |= AV_PKT_FLAG_KEY;
    const int rc = av_write_frame(M->Format, pkt);
    av_packet_unref(pkt);
    if (rc < 0 || M->Io->error < 0)
        throw EOSError(QStringLiteral("AVIStreamWrite::Error"));
    // Counted only after a successful write, so the time stamps run 0, 1, 2 without gaps.
    ++FrameCount;
}

// A repeated call after success does nothing. Without a written header there is no film to save,
// so the temporary file goes and the call throws.
void CAviFile::Finish()
{
    if (Finished)
        return;
    if (!M || !M->HeaderWritten) {
        Abandon();
        throw EOSError(QStringLiteral("AVIFileRelease::Error"));
    }
    // The flush pushes the buffered rest into the file before the error is read and before Commit
    // syncs it.
    const bool written = av_write_trailer(M->Format) == 0 && (avio_flush(M->Io), M->Io->error >= 0);
    if (!written || !M->File.Commit()) {
        Abandon();
        throw EOSError(QStringLiteral("AVIFileRelease::Error"));
    }
    Ready = false;
    Finished = true;
    // Commit has set Fd to -1, so the destructor's Drop leaves the finished film alone.
    M.reset();
}
