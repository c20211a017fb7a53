// A whole examination in the real capture station: ziracapture's own main() runs with the simulated-device
// option over a temporary program folder whose work folder holds one card with a Chinese name, and a
// driver inside its event loop answers the windows as an operator would: MEASUREMENT, START, START on the
// contact window, the variant left to its timer, the reconstruction, SAVE; then a second examination
// cancelled at the patient's data (YES to the question whether it may go unsaved), and EXIT. Afterwards the work folder is read byte by byte.
#include "tests/common/e2edriver.h"
#include "tests/common/testscratch.h"

#include "acquisition/Ufmizmersettings.h"
#include "acquisition/Ufmreconstruct.h"
#include "acquisition/Ufmtestcontact.h"
#include "acquisition/Ufmvexobppar.h"
#include "acquisition/simdevice.h"
#include "capture/Ufmmain.h"
#include "capture/Ufmpatientdata.h"
#include "capture/computerizedresult.h"
#include "measurement/Upatientdata.h"
#include "measurement/measurementfile.h"
#include "measurement/patientpanels.h"
#include "platform/codepage.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

int ziracapture_main(int argc, char **argv);

using namespace capture;

namespace {
using namespace e2e;

QString g_work;
uint32_t g_firstStamp = 0, g_secondStamp = 0;

const QString kName = QString::fromUtf8("\u738B\u82B3");

bool MainIdle()
{
    return fmMain && fmMain->isVisible() && !fmMain->Busy && !QApplication::activeModalWidget();
}

void AppendExamination(std::vector<Step> &steps, bool save)
{
    steps.push_back({"MEASUREMENT", [] { return MainIdle() && fmMain->lSelectedPaientCode->text() == "A17"; },
                     [] { fmMain->Button(Command::Measuring)->click(); }});
    steps.push_back({"conditions", [] { return ModalIs(fmIzmerSettings); },
                     [] {
                         Check(fmIzmerSettings->Layout == TConditionsLayout::Capture, "the capture form of the conditions");
                         Check(fmIzmerSettings->width() == 267, "the conditions open narrow");
                         fmIzmerSettings->albnStart->click();
                     }});
    steps.push_back({"START on the contact window",
                     [] { return ModalIs(fmTestContact) && fmTestContact->albnStart->isEnabled(); },
                     [] { fmTestContact->albnStart->click(); }});
    steps.push_back({"variant by its timer", [] { return ModalIs(fmVexoBPPar2); },
                     [] {
                         Check(fmVexoBPPar2->size() == QSize(391, 108), "the variant dialog is 391 x 108");
                         Check(fmVexoBPPar2->findChildren<TALCheckBox *>().isEmpty(), "no view options");
                     }});
    steps.push_back({"patient's data", [] { return ModalIs(capture::fmPatientData); },
                     [save] {
                         TfmPatientData *f = capture::fmPatientData;
                         Check(f->size() == QSize(291, 378), "the patient's data at full height");
                         Check(f->rzedCode->text() == "A17", "the card's code");
                         Check(f->rzedFIO->text() == kName, "the card's Chinese name");
                         Check(f->rzedBirthDate->text() == "12" && f->rzedBirthMonth->text() == "3" &&
                                   f->rzedBirthYear->text() == "1975",
                               "the card's birth date");
                         Check(fmMain->Panels->PanelList.size() == (save ? 1 : 2), "the new band is open");
                         TIzmerPanel *panel = fmMain->Panels->Current();
                         const uint32_t stamp = panel ? panel->Data.Header.MeasurementStamp : 0;
                         (save ? g_firstStamp : g_secondStamp) = stamp;
                         Check(QFile::exists(ComputerizedResultPath(g_work, stamp)), "the result file before the confirmation");
                         (save ? f->rzbnOk : f->rzbnCancel)->click();
                     }});
}
} // namespace

