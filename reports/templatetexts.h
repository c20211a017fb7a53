#pragma once
// The texts of the report template as the settings file keeps them and as its overlays show them.
#include <QString>

// The most bytes of code page 936 a template text holds (a line break counted as two).
inline constexpr int kTemplateTextBytes = 254;
// The disclaimer is longer by nature (the default one is 272 bytes): it holds up to this many.
inline constexpr int kDisclaimerTextBytes = 508;

// The bytes of a text in code page 936 with CR LF line breaks.
int TemplateTextBytes(const QString &text);
// The text of an overlay as the settings keep it: code page 936 characters, line breaks as ";;", no other
// control characters than tabs.
QString OverlayTextToSetting(const QString &overlay);
// A setting's text as an overlay shows it.
QString SettingToOverlayText(const QString &setting);
