#pragma once
// The settings object and main window of tests that open the workstation's main window over temporary
// folders: the factory values in a temporary program folder's settings file, diagnostics mode, the test's
// patients base and norm base and today's archive date, saved as the program would find them.
#include "settings/Ucommon.h"
#include "workstation/Ufmmain.h"

#include <QCoreApplication>
#include <QDate>
#include <QEvent>
#include <QSize>
#include <QTemporaryDir>

#include <functional>

// Puts such a settings object in place and returns the one it replaces; adjust sets more before the save.
inline CProgramSettings *InstallTestSettings(const QTemporaryDir &program, const QString &base, const QString &norm,
                                             const std::function<void(CProgramSettings &)> &adjust = {})
{
    CProgramSettings *previous = ProgramSettings;
    ProgramSettings = new CProgramSettings(program.filePath("zirastation"), QStringLiteral("5.6.0.0"));
    ProgramSettings->LoadFromIni(true);
    ProgramSettings->ScreeningMode = false;
    ProgramSettings->PatientsBase = base;
    ProgramSettings->NormBase = norm;
    ProgramSettings->ArchiveChangeDate = DateToDays(QDate::currentDate());
    if (adjust)
        adjust(*ProgramSettings);
    ProgramSettings->SaveToIni();
    return previous;
}

// Frees the test's settings object and puts the previous one back.
inline void RestoreTestSettings(CProgramSettings *previous)
{
    delete ProgramSettings;
    ProgramSettings = previous;
}

// Lets the event queue run a few rounds (queued calls of the windows).
inline void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Closes the main window, if one is open, and frees what its closing leaves for deferred deletion; with
// settle the event queue runs first.
inline void CloseTestMainWindow(bool settle = true)
{
    if (fmMain)
        fmMain->close();
    if (settle)
        Settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A main window of 1024 x 768 whose archive command is not connected.
inline TfmMain *NewTestMainWindow()
{
    auto *w = new TfmMain(QSize(1024, 768));
    w->ArchiveCommand = nullptr;
    return w;
}
