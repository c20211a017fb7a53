// make_example_base: writes a few patients' measurement files into a folder, so that a fresh
// installation has something to show. Each measurement is simulated on the electrode model (a breast
// phantom with or without inclusions), reconstructed by the vexo library and saved as the workstation
// saves a new measurement. Existing files are left alone.
//
//     make_example_base <folder> [year month]
//     make_example_base --capture <folder>
//     make_example_base --help                  (prints the usage, writes nothing)
//
// The measurements are dated in the given month (the current month when none is given). A few measurements of
// healthy volunteers go into the norm base "NORM" beside the folder, as a norm base made on a device that needs
// the factory conductivity correction holds them: with their values corrected (the program corrects a band's
// values, never a norm's). With --capture the
// folder becomes a capture station's work folder: the first patient's card and both of that patient's
// measurements.
#include "measurement/izmerdata.h"
#include "measurement/measurementfile.h"
#include "platform/codepage.h"
#include "platform/ini.h"
#include "platform/phantom.h"
#include "platform/vexo/vexo.h"
#include "settings/Ucommon.h"
#include "settings/oserror.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {
// What the phantom of a patient holds.
enum class Tissue {
    Even,      // homogeneous tissue: nothing to find
    Weak,      // a few weak structures at random places
    Inclusion, // the weak structures and a strongly conducting inclusion in the left breast
};

struct ExamplePatient {
    const char *Code; // as a user types it: digits and '.'
    const char *Name; // UTF-8, stored in code page 936
    const char *Surname, *GivenName; // the card's parts of the name
    // Her age in the year of the examples: the birth year follows from it, so that the examples show the
    // same women whatever month they are dated in. The report's age scale judges the second layer's mean
    // against the percentiles of the age's decade, and homogeneous tissue reconstructs to a mean of 0.30
    // once the factory correction is applied: within the 5th to 95th percentile below 50 (0.22 from 40),
    // under the 5th from 50. The healthy women are therefore in their thirties and forties.
    int Age, BirthMonth, BirthDay;
    const char *Comment;
    Tissue Phantom;
};

const ExamplePatient Patients[] = {
    {"9001", "Anna Example", "Anna", "Example", 42, 4, 12, "Example patient: no findings", Tissue::Even},
    {"9002", "李 示例", "李", "示例", 58, 11, 3, "Example patient: local change, left", Tissue::Inclusion},
    {"9003", "Maria Sample", "Maria", "Sample", 44, 7, 28, "Example patient", Tissue::Weak},
};

// Healthy volunteers of the norm base: anonymised (no name, a norm code), homogeneous tissue, ages in the
// decades of the healthy example patients.
const ExamplePatient NormVolunteers[] = {
    {"N1", "", "", "", 41, 2, 14, "", Tissue::Even},
    {"N2", "", "", "", 46, 9, 3, "", Tissue::Even},
    {"N3", "", "", "", 38, 5, 22, "", Tissue::Even},
};

void Fail(const QString &text)
{
    throw EOSError(text);
}

void Check(int rc, const char *call)
{
    if (rc != 0)
        Fail(QStringLiteral("VEXO:%1 (%2)").arg(QString::fromLocal8Bit(errmsg()), QLatin1String(call)));
}

