// libFuzzer target: any bytes given to the workbook reader are either read or refused with EXlsFormat or
// ECompoundFile; a workbook that was read takes a new cell, is written and reads back with that cell and
// every cell it had. AddressSanitizer reports any read outside the input.
#include "platform/xls.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::optional<CXlsWorkbook> wb;
    try {
        wb = CXlsWorkbook::FromBytes(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const EXlsFormat &) {
        return 0;
    } catch (const ECompoundFile &) {
        return 0;
    }
    QStringList before;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            before << wb->GetAsString(c, r);
    wb->Merges();
    wb->SetAsString(9, 9, QStringLiteral("new 新"));
    wb->SetAsFloat(10, 9, 0.37);
    const CXlsWorkbook back = CXlsWorkbook::FromBytes(wb->ToBytes());
    QStringList after;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            after << back.GetAsString(c, r);
    if (after != before || back.GetAsString(9, 9) != QStringLiteral("new 新") || back.GetAsString(10, 9) != "0.37")
        abort();
    return 0;
}
