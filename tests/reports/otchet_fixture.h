#pragma once
// The archive form's tests: screening mode on an empty archive folder "12_2014" that is the patients base,
// no conductivity correction, the print dialog hook kept and archive dates in English (UK) form.
#include "tests/export/export_fixture.h"
#include "tests/reports/report_fixture.h"

#include "reports/archivelist.h"
#include "settings/commondialogs.h"

#include <QLocale>

class OtchetArchiveTest : public ExportTest {
protected:
    void SetUp() override
    {
        ExportTest::SetUp();
        ProgramSettings->ScreeningMode = true;
        archive = base.filePath("12_2014");
        ASSERT_TRUE(QDir().mkdir(archive));
        ProgramSettings->PatientsBase = archive;
        ProgramSettings->ConductivityCorrection = 0.0;
        savedPrint = PrintDialog1();
        ArchiveDateLocale() = QLocale(QLocale::English, QLocale::UnitedKingdom);
    }
    void TearDown() override
    {
        PrintDialog1() = savedPrint;
        ArchiveDateLocale() = QLocale::system();
        ExportTest::TearDown();
    }
    QString archive;
    PrintDialogHook savedPrint;
};
