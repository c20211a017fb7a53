// Saves whose new version gets its name while the medium fails: when only the flush of the folder fails, the
// file holds the new content under its name, nothing of the save is left beside it, and the one box says
// that it was written but the disk did not confirm it (text 30632 with the system's reason); when the write
// or the rename fails, the old file stays as it was and the box names the system's reason. The saves: the
// settings file, the measurement's 3D-view list, the XLS export of several measurements (into a workbook
// that exists and into a new one), the capture station's result file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <cerrno>
#include <functional>
#include <memory>

#include "capture/computerizedresult.h"
#include "export/Base.h"
#include "measurement/attachments.h"
#include "platform/filecalls.h"
#include "platform/filecopy.h"
#include "platform/xls.h"
#include "settings/Ucommon.h"
#include "settings/guard.h"
#include "settings/texthelpers.h"
#include "tests/common/failingdisk.h"
#include "tests/common/scriptedmessages.h"
#include "tests/export/xlsband.h"
#include "tests/measurement/mfile_fixtures.h"
#include "tests/platform/filecallhooks.h"
#include "tests/platform/testfiles.h"

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QStringList RowCodes(const QString &workbook)
{
    QStringList codes;
    if (!QFile::exists(workbook))
        return codes;
    const CXlsWorkbook wb = CXlsWorkbook::FromBytes(ReadAll(workbook));
    for (int r = XlsFirstDataRow; !wb.GetAsString(0, r).isEmpty(); ++r)
        codes << wb.GetAsString(1, r);
    return codes;
}

std::unique_ptr<IZMER_DATA> Record(uint32_t seed)
{
    auto d = std::make_unique<IZMER_DATA>();
    FillPatternRecord(*d, seed);
    d->Header.MeasurementStamp = 1765000000u;
    return d;
}

QString RecordingError(const QString &path, int reason)
{
    return FormatNumberedText(LoadText(157), {path}) + '\n' + SystemErrorReason(reason);
}

QString UnableToWrite(const QString &path, int reason)
{
    return QStringLiteral("Unable to write to ") + path + '\n' + SystemErrorReason(reason);
}

// One save as the program runs it (its errors shown as its handler shows them), in its own folder.
struct Save {
    const char *What;
    std::function<QString(const QString &folder)> File;     // the file the save writes
    std::function<void(const QString &folder)> Before;      // the old version (none: nullptr)
    std::function<void(const QString &folder)> Run;
    std::function<bool(const QString &file)> HoldsNew, HoldsOld;
    std::function<QStringList(const QString &file, int reason)> Failed; // the boxes of a failed save
};

// Two measurements exported in one export (their card and protocol questions answered yes).
void ExportTwo(const QString &folder)
{
    CXLSBaseFile xls;
    TakeBandsFrom(xls, folder);
    xls.BeginExport();
    ExportToXlsBase(xls, folder + "/Book", 0);
    ExportToXlsBase(xls, folder + "/Book", 1);
    xls.FinishExport();
}

