// libFuzzer target: any bytes given to the protocol reader are either read or refused with EOSError (text
// 2634); a document the look over the markup accepts holds, as the XML library reads it, no more nodes and
// no more attributes on one element than the limits; a protocol that was read, its logo decoded under the
// logo's limit, is written again in its own encoding and that file reads back with every field.
// AddressSanitizer reports any read outside the input.
#include "platform/jpegimage.h"
#include "reports/protocolfile.h"
#include "settings/oserror.h"

#include <QImage>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
// The markup nodes under node (every node but text; an entity's own nodes are not the document's) and the
// most attributes, namespace declarations included, on one element.
void CountMarkup(const xmlNode *node, int &nodes, int &mostAttributes)
{
    for (; node; node = node->next) {
        if (node->type != XML_TEXT_NODE)
            ++nodes;
        if (node->type == XML_ELEMENT_NODE) {
            int attributes = 0;
            for (const xmlAttr *a = node->properties; a; a = a->next)
                ++attributes;
            for (const xmlNs *ns = node->nsDef; ns; ns = ns->next)
                ++attributes;
            if (attributes > mostAttributes)
                mostAttributes = attributes;
        }
        if (node->type != XML_ENTITY_REF_NODE && node->type != XML_ENTITY_DECL)
            CountMarkup(node->children, nodes, mostAttributes);
    }
}

// A document the look accepts is, as the library reads it, within the limits the look stands for.
void CheckAcceptedWithinLimits(const QByteArray &bytes)
{
    QByteArray utf8;
    int options = 0;
    if (!ProtocolXmlText(bytes, utf8, options))
        return;
    xmlDoc *doc = xmlReadMemory(utf8.constData(), int(utf8.size()), nullptr, "UTF-8", options);
    if (!doc)
        return;
    int nodes = 0, mostAttributes = 0;
    CountMarkup(doc->children, nodes, mostAttributes);
    xmlFreeDoc(doc);
    if (nodes > kProtocolMaxNodes || mostAttributes > kProtocolMaxAttributes)
        abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CheckAcceptedWithinLimits(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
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
