#include "settings/Ucommon.h"

#include "platform/codepage.h"
#include "settings/texts_en.h"

#include <algorithm>

CProgramSettings *ProgramSettings = nullptr;

namespace {
QString OwnTableText(int id)
{
    const TextEntry *end = EnglishTexts + EnglishTextCount;
    const TextEntry *it = std::lower_bound(EnglishTexts, end, id,
                                           [](const TextEntry &e, int v) { return e.Id < v; });
    if (it == end || it->Id != id)
        return {};
    return QString::fromUtf8(it->Text);
}

QString CutTo254(const QString &text)
{
    const QByteArray bytes = cp936::FromUnicode(text);
    if (bytes.size() <= 254)
        return text;
    return cp936::ToUnicode(cp936::Cut(bytes, 254));
}
} // namespace

CProgramSettings::CProgramSettings() = default;
CProgramSettings::~CProgramSettings() = default;

QString CProgramSettings::LoadText(int id) const
{
    return CutTo254(OwnTableText(id));
}

QString LoadText(int id)
{
    if (ProgramSettings)
        return ProgramSettings->LoadText(id);
    return CutTo254(OwnTableText(id));
}
