// libFuzzer target: any bytes given to the PE resource reader are either read or refused with
// EPEFormat; AddressSanitizer reports any read outside the file.
#include "platform/peresource.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        const CPEResourceModule m(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
        for (int id : {0, 15, 16, 700, 2500, 3000, 3001, 3015, 25049, 65535})
            m.LoadString(id);
        m.FindRCData(QStringLiteral("BASE"));
        m.FileVersion();
    } catch (const EPEFormat &) {
    }
    return 0;
}
