/*
 * Synthesizes the two built-in sounds as in-memory WAV files and plays them, or a user's file,
 * through Qt Multimedia. BuiltInWave gathers 16-bit samples from tones and silences, and WaveFile
 * puts the header before them; CQtSoundPlayer plays the result from its own buffer. The program's
 * player sits in one static slot, is made on first request and can be swapped.
 */
#include "acquisition/sound.h"

#include "settings/oserror.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QCoreApplication>
#include <QMediaPlayer>
#include <QUrl>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {
constexpr int kRate = 22050;

void PutLE(QByteArray &out, uint32_t v, int bytes)
{
    // Low byte first: 22050 (0x5622) in four bytes goes out as 22 56 00 00.
    for (int i = 0; i < bytes; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

// One tone with a short fade in and out, so that it does not click.
void AddTone(std::vector<int16_t> &pcm, double hz, double seconds, double level)
{
    const int n = int(seconds * kRate);
    // 110 samples, about 5 ms, at each end: the gain starts at 0 and is down to 1/110 on the last
    // sample.
    const int fade = kRate / 200;
    for (int i = 0; i < n; ++i) {
        double env = 1.0;
        if (i < fade)
            env = double(i) / fade;
        else if (n - i < fade)
            env = double(n - i) / fade;
        const double v = std::sin(2.0 * M_PI * hz * i / kRate) * env * level;
        pcm.push_back(int16_t(std::lround(v * 32767.0)));
    }
}

void AddSilence(std::vector<int16_t> &pcm, double seconds) { pcm.insert(pcm.end(), size_t(seconds * kRate), 0); }

QByteArray WaveFile(const std::vector<int16_t> &pcm)
{
    const uint32_t dataBytes = uint32_t(pcm.size() * 2);
    QByteArray out;
    out.append("RIFF");
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
    // data header make 36. The start chime's 3307 + 5512 samples give 17638 data bytes, so 17674
    // here.
    PutLE(out, 36 + dataBytes, 4);
    out.append("WAVEfmt ");
    PutLE(out, 16, 4);
    PutLE(out, 1, 2); // PCM
    PutLE(out, 1, 2); // mono
    PutLE(out, kRate, 4);
    PutLE(out, kRate * 2, 4);
    PutLE(out, 2, 2);
    PutLE(out, 16, 2);
    out.append("data");
    PutLE(out, dataBytes, 4);
    for (int16_t s : pcm)
        PutLE(out, uint16_t(s), 2);
    return out;
}

class CQtSoundPlayer final : public ISoundPlayer {
public:
    CQtSoundPlayer() { Player.setAudioOutput(&Output); }
    void PlayFile(const QString &path) override
    {
        Player.stop();
        Player.setSourceDevice(nullptr);
        Player.setSource(QUrl::fromLocalFile(path));
        Player.play();
    }
    void PlayWave(const QString &name) override
    {
        // Built before anything is stopped, so an unknown name throws while the current sound
        // plays on.
        const QByteArray bytes = BuiltInWave(name);
        Player.stop();
        Player.setSource(QUrl());
        // QBuffer refuses setData while it is open, so it must be closed first.
        Buffer.close();
        Buffer.setData(bytes);
        Buffer.open(QIODevice::ReadOnly);
        Player.setSourceDevice(&Buffer, QUrl(QStringLiteral("sound.wav")));
        Player.play();
    }
    void Purge() override { Player.stop(); }

private:
    QAudioOutput Output;
    QMediaPlayer Player;
    QBuffer Buffer;
};

std::unique_ptr<ISoundPlayer> &PlayerSlot()
{
    static std::unique_ptr<ISoundPlayer> player;
    return player;
}
} // namespace

QByteArray BuiltInWave(const QString &name)
{
    std::vector<int16_t> pcm;
    if (name == QLatin1String(kStartWave)) {
        // Contacts good enough: a rising two-note chime.
        AddTone(pcm, 880.0, 0.15, 0.5);
        AddTone(pcm, 1318.5, 0.25, 0.5);
    } else if (name == QLatin1String(kVerificationWave)) {
        // Measurement finished: three short beeps.
        for (int i = 0; i < 3; ++i) {
            AddTone(pcm, 660.0, 0.1, 0.5);
            AddSilence(pcm, 0.06);
        }
    } else {
        throw EOSError(QStringLiteral("Sound resource %1 not found.").arg(name));
    }
    return WaveFile(pcm);
}

void PlaySetSound(ISoundPlayer &player, const QString &file, const QString &wave)
{
    if (!file.isEmpty())
        player.PlayFile(file);
    else
        player.PlayWave(wave);
}

// Don't keep the reference: it dangles once the slot's player is destroyed.
ISoundPlayer &ProgramSoundPlayer()
{
    std::unique_ptr<ISoundPlayer> &p = PlayerSlot();
    if (!p) {
        p = std::make_unique<CQtSoundPlayer>();
        // The player goes before the application object it needs.
        qAddPostRoutine([] { PlayerSlot().reset(); });
    }
    return *p;
}

std::unique_ptr<ISoundPlayer> ReplaceProgramSoundPlayer(std::unique_ptr<ISoundPlayer> player)
{
    std::unique_ptr<ISoundPlayer> previous = std::move(PlayerSlot());
    // Null empties the slot, so the next ProgramSoundPlayer call makes a new Qt player.
    PlayerSlot() = std::move(player);
    return previous;
}
