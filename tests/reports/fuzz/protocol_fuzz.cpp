// libFuzzer target: any bytes given to the protocol reader are either read or refused with EOSError (text
// 2634); a protocol that was read, its logo decoded under the logo's limit, is written again in its own
// encoding and that file reads back with every field. AddressSanitizer reports any read outside the input.
#include "platform/jpegimage.h"
#include "reports/protocolfile.h"
#include "settings/oserror.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TParsedProtocol parsed;
    try {
        parsed = ParseProtocolXml(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)),
                                  QStringLiteral("fuzz.xml"));
    } catch (const EOSError &) {
        return 0;
    }
    TProtocolDocument doc;
    doc.Encoding = parsed.Encoding;
    ApplyProtocolElements(parsed.Elements, doc.Values);
    for (const TProtocolElement &e : parsed.Elements)
        if (e.Name == QLatin1String("LOGO")) {
            QImage logo;
            if (DecodeJpeg(DecodeLogoText(e.Text), logo, kProtocolLogoMaxPixels))
                doc.LogoJpeg = DecodeLogoText(e.Text);
        }
    QByteArray again;
    try {
        again = WriteProtocolXml(doc);
    } catch (const EOSError &) {
        return 0; // an encoding the program reads but cannot write in
    }
    try {
        const TParsedProtocol back = ParseProtocolXml(again, QStringLiteral("again.xml"));
        if (back.Elements.size() != size_t(kProtocolFieldCount + (doc.LogoJpeg.isEmpty() ? 0 : 1)))
            abort();
    } catch (const EOSError &) {
        abort(); // the program could not read the file it wrote
    }
    return 0;
}
