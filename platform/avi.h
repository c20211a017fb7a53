#pragma once
// CAviFile: writes an AVI film through libavformat's AVI muxer, frame by frame, from 32-bit (or 24-bit)
// bottom-up frames (bytes B, G, R and a fourth byte per pixel, the bottom row first, as a DIB keeps them).
//
// The film is written into a temporary file of the target's folder (named by SaveTempPattern, locked while
// written, as every save's) and renamed onto the target only when Finish() completes it: a writer that is
// dropped unfinished (a cancelled codec choice, an error, a window closed before recording) leaves nothing
// behind and never touches an existing file of that name.
//
//     CAviFile film(path, 10, 600, 600, 32);      // throws EOSError "AVIFileOpen Error"
//     film.Start(AviCodec::MotionJpeg);          // headers; throws the stream errors below
//     for (...) { fill(film.FrameBuffer()); film.AddFrame(); }
//     film.Finish();                              // index, headers completed, renamed into place
//
// Uncompressed films keep the frames as they are (BI_RGB, positive height: bottom-up rows); every frame
// is a key frame and is indexed; past 1 GiB the film goes on in OpenDML "AVIX" parts.
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

enum class AviCodec { Uncompressed, MotionJpeg };

class CAviFile {
public:
    // Opens the temporary file. Throws EOSError "AVIFileOpen Error" when it cannot be made (missing or
    // unwritable folder, a target that is a folder) or the frame size is not usable.
    CAviFile(const QString &fileName, int framesPerSecond, int width, int height, int bitsPerPixel);
    // An unfinished film is dropped: its temporary file is removed, the target stays as it was.
    virtual ~CAviFile();
    CAviFile(const CAviFile &) = delete;
    CAviFile &operator=(const CAviFile &) = delete;

    // Sets up the stream with the codec and writes the film's headers; IsReady afterwards. Throws EOSError
    // "AVIFileCreateStream::Error" (no stream), "AVIMakeCompressedStream::Error" (the codec cannot be
    // opened) or "AVIStreamSetFormat::Error" (the headers cannot be written).
    void Start(AviCodec codec);
    // Writes FrameBuffer as the next frame (a key frame). Throws EOSError "AVIStreamWrite::Error" when it
    // cannot be encoded or written; the film is then no longer ready.
    virtual void AddFrame();
    // Writes the frame written last once more (FrameBuffer as AddFrame does when none was written yet), without
    // encoding it again: a film whose pictures lag behind its clock keeps its length. Throws as AddFrame.
    virtual void RepeatFrame();
    // Completes the film (index, frame counts, sizes) and renames it onto the file name. Throws EOSError
    // "AVIFileRelease::Error" when that fails; nothing is left behind then.
    void Finish();

    uint8_t *FrameBuffer() { return Frame.data(); }
    int FrameBytes() const { return int(Frame.size()); }
    bool IsReady() const { return Ready; }
    bool IsFinished() const { return Finished; }

    const QString FileName;
    const int FramesPerSecond;
    const int Width, Height, BitsPerPixel;
    int FrameCount = 0;

private:
    struct Muxer;
    void Abandon();
    void EncodeJpegFrame();
    void WriteFramePacket();

    std::vector<uint8_t> Frame;
    std::unique_ptr<Muxer> M;
    bool Ready = false;
    bool Finished = false;
};
