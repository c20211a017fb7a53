#pragma once
// The acquisition buffer: one slot per measurement of an examination, 256 frames x 256 signed 16-bit
// samples (frame = injecting electrode, sample = measuring electrode); 0x7FFF marks a poor contact.
// The device reader fills a slot and marks it filled; the reconstruction reads only filled slots.
#include <cstdint>

inline constexpr int kAcquisitionSlots = 3;
inline constexpr int kFrames = 256;
inline constexpr int kSamplesPerFrame = 256;
inline constexpr int16_t kPoorContactSample = 0x7FFF;

using AcquisitionSlot = int16_t[kFrames][kSamplesPerFrame];

struct CAcquisitionBuffer {
    int16_t Slots[kAcquisitionSlots][kFrames][kSamplesPerFrame];
    bool Filled[kAcquisitionSlots];
    void Clear();
};

// The program's one buffer (the reader thread writes it; windows read it only after the reader's end message).
extern CAcquisitionBuffer AcquisitionBuffer;
