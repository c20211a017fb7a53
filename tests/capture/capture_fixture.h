/*
 * Each test swaps the global ProgramSettings for its own object and puts the old one back at the
 * end. SetUp also writes a settings file that points PatientsBase at the work folder. Tests add
 * cards and measurements there, then call Open, which must come before Panels or Panel.
 */
#pragma once
// The capture window over a temporary program folder and work folder, with measurement files and a card
// made on the spot; messages are recorded and answered by script.
#include "capture/Ufmmain.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "settings/Ucommon.h"
#include "tests/common/scriptedmessages.h"
#include "tests/workstation/patient_fixtures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

inline void SettleEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // processEvents leaves deleteLater requests pending when no event loop is running, so they are
    // delivered explicitly here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class CaptureWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = ProgramSettings;
        ProgramSettings = NewSettings().release();
        WriteSettings([this](CProgramSettings &s) { s.PatientsBase = work.path(); });
    }
    void TearDown() override
    {
        // The window goes before the settings object that was current while it lived. The QPointer
        // turns null if closing already destroyed it, and deleting null does nothing.
        if (window)
            window->close();
        SettleEvents();
        delete window.data();
        delete ProgramSettings;
        ProgramSettings = previous;
    }
    std::unique_ptr<CProgramSettings> NewSettings() const
    {
        return std::make_unique<CProgramSettings>(program.filePath("ziracapture"), QStringLiteral("5.6.0.0"));
    }
    // Writes the settings file as the station writes it (screening keys), after change.
    void WriteSettings(const std::function<void(CProgramSettings &)> &change)
    {
        auto s = NewSettings();
        s->LoadFromIni(true);
        s->ScreeningMode = true;
        // Runs after the load and the mode switch, so the callback can override either.
        // ProgramSettings in memory is not touched.
        change(*s);
        s->SaveToIni();
    }
    capture::TfmMain *Open(QSize screen = QSize(1024, 768), bool show = true)
    {
        window = new capture::TfmMain(screen);
        if (show) {
            window->show();
            SettleEvents();
        }
        return window;
    }
    void Card(const QString &code, const char *surname = "ABC")
    {
        QFile f(work.filePath(code + QStringLiteral(".crd")));
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("[Personal data]\r\nsurname=") + surname + "\r\n");
    }
    // A measurement of patient code with data, written into the work folder.
    QString Measurement(const QString &code, uint32_t stamp, bool data = true)
    {
        TestPatient p{code, QStringLiteral("Name ") + code, 1, 2, 1970, stamp, QStringLiteral("comment")};
        auto d = TestRecord(p);
        if (data)
            FillTestLayers(*d);
        d->Header.Side = 1;
        // The name depends on the stamp alone, so two measurements in one test need different
        // stamps, even for different patients.
        const QString path = work.filePath(MeasurementFileName(stamp));
        WriteMeasurementFile(path, *d, nullptr, nullptr);
        return path;
    }
    // The stamp is written in decimal: 1700000000 gives 1700000000.xml.
    QString Xml(uint32_t stamp) const { return work.filePath(QString::number(stamp) + QStringLiteral(".xml")); }
    TPatientPanels &Panels() const { return *window->Panels; }
    TIzmerPanel *Panel(int i) const { return window->Panels->PanelList.at(i); }

    ScriptedMessages boxes;
    QTemporaryDir program, work;
    CProgramSettings *previous = nullptr;
    QPointer<capture::TfmMain> window;
};
