/*
 * Zeroes every sample and unmarks every slot of the shared buffer.
 */
#include "measurement/acquisitionbuffer.h"

#include <cstring>

CAcquisitionBuffer AcquisitionBuffer{};

void CAcquisitionBuffer::Clear()
{
    std::memset(Slots, 0, sizeof Slots);
    for (bool &f : Filled)
        f = false;
}