const std::vector<Save> &Saves()
{
    const auto workbook = [](const QString &f) { return f + "/Book/Book.xls"; };
    // Each row of an export into a workbook is written on its own; a failure both rows meet is told once.
    const auto rowFailures = [](const QString &file, int reason) { return QStringList{RecordingError(file, reason)}; };
    static const std::vector<Save> saves = {
        {"the settings file", [](const QString &f) { return f + "/zirastation.ini"; },
         [](const QString &f) { ASSERT_TRUE(WriteAll(f + "/zirastation.ini", "[Base]\r\nNorm base=old\r\n")); },
         [](const QString &f) {
             CProgramSettings s(f + "/zirastation", std::nullopt);
             s.NormBase = QStringLiteral("new");
             RunGuarded([&] { s.SaveToIni(); });
         },
         [](const QString &file) { return ReadAll(file).contains("Norm base=new\r\n"); },
         [](const QString &file) { return ReadAll(file) == "[Base]\r\nNorm base=old\r\n"; },
         [](const QString &file, int reason) { return QStringList{UnableToWrite(file, reason)}; }},
        {"the measurement's 3D-view list", [](const QString &f) { return f + "/1765000000.att"; },
         [](const QString &f) { ASSERT_TRUE(WriteAll(f + "/1765000000.att", "[Mine]\r\nkept=1\r\n")); },
         [](const QString &f) {
             TIzmerViewFiles list(nullptr, f + "/1765000000.att");
             list.AddImage(f + "/3DView/new.jpg");
         },
         [](const QString &file) {
             const QByteArray bytes = ReadAll(file);
             return bytes.contains("kept=1") && bytes.contains("new.jpg");
         },
         [](const QString &file) { return ReadAll(file) == "[Mine]\r\nkept=1\r\n"; },
         // The box names the views the list on the disk lacks (kept for its next opening).
         [](const QString &file, int reason) {
             return QStringList{UnableToWrite(file, reason) + '\n' +
                                FormatNumberedText(LoadText(30960), {QStringLiteral("new.jpg")})};
         }},
        {"the XLS export into its workbook", workbook,
         [](const QString &f) {
             CXLSBaseFile xls;
             xls.PanelSource = [f](int) { return XlsBand(f, QStringLiteral("old"), 50); };
             ExportToXlsBase(xls, f + "/Book", 0);
             ASSERT_EQ(RowCodes(f + "/Book/Book.xls"), QStringList{"old"});
         },
         ExportTwo, [](const QString &file) { return RowCodes(file) == QStringList{"old", "c0", "c1"}; },
         [](const QString &file) { return RowCodes(file) == QStringList{"old"}; }, rowFailures},
        // Both rows go into the new workbook in one file, published whole or not at all: a failure is told
        // once, and no workbook is left.
        {"the XLS export making its workbook", workbook, nullptr, ExportTwo,
         [](const QString &file) { return RowCodes(file) == QStringList{"c0", "c1"}; },
         [](const QString &file) { return !QFileInfo::exists(file); },
         [](const QString &file, int reason) { return QStringList{RecordingError(file, reason)}; }},
        {"the capture station's result file", [](const QString &f) { return f + "/1765000000.xml"; },
         [](const QString &f) { ASSERT_TRUE(WriteAll(f + "/1765000000.xml", "old")); },
         [](const QString &f) {
             QObject band;
             CComputerizedResults results;
             RunGuarded([&] { results.Write(&band, *Record(1), 0.0, f, true); });
         },
         [](const QString &file) { return ReadAll(file) == ComputerizedResultBytes(*Record(1), 0.0); },
         [](const QString &file) { return ReadAll(file) == "old"; },
         [](const QString &file, int reason) { return QStringList{RecordingError(file, reason)}; }},
    };
    return saves;
}

QStringList Messages(const ScriptedMessages &boxes)
{
    QStringList texts;
    for (const ScriptedMessages::Box &b : boxes.Boxes())
        if (b.Kind == MessageKind::Message)
            texts << b.Text;
    return texts;
}

// The folder's files (hidden ones too), beside the ones the save is about.
QStringList Leftovers(const QString &folder, const QString &file)
{
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    left.removeAll(QFileInfo(file).fileName());
    return left;
}

} // namespace

TEST(UnconfirmedSaves, OnlyTheFolderFlushFailingTellsWhatIsOnDisk)
{
    const TFailingSave media[] = {
        kFailingSaves[0],
        kFailingSaves[1],
        {"its write fails", {.Write = WriteRefusedWithEio}, false},
    };
    for (const Save &save : Saves()) {
        SCOPED_TRACE(save.What);
        for (const auto &medium : media) {
            SCOPED_TRACE(medium.What);
            // Writing fails the creation of a new workbook too: its own words are tested with the workbook.
            if (!save.Before && !medium.Named && medium.Hooks.Write)
                continue;
            QTemporaryDir dir;
            const QString folder = dir.path(), file = save.File(folder);
            ScriptedMessages boxes;
            if (save.Before) {
                ASSERT_NO_FATAL_FAILURE(save.Before(folder));
            }
            boxes.Clear();
            {
                const TInstalledFileCallHooks failing(medium.Hooks);
                save.Run(folder);
            }
            const QStringList told = medium.Named
                                         ? QStringList{FormatNumberedText(LoadText(30632), {file}) + '\n' +
                                                       SystemErrorReason(EIO)}
                                         : save.Failed(file, EIO);
            EXPECT_EQ(Messages(boxes), told);
            if (medium.Named) {
                EXPECT_TRUE(save.HoldsNew(file)) << "the new content under its name";
            } else {
                EXPECT_TRUE(save.HoldsOld(file)) << "the old file as it was";
            }
            EXPECT_EQ(Leftovers(QFileInfo(file).path(), file), QStringList()) << "nothing of the save beside it";
        }
    }
}
