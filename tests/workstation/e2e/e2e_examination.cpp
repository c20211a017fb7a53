// A whole examination in the real program: zirastation's own main() runs with the simulated-device
// option over an empty temporary program folder on the X screen of the test suite, and a driver inside
// its event loop answers the windows as a doctor would: the first-start folder questions, NEW with a
// Chinese name, MEASUREMENT through the measuring road, the patient confirmation, then LIST. Afterwards
// the measurement file in the patients base is read byte by byte. The simulated device has five
// electrodes without contact, and the conditions ask for measurements No. 2 and No. 3, which the device
// cannot make: the doctor is told once and the examination goes on with measurement No. 1.
#include "tests/common/e2edriver.h"
#include "tests/common/testscratch.h"

#include "acquisition/Ufmizmersettings.h"
#include "acquisition/Ufmreconstruct.h"
#include "acquisition/Ufmtestcontact.h"
#include "acquisition/Ufmvexobppar.h"
#include "acquisition/simdevice.h"
#include "measurement/Upatientdata.h"
#include "measurement/izmerdata.h"
#include "platform/electrodemask.h"
#include "measurement/measurementfile.h"
#include "measurement/patientpanels.h"
#include "platform/codepage.h"
#include "platform/phantom.h"
#include "platform/vexo/vexo.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "workstation/Ufmmain.h"
#include "workstation/Ufmpatientdata.h"
#include "workstation/Ufmpatientsearch.h"
#include "measurement/Ufmpatientselect.h"
#include "workstation/Ufmsplash.h"
#include "settings/commandbutton.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <sys/stat.h>

int zirastation_main(int argc, char **argv);

namespace {
using namespace e2e;

QString g_programFolder, g_normFolder, g_patientsFolder, g_firstBase;

const QString kName = QString::fromUtf8("王芳");
// The electrodes without contact, as the option lists them.
const std::vector<int> kPoorElectrodes = {3, 60, 61, 150, 255};

void TypeInto(QWidget *w, const QString &text)
{
    if (auto *e = qobject_cast<QLineEdit *>(w))
        e->clear();
    for (QChar c : text) {
        if (c.unicode() < 128) {
            QTest::keyClick(w, c.toLatin1());
        } else {
            // What an input method hands over for a Chinese character: a key event with its text.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
        }
    }
}

bool MainIdle()
{
    return fmMain && fmMain->isVisible() && !fmMain->Busy && !QApplication::activeModalWidget();
}

// MEASUREMENT: the conditions, the contact test with START, the variant by its timer, the reconstruction.
void AppendMeasuringSteps(std::vector<Step> &steps)
{
    steps.push_back({"MEASUREMENT", [] { return MainIdle() && fmMain->Button(Command::Measuring)->isEnabled(); },
                     [] {
                         Check(fmMain->lSelectedPaientCode->text() == "7", "the new patient's code is shown");
                         fmMain->Button(Command::Measuring)->click();
                     }});
    steps.push_back({"conditions", [] { return ModalIs(fmIzmerSettings); },
                     [] {
                         fmIzmerSettings->alrbnPositionStand->click();
                         fmIzmerSettings->alrbnSideRight->click();
                         // No. 2 and No. 3 ticked, with values of their own.
                         for (TALCheckBox *box : {fmIzmerSettings->alchbxIzmer2, fmIzmerSettings->alchbxIzmer3})
                             if (!box->isChecked())
                                 box->click();
                         fmIzmerSettings->aledFreq2->setText("30");
                         fmIzmerSettings->aledCurrent3->setText("70");
                         fmIzmerSettings->albnStart->click();
                     }});
    steps.push_back({"START on the contact window",
                     [] { return ModalIs(fmTestContact) && fmTestContact->albnStart->isEnabled(); },
                     [] {
                         Check(Messages.count(LoadText(2490)) == 1, "START told once that only measurement 1 is made");
                         fmTestContact->albnStart->click();
                     }});
    // The variant closes by its own timer; nobody touches it.
    steps.push_back({"variant by its timer", [] { return ModalIs(fmVexoBPPar2); },
                     [] {
                         Check(fmMain->PoorContactCount == int(kPoorElectrodes.size()),
                               QStringLiteral("the contact test counted the poor electrodes (%1)").arg(fmMain->PoorContactCount));
                     }});
    steps.push_back({"reconstruction", [] { return fmReconstruct && fmReconstruct->isVisible(); },
                     [] {
                         Check(fmVexoBPPar2 && fmVexoBPPar2->ChosenVariant >= 1, "the variant chose itself");
                         // The preview carries the dot on every electrode without contact, and only there.
                         int dots = 0;
                         bool poorDotted = true;
                         const QImage &preview = fmReconstruct->Preview;
                         for (int e = 0; e < 256; ++e) {
                             const bool dot = preview.pixel(16 * ElectrodeColumns[e] + 8, 16 * ElectrodeRows[e] + 8) == 0xFFFFFF00u;
                             dots += dot;
                             if (std::count(kPoorElectrodes.begin(), kPoorElectrodes.end(), e))
                                 poorDotted = poorDotted && dot;
                         }
                         Check(poorDotted && dots == int(kPoorElectrodes.size()),
                               QStringLiteral("the preview dots the poor electrodes (%1 dots)").arg(dots));
                     }});
}

// The measured parts of the file: the simulator's samples, the library's version, the phantom's layers.
void CheckMeasuredFile(const QByteArray &bytes)
{
    RawMatrix expected;
    DefaultRawMatrixSource(kPoorElectrodes)(expected);
    int differing = 0;
    for (int f = 0; f < 256; ++f)
        for (int m = 0; m < 256; ++m) {
            const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + kRawBlockOffset + (f * 256 + m) * 2);
            if (int16_t(p[0] | p[1] << 8) != expected[size_t(f)][size_t(m)])
                ++differing;
        }
    Check(differing == 0, QStringLiteral("the simulator's samples at 28,928 (%1 differ)").arg(differing));
    QByteArray version(16, '\0');
    std::strncpy(version.data(), ver(), 15);
    Check(bytes.mid(kVersionTextOffset, 16) == version && version.at(0) != 0, "the library's version at 160,000");

