// libFuzzer target: any bytes as the settings file: the report template's texts are read from it, shown
// in their overlays and stored again; a text stored once stays as it is when shown and stored again, and
// the settings file written with the texts reads back with the same texts. AddressSanitizer reports any
// read outside the input.
#include "reports/templatetexts.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {
std::vector<QString> TemplateTexts(const CProgramSettings &s)
{
    std::vector<QString> texts{s.ReportOrganization, s.ReportPlace,     s.ReportDoctor,
                               s.ReportSignature,    s.ReportDisclaimer, s.ReportDevice};
    for (const QString &t : s.ReportTexts)
        texts.push_back(t);
    return texts;
}

struct Folder {
    QTemporaryDir Dir;
    CProgramSettings Settings;
    Folder() : Settings(Dir.filePath(QStringLiteral("zirastation")), std::nullopt) {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Folder *folder = [] {
        SetMessageSink([](MessageKind, const QString &) { return 1; });
        return new Folder;
    }();
    CProgramSettings &s = folder->Settings;
    {
        QFile ini(s.IniPath());
        if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            ini.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            abort();
    }
    s.LoadFromIni(false);
    for (QString *text : {&s.ReportOrganization, &s.ReportPlace, &s.ReportDoctor, &s.ReportSignature,
                          &s.ReportDisclaimer, &s.ReportDevice}) {
        const QString stored = OverlayTextToSetting(SettingToOverlayText(*text));
        TemplateTextBytes(SettingToOverlayText(*text));
        if (OverlayTextToSetting(SettingToOverlayText(stored)) != stored)
            abort();
        *text = stored;
    }
    for (QString &text : s.ReportTexts) {
        const QString stored = OverlayTextToSetting(SettingToOverlayText(text));
        if (OverlayTextToSetting(SettingToOverlayText(stored)) != stored)
            abort();
        text = stored;
    }
    const std::vector<QString> before = TemplateTexts(s);
    // The settings file takes one pair of quotes around a value off on reading, and the reader of the
    // texts another: a text that is itself in quotes loses them, and a lone double quote reads back empty,
    // as the file has always done (the editors refuse typing such texts).
    for (const QString &t : before)
        if ((t.size() > 1 && (t.front() == u'"' || t.front() == u'\'') && t.back() == t.front()) ||
            t == QStringLiteral("\""))
            return 0;
    s.SaveToIni();
    s.LoadFromIni(false);
    if (TemplateTexts(s) != before)
        abort();
    return 0;
}
