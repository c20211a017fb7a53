#pragma once
// The settings object of the program: language module, numbered texts and every user setting.
#include <QString>

class CProgramSettings {
public:
    CProgramSettings();
    ~CProgramSettings();
    CProgramSettings(const CProgramSettings &) = delete;
    CProgramSettings &operator=(const CProgramSettings &) = delete;

    // Text number id from the accepted language module, else from the program's own table;
    // at most 254 bytes in code page 936; an id the table in use lacks gives "". Thread-safe.
    QString LoadText(int id) const;

    bool ScreeningMode = false;
};

// The one settings object, created at start-up after the QApplication and before any window.
extern CProgramSettings *ProgramSettings;

// LoadText on ProgramSettings (the program's own table when no settings object exists yet).
QString LoadText(int id);