    // Electrode flags (record body at 415,113, 1,296 preview floats in): 0 for the electrodes without
    // contact, 1 for the others.
    int wrongFlags = 0;
    for (int e = 0; e < 256; ++e) {
        const char flag = bytes.at(kRecordBodyOffset + 1296 * 4 + ElectrodeRows[e] * 18 + ElectrodeColumns[e]);
        const bool poor = std::count(kPoorElectrodes.begin(), kPoorElectrodes.end(), e) > 0;
        wrongFlags += flag != (poor ? 0 : 1);
    }
    Check(wrongFlags == 0, QStringLiteral("flags 0 for the poor electrodes, 1 for the others (%1 wrong)").arg(wrongFlags));

    // Layers: record body at 415,113, its layers 5,508 bytes in. The background reads 0.45; the example
    // phantom's conductive inclusion stands above the layer's median and its resistive one below.
    auto layerValue = [&](int layer, int row, int column) {
        float v = 0;
        std::memcpy(&v, bytes.constData() + kLayerImagesFileOffset + ((layer * 36 + row) * 36 + column) * 4, 4);
        return v;
    };
    Check(kLayerImagesFileOffset == kRecordBodyOffset + 5508, "layers inside the record body");
    const phantom::PhantomSpec spec = phantom::ExamplePhantom(1);
    for (size_t i = 0; i < spec.Inclusions.size(); ++i) {
        const phantom::Inclusion &inc = spec.Inclusions[i];
        int layer = 0;
        for (int l = 1; l < 7; ++l)
            if (std::abs(phantom::kLayerDepthsMm[size_t(l)] - inc.Centre.z) <
                std::abs(phantom::kLayerDepthsMm[size_t(layer)] - inc.Centre.z))
                layer = l;
        int row = 0, column = 0;
        double best = 1e9;
        for (int r = 0; r < 36; ++r)
            for (int c = 0; c < 36; ++c) {
                const phantom::Point3 p = phantom::LayerPoint(layer, r, c);
                const double d = std::hypot(p.x - inc.Centre.x, p.y - inc.Centre.y);
                if (d < best)
                    best = d, row = r, column = c;
            }
        std::vector<float> values;
        for (int r = 0; r < 36; ++r)
            for (int c = 0; c < 36; ++c)
                values.push_back(layerValue(layer, r, c));
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        const float median = values[values.size() / 2], at = layerValue(layer, row, column);
        const bool conductive = inc.ConductivityRatio > 1;
        Check(conductive ? at > median : at < median,
              QStringLiteral("inclusion %1 shows in layer %2 (%3 against the median %4)").arg(i).arg(layer + 1).arg(at).arg(median));
    }
}