// One reconstructed measurement of one breast of a patient; correction is added to every layer value (the
// sum formed in double, stored as float32, as the program corrects a band).
void MakeMeasurement(const ExamplePatient &p, int birthYear, int side, uint32_t stamp, uint32_t seed,
                     double correction, IZMER_DATA &data, AcquisitionSlot &raw)
{
    phantom::PhantomSpec spec = phantom::ExamplePhantom(seed);
    if (p.Phantom == Tissue::Even)
        spec.Inclusions.clear();
    if (p.Phantom == Tissue::Inclusion && side == 1) {
        phantom::Inclusion inc;
        inc.Centre = phantom::CellCentre(6.5, 11.0, 14.0);
        inc.DiameterMm = 14.0;
        inc.ConductivityRatio = 4.0;
        spec.Inclusions.push_back(inc);
    }
    phantom::SimulateRawMatrix(spec, raw);

    Check(vexo_set_bp_par3(0), "vexo_set_bp_par3");
    int32_t handle = 0;
    Check(vexo_init(&handle, "gqnj_dc_gho_26", &raw[0][0], nullptr, 0), "vexo_init");
    struct Done {
        int32_t h;
        ~Done() { vexo_done(h); }
    } done{handle};
    std::vector<int32_t> flags(324);
    std::vector<float> preview(1296), layers(9072);
    Check(vexo_get_flags(handle, flags.data(), 324, 0), "vexo_get_flags");
    Check(vexo_get_preview(handle, preview.data(), 1296, 0), "vexo_get_preview");
    Check(vexo_get_sections(handle, layers.data(), 9072, 0), "vexo_get_sections");

    data.Clear();
    IZMER_HEADER &h = data.Header;
    SetIzmerMagic(h);
    SetFieldText(h.PatientName, cp936::FromUnicode(QString::fromUtf8(p.Name)));
    SetFieldText(h.PatientCode, QByteArray(p.Code));
    SetFieldText(h.Comment, cp936::FromUnicode(QString::fromUtf8(p.Comment)));
    h.BirthDay = uint16_t(p.BirthDay);
    h.BirthMonth = uint8_t(p.BirthMonth);
    h.BirthYear = birthYear;
    h.Phase1 = 1;
    h.Phase1Days = 9;
    h.Position = 2;
    h.Side = uint8_t(side);
    h.Births = 1;
    h.Periods = 10;
    h.Frequency = 10;
    h.Current = 50;
    h.MeasurementStamp = stamp;
    data.SetPreview(preview.data());
    for (int r = 0; r < kFlagSide; ++r)
        for (int c = 0; c < kFlagSide; ++c)
            data.ElectrodeFlags[r][c] = flags[size_t(r * kFlagSide + c)] >= 0 ? 1 : 0;
    if (correction != 0.0)
        for (float &v : layers)
            v = float(double(v) + correction);
    data.SetLayers(layers.data());
    h.DataPresent = 1;
}
// The patient's medical card as the capture station reads it (section and keys of the program's texts),
// registered on the given day: a card saves only with a valid registration date, as with its birth date.
void WriteCard(const QString &folder, const ExamplePatient &p, int birthYear, QDate registered)
{
    CIniFile card(QDir(folder).filePath(QLatin1String(p.Code) + QStringLiteral(".crd")));
    const QString section = LoadText(1200);
    card.WriteString(section, LoadText(12000), QString::fromUtf8(p.Surname));
    card.WriteString(section, LoadText(12001), QString::fromUtf8(p.GivenName));
    card.WriteString(section, LoadText(12003), QString::number(p.BirthDay));
    card.WriteString(section, LoadText(12004), QString::number(p.BirthMonth));
    card.WriteString(section, LoadText(12005), QString::number(birthYear));
    card.WriteString(section, LoadText(12006), QString::number(registered.day()));
    card.WriteString(section, LoadText(12007), QString::number(registered.month()));
    card.WriteString(section, LoadText(12008), QString::number(registered.year()));
    card.UpdateFile();
}
} // namespace

