/*
 * Replaces the process-wide settings, drive lister and CD recorder before each test and puts them
 * back afterwards, along with the folder dialog hook, which a test may change in between. A test
 * typically writes measurements into base with AddPatient, takes a window from Main and loads a
 * patient into it with Open. What the program then did is read from the burner's list or from
 * files, with FileBytes.
 */
#pragma once
// A main window over a temporary program folder, patients base and norm base, with fake removable drives,
// a fake CD recorder whose burns are recorded and scripted message boxes.
#include "tests/common/scriptedmessages.h"
#include "tests/workstation/patient_fixtures.h"
#include "tests/workstation/station_fixture.h"

#include "export/Ufmcopy.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "platform/cdburner.h"
#include "platform/removabledrives.h"
#include "settings/Ucommon.h"
#include "settings/commondialogs.h"
#include "workstation/Ufmmain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A file that cannot be opened gives the same empty result as an empty file.
inline QByteArray FileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed ASSERT leaves only this helper; the calling test runs on.
inline void WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

class FakeDrives : public RemovableDriveLister {
public:
    QList<TRemovableDrive> Drives() const override { return List; }
    QList<TRemovableDrive> List;
};

class FakeBurner : public CdBurner {
public:
    QString Recorder() const override { return Device; }
    QString StagingFolder(const QString &) const override { return Staging; }
    bool Burn(const QString &staging) const override
    {
        // Records the folder only, not its contents.
        Burns << staging;
        return true;
    }
    QString Device;
    QString Staging;
    mutable QStringList Burns;
};

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = InstallTestSettings(program, base.path(), norm.path());
        RemovableDriveLister::SetCurrent(&drives);
        CdBurner::SetCurrent(&burner);
        savedFolderDialog = FolderDialog1();
    }
    void TearDown() override
    {
        // The window is closed first, while the fakes and test settings are still in place.
        CloseTestMainWindow();
        RemovableDriveLister::SetCurrent(nullptr);
        CdBurner::SetCurrent(nullptr);
        FolderDialog1() = savedFolderDialog;
        RestoreTestSettings(previous);
    }
    TfmMain *Main() { return NewTestMainWindow(); }
    QString AddPatient(const TestPatient &p)
    {
        auto data = TestRecord(p);
        FillTestLayers(*data);
        const QString path = base.filePath(MeasurementFileName(p.Stamp));
        WriteMeasurementFile(path, *data, nullptr, nullptr);
        return path;
    }
    // Opens every measurement of the patient as panels.
    void Open(TfmMain *w, const QString &code)
    {
        TPatientsList &list = w->Panels->PatientsList;
        // The list must be scanned before the code is looked up in it.
        list.ScanFolder(base.path());
        w->Panels->OpenPatient(list, list.IndexOf(code));
    }

    ScriptedMessages boxes;
    // These outlive TearDown, so the folders still exist while the window closes.
    QTemporaryDir program, base, norm, dest;
    FakeDrives drives;
    FakeBurner burner;
    CProgramSettings *previous = nullptr;
    FolderDialogHook savedFolderDialog;
};