std::vector<Step> Examination()
{
    std::vector<Step> steps;
    // First start in the empty program folder: the factory settings (text 2500) with their own folders.
    steps.push_back({"diagnostics mode", [] { return fmSplash && fmSplash->isVisible(); },
                     [] { fmSplash->albnDiagnostika->click(); }});
    steps.push_back({"NEW", [] { return MainIdle() && fmMain->Button(Command::PatientNew)->isEnabled(); },
                     [] {
                         g_firstBase = ProgramSettings->PatientsBase;
                         Check(Messages.value(0) == LoadText(2500), "first start: factory settings");
                         Check(QDir(g_firstBase).exists(), "the factory patients base exists");
                         Check(fmMain->lSimulatedDevice && fmMain->lSimulatedDevice->isVisible(),
                               "the simulated device is shown");
                         fmMain->Button(Command::PatientNew)->click();
                     }});
    steps.push_back({"patient data of NEW", [] { return ModalIs(fmPatientData); },
                     [] {
                         TypeInto(fmPatientData->aledCode, "7");
                         fmPatientData->ntedFIO->setFocus();
                         TypeInto(fmPatientData->ntedFIO, kName);
                         TypeInto(fmPatientData->aledBirthDate, "9");
                         TypeInto(fmPatientData->aledBirthMonth, "10");
                         TypeInto(fmPatientData->aledBirthYear, "1970");
                         fmPatientData->albnOk->click();
                     }});
    AppendMeasuringSteps(steps);
    steps.push_back({"patient confirmation", [] { return ModalIs(fmPatientData) && fmPatientData->height() == 378; },
                     [] {
                         Check(fmPatientData->aledCode->text() == "7", "the confirmation shows the code");
                         Check(fmPatientData->ntedFIO->text() == kName, "the confirmation shows the name");
                         Check(fmPatientData->albnOk->isEnabled(), "SAVE enabled for a new measurement");
                         fmPatientData->albnOk->click();
                     }});
    steps.push_back({"EXIT after the examination",
                     [] { return MainIdle() && fmMain->Button(Command::ClosePatients)->isEnabled(); },
                     [] {
                         Check(fmMain->Panels->PanelList.size() == 1, "one band: the new measurement 1");
                         Check(!fmMain->Measurements[1].Header.DataPresent && !fmMain->Measurements[2].Header.DataPresent,
                               "measurements 2 and 3 were never reconstructed");
                         Check(QDir(g_firstBase).entryList({"*.tdb"}, QDir::Files).size() == 1,
                               "the measurement file is in the patients base");
                         fmMain->Button(Command::Exit)->click();
                     }});
    // The next start finds neither base folder (the archive went elsewhere): the folder questions.
    steps.push_back({"second start", [] { return fmSplash && fmSplash->isVisible() && !fmMain; },
                     [] {
                         Messages.clear();
                         Check(QDir().rename(g_firstBase, g_patientsFolder), "patients base moved away");
                         Check(QDir().rename(ProgramSettings->NormBase, g_normFolder), "norm base moved away");
                         // A FIFO named like a measurement in the patients base must not hold up the start.
                         Check(::mkfifo(QFile::encodeName(QDir(g_patientsFolder).filePath("9.tdb")).constData(), 0600) == 0,
                               "a FIFO 9.tdb in the patients base");
                         fmSplash->albnDiagnostika->click();
                     }});
    steps.push_back({"norm base question",
                     [] { return ModalIs(fmPatientSearch) && fmPatientSearch->lSearchArchive->text() == LoadText(138); },
                     [] {
                         Check(Messages == QStringList({LoadText(133), LoadText(134)}), "both missing folders reported");
                         TypeInto(fmPatientSearch->aledNewArchive, g_normFolder);
                         fmPatientSearch->albnOk->click();
                     }});
    steps.push_back({"patients base question",
                     [] { return ModalIs(fmPatientSearch) && fmPatientSearch->lSearchArchive->text() == LoadText(136); },
                     [] {
                         TypeInto(fmPatientSearch->aledNewArchive, g_patientsFolder);
                         fmPatientSearch->albnOk->click();
                     }});
    // The scan of the chosen base reports the FIFO from the event queue: wait for its message (a start that
    // never reports it ends at the watchdog, stuck here).
    auto fifoMessage = [] {
        QString fifo = LoadText(158);
        return fifo.replace("%s", QDir(g_patientsFolder).filePath("9.tdb"));
    };
    steps.push_back({"LIST", [fifoMessage] { return MainIdle() && Messages.contains(fifoMessage()); },
                     [fifoMessage] {
                         Check(ProgramSettings->PatientsBase == g_patientsFolder, "patients base chosen");
                         Check(Messages.contains(fifoMessage()), "the FIFO is said not to open");
                         Check(ProgramSettings->NormBase == g_normFolder, "norm base chosen");
                         fmMain->Button(Command::PatientList)->click();
                     }});
    steps.push_back({"patient list", [] { return ModalIs(fmPatientSelect); },
                     [] {
                         QListWidget *list = fmPatientSelect->allstbxPatient;
                         Check(list->count() == 1 && list->item(0)->text() == "7", "LIST shows the new patient");
                         if (list->count() > 0)
                             list->setCurrentRow(0);
                         fmPatientSelect->albnOk->click();
                     }});
    steps.push_back({"EXIT", [] { return MainIdle(); },
                     [] {
                         const QStringList files = QDir(g_patientsFolder).entryList({"*.tdb"}, QDir::Files);
                         const QList<TIzmerPanel *> &panels = fmMain->Panels->PanelList;
                         Check(panels.size() == 1 && files.size() == 1 &&
                                   QFileInfo(panels[0]->FilePath).fileName() == files.first(),
                               "LIST opens the file as a band");
                         Check(panels.size() == 1 && panels[0]->Data.Header.DataPresent == 1 &&
                                   panels[0]->imMeasuring[0] && !panels[0]->imMeasuring[0]->Picture().isNull(),
                               "the band shows the layers");
                         fmMain->Button(Command::Exit)->click();
                     }});
    steps.push_back({"end", [] { return fmSplash && fmSplash->isVisible() && !fmMain; },
                     [] { fmSplash->albnExit->click(); }});
    return steps;
}