namespace {
void PrintUsage(std::FILE *to, const char *program)
{
    std::fprintf(to,
                 "usage: %s <folder> [year month]\n"
                 "       %s --capture <folder>\n"
                 "       %s --help\n"
                 "Writes example measurements into <folder> (the patients base) and the example norm base NORM\n"
                 "beside it, dated in the given month (the current month when none is given); with --capture the\n"
                 "folder becomes a capture station's work folder with the first patient's card and measurements.\n"
                 "Files already there are left alone.\n",
                 program, program, program);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout, argv[0]);
            return 0;
        }
    }
    const bool capture = argc == 3 && std::strcmp(argv[1], "--capture") == 0;
    // A folder is never made from an option: anything else that begins with '-' is a mistake.
    const bool optionAsFolder = !capture && argc >= 2 && argv[1][0] == '-';
    if ((argc != 2 && argc != 4 && !capture) || optionAsFolder || (capture && argv[2][0] == '-')) {
        PrintUsage(stderr, argv[0]);
        return 2;
    }
    const QString folder = QFileInfo(QString::fromLocal8Bit(argv[capture ? 2 : 1])).absoluteFilePath();
    QDate month = QDate::currentDate();
    if (argc == 4) {
        month = QDate(std::atoi(argv[2]), std::atoi(argv[3]), 1);
        if (!month.isValid()) {
            std::fprintf(stderr, "make_example_base: no such month\n");
            return 2;
        }
    }
    try {
        if (!QDir().mkpath(folder))
            Fail(QStringLiteral("The folder %1 cannot be created.").arg(folder));
        char version[kLibraryVersionTextSize] = {};
        std::strncpy(version, ver(), sizeof version - 1);
        struct RawMatrix {
            AcquisitionSlot Samples;
        };
        auto raw = std::make_unique<RawMatrix>();
        auto data = std::make_unique<IZMER_DATA>();
        int written = 0, kept = 0;
        uint32_t seed = 11;
        const int patients = capture ? 1 : int(std::size(Patients));
        // Registered on the day of her first examination, never after today.
        if (capture)
            WriteCard(folder, Patients[0], month.year() - Patients[0].Age,
                      std::min(QDate(month.year(), month.month(), 2), QDate::currentDate()));
        // Both breasts of each person, a few minutes apart, on a day of the month.
        auto examine = [&](const ExamplePatient &p, int dayOfMonth, int hour, const QString &into,
                           double correction) {
            const QDate day(month.year(), month.month(), std::min(dayOfMonth, month.daysInMonth()));
            for (int side = 1; side <= 2; ++side) {
                const uint32_t stamp = StampFromWallClock(day, QTime(hour, 10 + 4 * side, 0));
                const QString path = QDir(into).filePath(MeasurementFileName(stamp));
                if (QFileInfo::exists(path)) {
                    ++kept;
                    continue;
                }
                MakeMeasurement(p, month.year() - p.Age, side, stamp, seed++, correction, *data, raw->Samples);
                WriteMeasurementFile(path, *data, &raw->Samples, version);
                ++written;
            }
        };
        for (int i = 0; i < patients; ++i)
            examine(Patients[i], 2 + 3 * i, 9 + i, folder, 0.0);
        // What went where: each folder with its own count.
        auto report = [&](const QString &into, const char *what) {
            std::printf("make_example_base: %d measurement files written into %s (%s)", written,
                        QDir::toNativeSeparators(into).toLocal8Bit().constData(), what);
            if (kept > 0)
                std::printf(", %d already there left alone", kept);
            std::printf("\n");
            written = kept = 0;
        };
        report(folder, capture ? "capture station's work folder" : "patients base");
        if (capture)
            std::printf("make_example_base: medical card %s.crd written into %s\n", Patients[0].Code,
                        QDir::toNativeSeparators(folder).toLocal8Bit().constData());
        if (!capture) {
            const QString norm = QFileInfo(folder).dir().filePath(QStringLiteral("NORM"));
            if (!QDir().mkpath(norm))
                Fail(QStringLiteral("The folder %1 cannot be created.").arg(norm));
            for (int i = 0; i < int(std::size(NormVolunteers)); ++i)
                examine(NormVolunteers[i], 1 + 2 * i, 14 + i, norm, kFactoryConductivityCorrection);
            report(norm, "norm base");
        }
    } catch (const EOSError &e) {
        std::fprintf(stderr, "make_example_base: %s\n", e.Text.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