int main(int argc, char **argv)
{
    // The program's own temporary folder: what the station keeps there for its user (its font configuration,
    // the fallback of the runtime folder) goes with it, and a later run removes what a killed one left.
    UseOwnTemporaryFolder();
    QTemporaryDir program;
    if (!program.isValid())
        return 2;
    g_work = program.filePath("work");
    QDir().mkpath(g_work);
    SetProgramFilePath(program.filePath("ziracapture"));
    {
        QFile card(QDir(g_work).filePath("A17.crd"));
        if (!card.open(QIODevice::WriteOnly))
            return 2;
        card.write("[Personal data]\r\nsurname=" + cp936::FromUnicode(kName) +
                   "\r\nbirth date=12\r\nbirth month=3\r\nbirth year=1975\r\n");
        QFile ini(program.filePath("ziracapture.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            return 2;
        ini.write("[Base]\r\nPatients base=" + g_work.toLocal8Bit() + "\r\n");
    }

    std::vector<Step> steps;
    AppendExamination(steps, true);
    AppendExamination(steps, false);
    steps.push_back({"EXIT", [] { return MainIdle(); },
                     [] {
                         Check(fmMain->Panels->PanelList.size() == 1, "the cancelled band closed, the saved one stays");
                         Check(fmMain->lSelectedPaientCode->text() == "A17" && fmMain->lSelectedPaientCode->isVisible(),
                               "the code is shown again");
                         fmMain->Button(Command::Exit)->click();
                     }});
    QPointer<Driver> driver;
    QTimer::singleShot(0, [&] { driver = new Driver(std::move(steps)); });

    const int rc = RunProgram(ziracapture_main, {QByteArray(argc > 0 ? argv[0] : "ziracapture"),
                                                 QByteArray("--simulated-device"), QByteArray("--unattended")});
    Check(StuckAt.isEmpty(), "the examination did not get past: " + StuckAt);
    Check(rc == 0, QStringLiteral("ziracapture returned %1").arg(rc));
    // CANCEL of the second examination asks before its measurement goes (the driver answers YES).
    Check(Messages == QStringList({LoadText(30261)}), "only the question of CANCEL: " + Messages.join(" | "));

    // The work folder: the card, one measurement file and both result files.
    const QDir work(g_work);
    Check(work.entryList({"*.tdb"}, QDir::Files) == QStringList({QString::number(g_firstStamp) + ".tdb"}),
          "exactly the saved measurement's file");
    Check(QFile::exists(ComputerizedResultPath(g_work, g_secondStamp)), "the cancelled measurement's result file stays");
    QFile f(work.filePath(QString::number(g_firstStamp) + ".tdb"));
    const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    Check(bytes.size() == 456909, QStringLiteral("file size %1").arg(bytes.size()));
    if (bytes.size() == 456909) {
        Check(QByteArray(bytes.constData() + 117) == "A17", "the code at 117");
        Check(QByteArray(bytes.constData() + 12) == cp936::FromUnicode(kName), "the name in code page 936 at 12");
        Check(uint8_t(bytes[111]) == 12 && uint8_t(bytes[110]) == 3, "birth day and month");
        int32_t year = 0;
        std::memcpy(&year, bytes.constData() + 113, 4);
        Check(year == 1975, "birth year");
        Check(QByteArray(bytes.constData() + 129) == "left, lying, 1 phase 0 days", "the conditions' comment");
        uint32_t stamp = 0;
        std::memcpy(&stamp, bytes.constData() + 385, 4);
        Check(stamp == g_firstStamp, "the stamp at 385");
        // The simulator's samples at 28,928 (the station measures nothing again) and the version at 160,000.
        SimScript script;
        script.Source = DefaultRawMatrixSource({});
        script.KeepTranscript = false;
        CSimDevice sim(script, std::make_shared<CVirtualClock>());
        bool same = true;
        for (int fr = 0; fr < 256; fr += 17)
            for (int e = 0; e < 256; e += 13) {
                int16_t v = 0;
                std::memcpy(&v, bytes.constData() + 28928 + (fr * 256 + e) * 2, 2);
                same = same && v == sim.ExpectedSample(fr, e);
            }
        Check(same, "the simulator's samples at 28,928");
        Check(QByteArray(bytes.constData() + 160000, 16) == QByteArray(LibraryVersionText, 16) && LibraryVersionText[0],
              "the library's version at 160,000");
        IZMER_DATA saved;
        ReadMeasurementFile(f.fileName(), saved, nullptr);
        CProgramSettings settings;
        settings.ScreeningMode = true;
        settings.LoadFromIni(false);
        QFile xml(ComputerizedResultPath(g_work, g_firstStamp));
        Check(xml.open(QIODevice::ReadOnly) &&
                  xml.readAll() == ComputerizedResultBytes(saved, settings.ConductivityCorrection),
              "the result file is the grading of the saved measurement");
    }
    return Report();
}