QPointer<Driver> g_driver;

void StartDriver()
{
    g_driver = new Driver(Examination(), DriverOptions{/*LeaveSelectPrompts=*/true, /*Diagnostics=*/true});
}
Q_COREAPP_STARTUP_FUNCTION(StartDriver)

// The measurement file as the examination left it.
void CheckMeasurementFile()
{
    const QStringList files = QDir(g_patientsFolder).entryList({"*.tdb"}, QDir::Files);
    if (files.size() != 1)
        return;
    QFile f(QDir(g_patientsFolder).filePath(files.first()));
    Check(f.open(QIODevice::ReadOnly), "the measurement file opens");
    const QByteArray bytes = f.readAll();
    Check(bytes.size() == kMeasurementFileSize, QStringLiteral("file size %1").arg(bytes.size()));
    if (bytes.size() != kMeasurementFileSize)
        return;
    Check(bytes.mid(0, 12) == QByteArray("ZIRUDO v2.0\0", 12), "the magic at 0");
    Check(FieldText(bytes.constData() + 117, 12) == "7", "the code at 117");
    Check(FieldText(bytes.constData() + 12, 98) == cp936::FromUnicode(kName), "the name in code page 936 at 12");
    quint32 stamp = 0;
    std::memcpy(&stamp, bytes.constData() + 385, 4);
    Check(files.first() == QString::number(stamp) + ".tdb", "the stamp at 385 names the file");
    CheckMeasuredFile(bytes);
}
} // namespace

int main(int argc, char **argv)
{
    // The program's own temporary folder: what the station keeps there for its user (its font configuration,
    // the fallback of the runtime folder) goes with it, and a later run removes what a killed one left.
    UseOwnTemporaryFolder();
    QTemporaryDir program, elsewhere;
    if (!program.isValid() || !elsewhere.isValid())
        return 2;
    g_programFolder = program.path();
    g_normFolder = elsewhere.filePath("norm");
    g_patientsFolder = elsewhere.filePath("archive");
    Check(QDir(g_programFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty(), "empty program folder");
    SetProgramFilePath(program.filePath("zirastation"));
    // The help file (a placeholder: only its presence counts here).
    QFile(program.filePath("ZIRA.chm")).open(QIODevice::WriteOnly);
    QByteArray option("--simulated-device=");
    for (size_t i = 0; i < kPoorElectrodes.size(); ++i)
        option += (i ? "," : "") + QByteArray::number(kPoorElectrodes[i]);
    const int rc = RunProgram(zirastation_main, {QByteArray(argc > 0 ? argv[0] : "zirastation"), option});
    Check(StuckAt.isEmpty(), "the examination did not get past: " + StuckAt);
    Check(rc == 0, QStringLiteral("zirastation returned %1").arg(rc));
    CheckMeasurementFile();
    // The settings file keeps both ticks and their values.
    ProgramSettings = new CProgramSettings();
    ProgramSettings->LoadFromIni(false);
    const CProgramSettings &kept = *ProgramSettings;
    Check(kept.AdditionalMeasurement2 && kept.AdditionalMeasurement3, "the settings file keeps No. 2 and No. 3 ticked");
    Check(kept.Periods2 == 10 && kept.Frequency2 == 30 && kept.Current2 == 10 && kept.Periods3 == 10 &&
              kept.Frequency3 == 80 && kept.Current3 == 70,
          "the settings file keeps the values of No. 2 and No. 3");
    delete ProgramSettings;
    ProgramSettings = nullptr;
    std::fprintf(stderr, "messages: %s\n", Messages.join(" | ").toLocal8Bit().constData());
    return Report();
}
