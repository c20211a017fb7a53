#pragma once
// The measuring road's sounds: the good-contact sound of the contact test and the end-of-measurement
// sound. A sound is either the user's audio file or one of the program's two built-in wave sounds.
// Playing never waits for the sound: Play returns at once, Purge cuts off what is playing.
#include <QByteArray>
#include <QString>

#include <memory>

// Names of the built-in wave sounds.
inline constexpr char kStartWave[] = "IDC_START_WAV";
inline constexpr char kVerificationWave[] = "IDC_VERIFICATION_WAV";

class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    // Plays an audio file once, asynchronously.
    virtual void PlayFile(const QString &path) = 0;
    // Plays a built-in wave sound once, asynchronously; an unknown name raises EOSError.
    virtual void PlayWave(const QString &name) = 0;
    // Stops any sound being played.
    virtual void Purge() = 0;
};

// The bytes of a built-in wave sound (a RIFF/WAVE file, 16-bit mono PCM); an unknown name raises EOSError.
QByteArray BuiltInWave(const QString &name);

// Plays the user's file when `file` is not empty, else the built-in wave `wave`.
void PlaySetSound(ISoundPlayer &player, const QString &file, const QString &wave);

// The program's player (Qt Multimedia), created on first use on the main thread.
ISoundPlayer &ProgramSoundPlayer();
// Replaces the program's player (tests); null puts the Qt Multimedia player back. Returns the previous one.
std::unique_ptr<ISoundPlayer> ReplaceProgramSoundPlayer(std::unique_ptr<ISoundPlayer> player);
