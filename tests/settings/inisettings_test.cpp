// The settings dialog over a settings file of its own program folder: what it shows, what it writes,
// and what it leaves alone.
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufminisettings.h"
#include "settings/formconventions.h"
#include "settings/inisettingslogic.h"
#include "settings/texthelpers.h"
#include "platform/filecopy.h"
#include "platform/ini.h"
#include "platform/jpegimage.h"
#include "platform/logolimits.h"
#include "tests/common/failingdisk.h"
#include "tests/common/fieldpicture.h"
#include "tests/settings/settingstest.h"
#include "tests/common/typedtexts.h"
#include "tests/common/testjpeg.h"
#include "tests/platform/filecallhooks.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// A file that cannot be opened gives an empty array, the same as a file without content.
QByteArray FileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// These are endings for key names, so each starts with a blank: "Contrast left value" + Screening
// gives the key "Contrast left value Screening". Keys that hold for both modes are read without an
// ending.
const QString Diagnostics = QStringLiteral(" Diagnostics");
const QString Screening = QStringLiteral(" Screening");

// Each test gets its own program folder, with the global ProgramSettings replaced by an object
// working on that folder. Tests change controls, press the dialog's buttons and then read the ini
// file itself, so they see what was stored and not only what is in memory.
class IniSettingsDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The load followed by a save puts a complete file on disk before the test body starts.
        // The recorder is emptied last, so messages from this preparation are not counted by tests
        // that expect an exact list.
        previous = ProgramSettings;
        ProgramSettings = new CProgramSettings(folder.Program(), std::nullopt);
        ProgramSettings->LoadFromIni(true);
        ProgramSettings->SaveToIni();
        messages.Texts.clear();
        messages.Kinds.clear();
    }
    void TearDown() override
    {
        // The test's object is deleted before the earlier pointer goes back. The folder is a
        // member of the fixture and is destroyed after TearDown, so it still exists while the
        // settings object is being deleted.
        delete ProgramSettings;
        ProgramSettings = previous;
    }
    // The dialog as the settings button shows it (modal, so its buttons close it).
    std::unique_ptr<TfmINISettings> Open()
    {
        auto f = std::make_unique<TfmINISettings>();
        f->setModal(true);
        f->show();
        return f;
    }
    QString Value(const QString &section, const QString &key) const
    {
        return CIniFile(folder.Ini()).ReadString(section, key, QStringLiteral("<none>"));
    }
    QString Image(const QString &key) const { return Value(QStringLiteral("Image"), key); }
    // Sends real key events, so the edit's own key handling takes part, which setText would pass
    // by. The Backspace after selecting everything matters when text is empty: the edit is then
    // left cleared.
    static void Type(QLineEdit *e, const QString &text)
    {
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClicks(e, text);
    }

    ProgramFolder folder;
    MessageRecorder messages;
    // Not owned by the fixture: it is whatever ProgramSettings pointed to before the test.
    CProgramSettings *previous = nullptr;
};
} // namespace

// Follows the two buttons SAVE and RESTORE through the dialog's life: off while it is filled from
// code, still off once shown, on after the first change by the user. Both ways of cancelling must
// then leave the file as it was.
TEST_F(IniSettingsDialog, CancelWritesNothingAndSaveWaitsForAChangeAfterShowing)
{
    const QByteArray before = FileBytes(folder.Ini());
    // Built without Open() because the controls have to be filled before show() is called.
    auto f = std::make_unique<TfmINISettings>();
    // Filling from code before the dialog is up is no change.
    f->ntedLPU->setText(QStringLiteral("Clinic"));
    f->alchbxSelectDiagnosClick();
    EXPECT_FALSE(f->albnOk->isEnabled());
    f->setModal(true);
    f->show();
    EXPECT_TRUE(f->Ready);
    EXPECT_FALSE(f->albnOk->isEnabled());
    EXPECT_FALSE(f->albnFactory->isEnabled());
    // One typed character is enough to turn on both buttons, since they wait for the same change.
    QTest::keyClicks(f->ntedOtdel, QStringLiteral("x"));
    EXPECT_TRUE(f->albnOk->isEnabled());
    EXPECT_TRUE(f->albnFactory->isEnabled());
    f->albnCancel->click();
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->result(), mrCancel);
    // The whole file is compared, so a cancel that rewrote the same values in another order or
    // form would fail too.
    EXPECT_EQ(FileBytes(folder.Ini()), before);

    // Esc is CANCEL too; a click on a check box is a change.
    auto g = Open();
    g->alchbxColorScaleDiagnos->click();
    EXPECT_TRUE(g->albnOk->isEnabled());
    QTest::keyClick(g.get(), Qt::Key_Escape);
    EXPECT_FALSE(g->isVisible());
    EXPECT_EQ(FileBytes(folder.Ini()), before);
    EXPECT_TRUE(messages.Texts.isEmpty()) << messages.Texts.join(u'|').toStdString();
}

// SAVE onto a failing medium. Only the folder's flush failing: the file holds the entries under its name and
// nothing of the save is left beside it; the box says it was written but not confirmed, with the system's
// reason, and the dialog stays for the message holding nothing unsaved (SAVE off until the next change). A
// failing rename: the file as it was, the reason named, SAVE still on for another try.
TEST_F(IniSettingsDialog, SaveOntoAFailingMediumSaysWhatIsOnDisk)
{
    // Each row enters a department of its own ("Ward 1", "Ward 2" and so on), so a value left by
    // the row before cannot pass for the one just saved.
    int ward = 0;
    for (const TFailingSave &m : kFailingSaves) {
        SCOPED_TRACE(m.What);
        const QByteArray before = FileBytes(folder.Ini());
        const QString entered = QStringLiteral("Ward %1").arg(++ward);
        auto f = Open();
        Type(f->ntedOtdel, entered);
        // setChecked emits no clicked signal, so the handler is called by hand before the
        // percentage is typed.
        f->alchbxGoodCont->setChecked(true);
        f->alchbxSelectDiagnosClick();
        Type(f->aledProcGoodCont, QStringLiteral("120"));
        ASSERT_TRUE(f->albnOk->isEnabled());
        messages.Texts.clear();
        {
            // The failing calls are in place only for this one click. They end with the block, so
            // the second save further down meets a working disk.
            const TInstalledFileCallHooks failing(m.Hooks);
            f->albnOk->click();
        }
        // Both messages have the system's text for EIO on a second line. Named picks the first
        // line: text 30632 when the new contents already stand under the file's name, "Unable to
        // write to" when they do not.
        const QString told = m.Named ? FormatNumberedText(LoadText(30632), {folder.Ini()}) + '\n' + SystemErrorReason(EIO)
                                     : QStringLiteral("Unable to write to ") + folder.Ini() + '\n' + SystemErrorReason(EIO);
        EXPECT_EQ(messages.Texts, QStringList{told});
        EXPECT_TRUE(f->isVisible()) << "the dialog stays for the message";
        EXPECT_EQ(f->albnOk->isEnabled(), !m.Named) << "SAVE is on only while something is left to save";
        // The typed 120 is held to the upper bound of 100, and the edit is refilled with that
        // number. Without this the dialog, which stays open here, would show 120 while the file
        // holds 100.
        if (m.Named) {
            EXPECT_EQ(Value(QStringLiteral("Report"), QStringLiteral("Department")), entered);
            EXPECT_EQ(Value(QStringLiteral("Sounds"), QStringLiteral("Percentage of good contacts")), QStringLiteral("100"));
            EXPECT_EQ(f->aledProcGoodCont->text(), QStringLiteral("100")) << "the edit shows what was written";
        } else {
            EXPECT_EQ(FileBytes(folder.Ini()), before);
        }
        // Hidden and system files are listed too, so a leftover temporary file would be found even
        // if its name starts with a dot.
        EXPECT_EQ(QDir(folder.Path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                  QStringList{QStringLiteral("zirastation.ini")})
            << "nothing of the save beside the file";
        // The next change is saved again once the disk answers.
        Type(f->ntedOtdel, entered + QStringLiteral(" again"));
        ASSERT_TRUE(f->albnOk->isEnabled());
        messages.Texts.clear();
        f->albnOk->click();
        EXPECT_TRUE(messages.Texts.isEmpty()) << messages.Texts.join(u'|').toStdString();
        EXPECT_FALSE(f->isVisible());
        EXPECT_EQ(Value(QStringLiteral("Report"), QStringLiteral("Department")), entered + QStringLiteral(" again"));
    }
}

// Checks values that SAVE derives instead of copying: the Screening contrasts from a single check
// box, one conductivity scale for both modes, and a percentage that is corrected before it is
// written.
TEST_F(IniSettingsDialog, ScreeningContrastColoursAndPercentage)
{
    // The check box has no key of its own in these checks; the Screening contrasts carry it.
    // Unticked is stored as two equal bounds of 1.30, ticked as the range 0.00 to 1.00.
    const struct {
        bool ShowImage;
        const char *Left, *Right;
    } contrast[] = {{false, "1.30", "1.30"}, {true, "0.00", "1.00"}};
    for (const auto &c : contrast) {
        auto f = Open();
        // A click toggles the box, so it is sent only when the state differs from the wanted one.
        // The second round starts from what the first one saved.
        if (f->alchbxShowImage->isChecked() != c.ShowImage)
            f->alchbxShowImage->click();
        // The button sits among the Diagnostics controls, yet its 32 is expected under both the
        // Diagnostics and the Screening key below.
        f->alrbnScale32Diagnos->click();
        f->alchbxGoodCont->setChecked(true);
        f->alchbxSelectDiagnosClick();
        Type(f->aledProcGoodCont, QStringLiteral("120"));
        f->albnOk->click();
        EXPECT_EQ(f->result(), mrOk);
        // The dialog was accepted but still exists, held by the unique_ptr, so its controls can be
        // read after closing.
        EXPECT_EQ(f->aledProcGoodCont->text(), QStringLiteral("100"));
        EXPECT_EQ(Image(QStringLiteral("Contrast left value") + Screening), QLatin1String(c.Left));
        EXPECT_EQ(Image(QStringLiteral("Contrast right value") + Screening), QLatin1String(c.Right));
        EXPECT_EQ(Image(QStringLiteral("Conductivity Scale") + Diagnostics), QStringLiteral("32"));
        EXPECT_EQ(Image(QStringLiteral("Conductivity Scale") + Screening), QStringLiteral("32"));
        EXPECT_EQ(Value(QStringLiteral("Sounds"), QStringLiteral("Percentage of good contacts")), QStringLiteral("100"));
        // The next opening shows what was written.
        auto again = Open();
        EXPECT_EQ(again->alchbxShowImage->isChecked(), c.ShowImage);
        EXPECT_TRUE(again->alrbnScale32Diagnos->isChecked());
        again->reject();
    }
    auto f = Open();
    // An empty percentage is no error: SAVE stores the default 75 and writes it back into the
    // edit.
    Type(f->aledProcGoodCont, QString());
    f->albnOk->click();
    EXPECT_EQ(Value(QStringLiteral("Sounds"), QStringLiteral("Percentage of good contacts")), QStringLiteral("75"));
    EXPECT_EQ(f->aledProcGoodCont->text(), QStringLiteral("75"));

    // Text that is no number gives 75; a number is held to the range 50 to 100, so "49" becomes 50
    // and "120" becomes 100. Leading zeros are allowed.
    const struct {
        const char *Text;
        int Written;
    } percent[] = {{"", 75}, {"abc", 75}, {"49", 50}, {"50", 50}, {"100", 100}, {"120", 100}, {"075", 75}};
    for (const auto &p : percent)
        EXPECT_EQ(GoodContactsPercentOf(QLatin1String(p.Text)), p.Written) << p.Text;
    // The box is unticked when both bounds are 1.3. One bound at 1.3 is not enough, as the other
    // two calls show.
    EXPECT_FALSE(ShowImageTicked(1.3, 1.3));
    EXPECT_TRUE(ShowImageTicked(1.3, 1.31));
    EXPECT_TRUE(ShowImageTicked(0, 1.3));
}

// RESTORE and SAVE are two steps: the first only puts factory values into the controls, the second
// writes them. The test starts from a file in which nearly every shown value differs from the
// factory one, then looks at the controls after RESTORE and at the file after SAVE.
TEST_F(IniSettingsDialog, RestoreThenSaveWritesTheFactoryValuesAndKeepsTheRest)
{
    // A file far from the factory values, with keys of other sections the dialog does not show.
    {
        // A second settings object writes the file behind the back of ProgramSettings, so what the
        // dialog shows after opening must come from the file.
        CProgramSettings s(folder.Program(), std::nullopt);
        s.LoadFromIni(true);
        s.ContrastLeft = 0.25;
        s.ContrastRight = 0.75;
        s.ConductivityScale = 0;
        s.ColorScale = s.InvertingScale = s.HighlightArea = s.BenignChanges = true;
        s.HighlightLower = 0.4;
        s.HighlightUpper = 0.9;
        s.ConductivityCorrection = 0.3;
        s.ScaleMin = 0.2;
        s.ScaleMax = 0.8;
        s.ShowIntegralImage = false;
        s.ReportOrganization = QStringLiteral("Clinic");
        s.ReportLogo = folder.Path() + QStringLiteral("/logo.jpg");
        s.SoundGoodContact = true;
        s.GoodContactsPercent = 60;
        s.InterpolationCoefficient = 5;
        s.ProtocolDoctor = QStringLiteral("Dr. Who");
        s.SaveToIni();
        // The first save filled the Diagnostics keys; with ScreeningMode on, the second fills the
        // Screening keys. Equal contrasts of 1.3 are what makes the show image box open unticked.
        s.ScreeningMode = true;
        s.HighlightArea = true;
        s.ContrastLeft = s.ContrastRight = 1.3;
        s.SaveToIni();
    }
    // The path is already stored in the file; the picture must exist before the dialog opens, or
    // there would be no pixmap to check.
    QImage logo(40, 20, QImage::Format_RGB32);
    logo.fill(Qt::red);
    ASSERT_TRUE(logo.save(folder.Path() + QStringLiteral("/logo.jpg"), "JPEG"));
    // Removed so that its return after RESTORE can be seen. rmdir takes away only an empty folder.
    QDir(folder.Path()).rmdir(QStringLiteral("NORM"));

    auto f = Open();
    EXPECT_EQ(f->LogoPath, folder.Path() + QStringLiteral("/logo.jpg"));
    EXPECT_FALSE(f->imLogo->pixmap().isNull());
    EXPECT_EQ(f->aledContrastLeftDiagnos->text(), QStringLiteral("0.25"));
    EXPECT_FALSE(f->alchbxShowImage->isChecked());
    QTest::keyClicks(f->ntedTel, QStringLiteral("1")); // RESTORE waits for a change too
    f->albnFactory->click();
    EXPECT_TRUE(f->isVisible()) << "RESTORE only refills the controls";
    EXPECT_TRUE(QDir(folder.Path() + QStringLiteral("/NORM")).exists()) << "the factory read makes the folders";
    // Organization is emptied because it is among the values RESTORE resets. The logo path is not:
    // after SAVE it is still expected in the file.
    EXPECT_EQ(f->ntedLPU->text(), QString());
    EXPECT_EQ(f->aledContrastLeftDiagnos->text(), QStringLiteral("0.00"));
    EXPECT_EQ(f->aledCorrect->text(), QStringLiteral("-0.15"));
    EXPECT_TRUE(f->alrbnScale64Diagnos->isChecked());
    EXPECT_FALSE(f->aledSelectLeftDiagnos->isEnabled());
    EXPECT_TRUE(f->alchbxShowImage->isChecked());
    EXPECT_TRUE(f->albnOk->isEnabled());
    f->albnOk->click();

    // The keys are written out in full because the modes differ in more than the ending: the same
    // kind of entry is "Benign changes" for Diagnostics and "Suspicious changes" for Screening.
    // Numbers are compared as text, which also fixes their two decimals.
    const struct {
        const char *Key, *Value;
    } image[] = {
        {"Contrast left value Diagnostics", "0.00"}, {"Contrast right value Diagnostics", "1.00"},
        {"Contrast left value Screening", "0.00"},   {"Contrast right value Screening", "1.00"},
        {"Color scale Diagnostics", "0"},            {"Color scale Screening", "0"},
        {"Conductivity Scale Diagnostics", "64"},    {"Conductivity Scale Screening", "64"},
        {"Inverting scale Diagnostics", "0"},        {"Inverting scale Screening", "0"},
        {"Highlight the area Diagnostics", "0"},     {"Highlight the area Screening", "0"},
        {"Benign changes Diagnostics", "0"},         {"Suspicious changes Screening", "0"},
        {"Highlight lower value Diagnostics", "0.00"}, {"Highlight upper value Screening", "0.00"},
        {"Show integral image Diagnostics", "1"},    {"Show integral image Screening", "1"},
        {"Conductivity coefficient correction", "-0.15"}, {"Relative scale", "0"},
        {"Minimum of scale", "0.00"},                {"Maximum of scale", "1.00"},
    };
    for (const auto &r : image)
        EXPECT_EQ(Image(QLatin1String(r.Key)), QLatin1String(r.Value)) << r.Key;
    EXPECT_EQ(Value(QStringLiteral("Report"), QStringLiteral("Organization")), QString());
    EXPECT_EQ(Value(QStringLiteral("Report"), QStringLiteral("Logo")), folder.Path() + QStringLiteral("/logo.jpg"));
    EXPECT_EQ(Value(QStringLiteral("Sounds"), QStringLiteral("Sound good contact")), QStringLiteral("0"));
    EXPECT_EQ(Value(QStringLiteral("Sounds"), QStringLiteral("Percentage of good contacts")), QStringLiteral("75"));
    // Keys the dialog does not show keep their stored values.
    EXPECT_EQ(Value(QStringLiteral("Histogram"), QStringLiteral("Interpolation coefficient")), QStringLiteral("5"));
    EXPECT_EQ(Value(QStringLiteral("Protocol"), QStringLiteral("Doctor")), QStringLiteral("Dr. Who"));
}

// Takes one dialog through the sound rows, the scale bounds and the logo in turn, and saves once
// at the end, so the last checks cover the sum of all these steps.
TEST_F(IniSettingsDialog, SoundFilesRelativeScaleAndChoosers)
{
    const QString wav = folder.Path() + QStringLiteral("/good.wav");
    // An empty file will do, as only its path is looked at.
    QFile(wav).open(QIODevice::WriteOnly);
    {
        CProgramSettings s(folder.Program(), std::nullopt);
        s.LoadFromIni(true);
        s.SoundGoodContact = true;
        s.AudioFileGoodContacts = wav;
        s.SaveToIni();
    }
    auto f = Open();
    // The file box has to open ticked because a path is stored. The row for the end of measurement
    // has none, so its search button starts disabled.
    EXPECT_TRUE(f->alchbxSelectFileSoundGoodCont->isChecked());
    EXPECT_EQ(f->aledFileGoodCont->text(), wav);
    EXPECT_TRUE(f->albnSearchFileGoodCont->isEnabled());
    EXPECT_FALSE(f->albnSearchFileEndIzmer->isEnabled());
    // The chooser gets the program folder and the audio filter; its file goes into the row of the button.
    QStringList asked;
    // Takes the place of the file dialog, which would wait for a user. It records the folder and
    // the filter it was given and answers with a fixed path.
    f->ChooseFile = [&](const QString &dir, const QString &filter) {
        asked << dir << filter;
        return wav;
    };
    // The order matters: the sound is switched on first, then its file box, and only after that is
    // the search button expected to be enabled.
    f->alchbxEndIzmer->click();
    f->alchbxSelectFileSoundEndIzmer->click();
    EXPECT_TRUE(f->albnSearchFileEndIzmer->isEnabled());
    f->albnSearchFileEndIzmer->click();
    EXPECT_EQ(asked, (QStringList{folder.Path(), LoadText(2351)}));
    EXPECT_EQ(f->aledFileEndIzmer->text(), wav);
    // Unticking a file box empties its path.
    f->alchbxSelectFileSoundGoodCont->click();
    EXPECT_EQ(f->aledFileGoodCont->text(), QString());
    EXPECT_FALSE(f->albnSearchFileGoodCont->isEnabled());
    // Relative scale: the bounds are disabled but written as they stand.
    Type(f->aledScaleMin, QStringLiteral("0.3"));
    f->alchbxRelativeScale->click();
    EXPECT_FALSE(f->aledScaleMin->isEnabled());
    EXPECT_FALSE(f->aledScaleMax->isEnabled());
    // A logo picture that cannot be read is refused with a message; a good one replaces the logo.
    const QString bad = folder.Path() + QStringLiteral("/bad.jpg");
    QFile b(bad);
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    b.write("not a picture");
    b.close();
    // This chooser assigns to the list instead of adding to it, so only the logo's filter, text
    // 2350, is left to compare. The sound rows use text 2351.
    f->ChooseFile = [&](const QString &, const QString &filter) {
        asked = {filter};
        return bad;
    };
    QTest::mouseDClick(f->imLogo, Qt::LeftButton);
    EXPECT_EQ(asked, QStringList{LoadText(2350)});
    // No logo was set before, so after the refusal the path must still be empty.
    EXPECT_EQ(f->LogoPath, QString());
    ASSERT_EQ(messages.Texts.size(), 1);
    EXPECT_TRUE(messages.Texts[0].contains(bad));
    f->albnOk->click();

    const QString sounds = QStringLiteral("Sounds");
    // The row that was unticked is stored with an empty path, while the row filled through the
    // chooser keeps its own. Neither may touch the other's key.
    EXPECT_EQ(Value(sounds, QStringLiteral("Audio file good contacts")), QString());
    EXPECT_EQ(Value(sounds, QStringLiteral("Audio file end of measurement")), wav);
    EXPECT_EQ(Value(sounds, QStringLiteral("The sound of the end of measurement")), QStringLiteral("1"));
    EXPECT_EQ(Image(QStringLiteral("Relative scale")), QStringLiteral("1"));
    EXPECT_EQ(Image(QStringLiteral("Minimum of scale")), QStringLiteral("0.30"));
}

TEST_F(IniSettingsDialog, WithoutAFileAndWithUnsavedSettingsInMemory)
{
    // SetUp wrote a file, so it has to be removed to get the case of a first start.
    QFile::remove(folder.Ini());
    auto f = Open();
    EXPECT_EQ(messages.Texts, QStringList{LoadText(2500)}) << "once, though both modes are read";
    EXPECT_EQ(messages.Kinds, QList<MessageKind>{MessageKind::Message});
    f->reject();
    EXPECT_EQ(messages.Texts.size(), 1) << "closing does not read a missing file";
    EXPECT_FALSE(QFile::exists(folder.Ini()));
    // SAVE writes the file without saying so again.
    auto first = Open();
    // Opening without a file gave its message again. It is cleared here so that the list shows
    // only what SAVE says.
    messages.Texts.clear();
    Type(first->aledContrastRightDiagnos, QStringLiteral("0.9"));
    first->albnOk->click();
    EXPECT_TRUE(messages.Texts.isEmpty()) << messages.Texts.join(u'|').toStdString();
    EXPECT_EQ(Image(QStringLiteral("Contrast right value") + Diagnostics), QStringLiteral("0.90"));

    // A norm base chosen in memory only survives SAVE and CANCEL and reaches the file with the next save.
    ProgramSettings->SaveToIni();
    // NormBase and ShowParameters are changed in memory only. The dialog reads and writes the file
    // while it is open, and these two must neither be overwritten by that reading nor slip into
    // the file with its SAVE.
    const QString chosen = folder.Path() + QStringLiteral("/other-norm");
    ProgramSettings->NormBase = chosen;
    ProgramSettings->ShowParameters = false;
    // Saving comes first on purpose: it puts 0.2 into the file. The second round cancels, and
    // ContrastLeft must still be 0.2, now because the earlier round stored it.
    for (bool save : {true, false}) {
        auto g = Open();
        Type(g->aledContrastLeftDiagnos, QStringLiteral("0.2"));
        if (save)
            g->albnOk->click();
        else
            g->albnCancel->click();
        EXPECT_EQ(ProgramSettings->NormBase, chosen);
        EXPECT_FALSE(ProgramSettings->ShowParameters);
        EXPECT_DOUBLE_EQ(ProgramSettings->ContrastLeft, 0.2) << "the shown settings come from the file";
        EXPECT_EQ(Value(QStringLiteral("Base"), QStringLiteral("Norm base")) == chosen, false);
    }
    ProgramSettings->SaveToIni();
    EXPECT_EQ(Value(QStringLiteral("Base"), QStringLiteral("Norm base")), chosen);
    EXPECT_EQ(Image(QStringLiteral("Show parameters")), QStringLiteral("0"));
}

// The 49 characters are a limit on typing, not on loading. A longer text from the file has to
// survive being shown, edited and saved.
TEST_F(IniSettingsDialog, PlaceTextsAreTypedShortAndStoredWhole)
{
    // 60 Chinese characters and "end" make 63 characters, well over what could be typed.
    const QString longText = QString(60, u'\u4e2d') + QStringLiteral("end");
    {
        CProgramSettings s(folder.Program(), std::nullopt);
        s.LoadFromIni(true);
        s.ReportPlace = longText;
        s.SaveToIni();
    }
    auto f = Open();
    EXPECT_EQ(f->ntedAddress->text(), longText) << "loaded texts stay whole";
    Type(f->ntedDoctor, QString(55, u'a'));
    EXPECT_EQ(f->ntedDoctor->text(), QString(49, u'a')) << "typing stops at 49 characters";
    f->ntedAddress->setFocus();
    // Moves the cursor to the end without a selection, so Backspace removes one character. The 62
    // that remain are still over the typing limit and must not be cut down to 49.
    f->ntedAddress->end(false);
    QTest::keyClick(f->ntedAddress, Qt::Key_Backspace);
    EXPECT_EQ(f->ntedAddress->text(), longText.chopped(1));
    f->albnOk->click();
    EXPECT_EQ(Value(QStringLiteral("Report"), QStringLiteral("Doctor")), QString(49, u'a'));
    EXPECT_EQ(PlaceTextAsStored(longText), longText);
    // The stored length is counted in bytes, with two for a Chinese character: 127 * 2 = 254, "x"
    // makes 255, and "y" would be one too many. In UTF-8 the same characters would take three
    // bytes each.
    const QString tooLong = QString(127, u'\u4e2d') + QStringLiteral("xy") + QString(3, u'\u4e2d');
    EXPECT_EQ(PlaceTextAsStored(tooLong), QString(127, u'\u4e2d') + QStringLiteral("x"))
        << "255 bytes, never half a character";
}

// Typed or pasted place texts are either refused (with the critical stop) or come back exactly after OK,
// the settings file, the dialog opened again and a new settings object reading the file. The organization,
// place and doctor are quoted and go onto the report page as lines; department, phone and e-mail are
// written bare and lose blanks and tabs at both ends when stored. No ";;" (a line break on the report)
// appears that was not typed.
TEST_F(IniSettingsDialog, PlaceTextsComeBackAsTypedOrAreRefused)
{
    CountedBeeps beeps;
    // Two forms of the same list, one for quoted fields and one for bare ones. They are used with
    // a common index, hence the check that they are equally long.
    const std::vector<TypedTextCase> lines = IniLineCases(true), line = IniLineCases(false);
    ASSERT_EQ(lines.size(), line.size());
    // Ties together the places where one text appears: the edit in the dialog, the member of the
    // settings object and the key in the file. Quoted selects which of the two lists applies. A
    // new place field needs a row here to be covered.
    struct Field {
        TTntEdit *TfmINISettings::*Edit;
        bool Quoted;
        QString CProgramSettings::*Setting;
        const char *Key;
    } const fields[] = {
        {&TfmINISettings::ntedLPU, true, &CProgramSettings::ReportOrganization, "Organization"},
        {&TfmINISettings::ntedOtdel, false, &CProgramSettings::ReportDepartment, "Department"},
        {&TfmINISettings::ntedAddress, true, &CProgramSettings::ReportPlace, "Place"},
        {&TfmINISettings::ntedDoctor, true, &CProgramSettings::ReportDoctor, "Doctor"},
        {&TfmINISettings::ntedTel, false, &CProgramSettings::ReportPhone, "Phone"},
        {&TfmINISettings::ntedWEB, false, &CProgramSettings::ReportEmail, "Email"},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        for (const bool pasted : {false, true}) {
            SCOPED_TRACE(lines[i].What);
            SCOPED_TRACE(pasted ? "pasted" : "key by key");
            auto f = Open();
            beeps.Count = 0;
            int sounds = 0;
            for (const Field &field : fields) {
                const TypedTextCase &c = field.Quoted ? lines[i] : line[i];
                TTntEdit *edit = (*f).*field.Edit;
                // SAVE is enabled only by a change. If a case ends in the text the field already
                // had, or in nothing, this setText still provides one, and the assertion before
                // the click holds.
                edit->setText(QStringLiteral("x")); // a change in any case
                EXPECT_EQ(EnterText(edit, c.Typed, pasted), pasted ? c.Pasted() : c.Kept) << field.Key;
                sounds += c.Sounds(pasted);
            }
            // The beeps are added up over all six fields and compared once, so a refusal without a
            // sound and a sound without a refusal both change the total.
            EXPECT_EQ(beeps.Count, sounds);
            ASSERT_TRUE(f->albnOk->isEnabled());
            f->albnOk->click();
            // The new dialog is opened before the assignment destroys the old one. It reads the
            // saved file, as does the separate settings object, so the text is checked after a
            // full round through the disk.
            f = Open();
            CProgramSettings restarted(folder.Program(), std::nullopt);
            restarted.LoadFromIni(false);
            for (const Field &field : fields) {
                const TypedTextCase &c = field.Quoted ? lines[i] : line[i];
                const QString shown = pasted ? c.Pasted() : c.Kept;
                // Only bare fields may differ from what was shown, by the blanks and tabs lost at
                // their ends. Quoted fields must come back character for character.
                const QString stored = field.Quoted ? shown : (pasted ? c.PastedBare() : c.KeptBare());
                EXPECT_EQ(((*f).*field.Edit)->text(), stored) << field.Key;
                EXPECT_EQ(restarted.*field.Setting, stored) << field.Key;
                EXPECT_EQ(Value(QStringLiteral("Report"), QLatin1String(field.Key)), stored) << field.Key;
                EXPECT_LE(stored.count(QLatin1String(";;")), shown.count(QLatin1String(";;"))) << field.Key;
            }
        }
    }
}

TEST_F(IniSettingsDialog, HoverAndFocusLooks)
{
    auto f = Open();
    // Key events and focus looks depend on the dialog being the active window, which a shown
    // window is not at once on every platform.
    QApplication::setActiveWindow(f.get());
    auto framed = [](TTntEdit *e) { return e->FrameVisible; };
    // The pointer leaves Email and enters Organization.
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(f->ntedWEB, &enter);
    EXPECT_TRUE(framed(f->ntedWEB));
    QApplication::sendEvent(f->ntedWEB, &leave);
    QApplication::sendEvent(f->ntedLPU, &enter);
    // After the move only the edit under the pointer may be framed. Email is in the list because
    // it was framed a moment before and must have lost it on leaving.
    for (TTntEdit *e : {f->ntedOtdel, f->ntedAddress, f->ntedDoctor, f->ntedTel, f->ntedWEB})
        EXPECT_FALSE(framed(e)) << e->objectName().toStdString();
    EXPECT_TRUE(framed(f->ntedLPU));
    QApplication::sendEvent(f->ntedLPU, &leave);
    // Tabbing from Doctor into Phone, then out of it.
    f->ntedDoctor->setFocus();
    // The Tab has to lead from Doctor to Phone, so this also fixes the tab order of the page. The
    // frame and the white label must follow the focus.
    QTest::keyClick(f->ntedDoctor, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), f->ntedTel);
    EXPECT_TRUE(framed(f->ntedTel));
    EXPECT_EQ(f->lTel->palette().color(QPalette::WindowText), QColor(Qt::white));
    QTest::keyClick(f->ntedTel, Qt::Key_Tab);
    EXPECT_FALSE(framed(f->ntedTel));
    EXPECT_FALSE(framed(f->ntedDoctor));
    // A group caption lights up with its labels.
    f->RzPageControl1->setCurrentWidget(f->rztshIzobr);
    f->aledContrastLeftDiagnos->setFocus();
    f->grab();
    // The focus is inside the Diagnostics group, so only its caption turns white; the Screening
    // caption beside it stays grey.
    EXPECT_EQ(f->grbxDiagnos->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(f->grbxScreening->palette().color(QPalette::WindowText), QColor(look::Grey));
}

TEST_F(IniSettingsDialog, PicturesOfTheFourPages)
{
    // Without this variable the test is skipped, not failed.
    const QString dir = qEnvironmentVariable("ZIRA_BUILD_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "no build folder for pictures";
    auto f = Open();
    f->ntedLPU->setText(QStringLiteral("Clinic No. 1"));
    // The names follow the order of the tabs, since they are used with the page index.
    const char *names[] = {"place", "image", "calculation", "sounds"};
    for (int i = 0; i < 4; ++i) {
        f->RzPageControl1->setCurrentIndex(i);
        const QImage shot = f->grab().toImage();
        // The picture is measured in device pixels, so the size holds for a screen without
        // scaling.
        EXPECT_EQ(shot.size(), QSize(412, 529));
        EXPECT_TRUE(shot.save(QDir(dir).filePath(QStringLiteral("settings_%1.png").arg(QLatin1String(names[i])))));
    }
    f->reject();
}

// Tests the rule for a single key as a plain function first, then the filter built into an edit.
// The rule gets the text, the caret and the key, and returns the character to insert or nothing.
TEST(FormConventions, DecimalKeysFollowTheRules)
{
    // The rows allow one digit before the point and two after it: "6" after "5" is dropped, "5"
    // after "5.2" goes in, and "1" after "5.25" does not. A comma comes out as a point. A minus is
    // taken only at the front and only once, and nothing may be typed before it. A point needs a
    // digit or a minus before it.
    const struct {
        const char *Text;
        int Caret;
        char Key;
        char Result; // 0: dropped
    } rows[] = {
        {"", 0, '.', 0},     {"", 0, ',', 0},     {"5", 0, '.', 0},    {"5", 1, ',', '.'},  {"5.", 2, '.', 0},
        {"", 0, '5', '5'},   {"5", 1, '6', 0},    {"5", 0, '6', 0},    {"5.", 2, '2', '2'}, {"5.2", 3, '5', '5'},
        {"5.25", 4, '1', 0}, {"5.2", 0, '1', 0},  {"5.2", 1, '1', 0},  {".2", 0, '3', '3'}, {"-", 1, '0', '0'},
        {"-0", 2, '1', 0},   {"-0", 2, '.', '.'}, {"-0.1", 4, '2', '2'}, {"-0.12", 5, '3', 0}, {"0.12", 0, '-', 0},
        {"0.1", 0, '-', '-'}, {"0.1", 3, '-', 0}, {"-0.1", 0, '-', 0}, {"-", 0, '5', 0},    {"", 0, 'a', 0},
        {"-", 1, '.', '.'},  {"-.", 2, '5', '5'},
    };
    for (const auto &r : rows) {
        const std::optional<QChar> c = DecimalKeyChar(QLatin1String(r.Text), r.Caret, QLatin1Char(r.Key), true);
        EXPECT_EQ(c ? char(c->unicode()) : 0, r.Result) << r.Text << " caret " << r.Caret << " key " << r.Key;
    }
    // With false as the last argument a minus is refused even where it would otherwise fit.
    EXPECT_FALSE(DecimalKeyChar(QString(), 0, u'-', false));

    // Typed into an edit: no leading point, a comma goes in as a point, deleting may leave the point in front.
    TALEdit e;
    InstallDecimalFilter(&e, true);
    // The point is dropped because the edit is empty, and only the 5 arrives.
    QTest::keyClicks(&e, QStringLiteral(".5"));
    EXPECT_EQ(e.text(), QStringLiteral("5"));
    QTest::keyClicks(&e, QStringLiteral(",25"));
    EXPECT_EQ(e.text(), QStringLiteral("5.25"));
    // With the caret behind the 5, Backspace leaves ".25" and the caret at 0. The next key then
    // goes in front of the point and gives "0.25".
    e.setCursorPosition(1);
    QTest::keyClick(&e, Qt::Key_Backspace);
    EXPECT_EQ(e.text(), QStringLiteral(".25"));
    QTest::keyClick(&e, Qt::Key_0);
    EXPECT_EQ(e.text(), QStringLiteral("0.25"));
    // Typing over the whole text replaces it.
    e.selectAll();
    // "0.25" already has all the digits it may have, so the first key is accepted only if the
    // selected text is left out of the judgement.
    QTest::keyClicks(&e, QStringLiteral("0.3"));
    EXPECT_EQ(e.text(), QStringLiteral("0.3"));
    e.setText(QStringLiteral("0.25"));
    // Pasted text must be a whole decimal text.
    e.selectAll();
    // insert() brings in the text as a whole, as a paste does. The refused ".7" must not cost the
    // selected text either: "0.25" stays.
    e.insert(QStringLiteral(".7"));
    EXPECT_EQ(e.text(), QStringLiteral("0.25"));
}

// What is typed can be read while the edit has the focus or the pointer: on every page, in the Unicode
// edits of the Place page and the number edits alike; a disabled edit looks disabled.
TEST_F(IniSettingsDialog, TypedTextStandsOutFromTheFieldAndDisabledEditsLookDisabled)
{
    auto f = Open();
    // Edits from all four pages, of both kinds. Page must be the tab the edit is on, because an
    // edit on a hidden page can neither take the focus nor be pictured as the user sees it.
    const struct {
        int Page;
        QLineEdit *Edit;
        const char *Text;
    } cases[] = {{0, f->ntedAddress, "Main St 8"}, {0, f->ntedDoctor, "Dr. Wang"},
                 {1, f->aledContrastLeftDiagnos, "0.88"}, {1, f->aledSelectRightScreening, "1.00"},
                 {2, f->aledCorrect, "0.88"}, {3, f->aledProcGoodCont, "88"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Edit->objectName().toStdString());
        f->RzPageControl1->setCurrentIndex(c.Page);
        // Some of these edits are disabled until a box is ticked, and a disabled edit takes no
        // keys.
        c.Edit->setEnabled(true);
        // The empty field gives the base for comparison: the cursor alone may count for up to 20
        // pixels. If it counts 12, the typed text has to bring the sum above 37, which a text in
        // the field's own colour could not do.
        const TFieldPicture empty = TypeAndPicture(c.Edit, QString());
        EXPECT_LE(empty.TextPixels, 20) << "an empty field shows the cursor alone";
        const TFieldPicture typed = TypeAndPicture(c.Edit, QLatin1String(c.Text));
        ASSERT_TRUE(c.Edit->hasFocus());
        EXPECT_EQ(typed.Field, look::Black) << "the focused look";
        EXPECT_GT(typed.TextPixels, empty.TextPixels + 25) << "the typed text is drawn apart from the field";
        // Under the pointer, not focused.
        f->albnCancel->setFocus();
        QEvent enter(QEvent::Enter), leave(QEvent::Leave);
        QApplication::sendEvent(c.Edit, &enter);
        const TFieldPicture hovered = FieldPicture(c.Edit);
        EXPECT_GT(hovered.TextPixels, 25);
        QApplication::sendEvent(c.Edit, &leave);
        // With neither focus nor pointer the text must still be readable, but on a field of
        // another colour than the focused one.
        const TFieldPicture plain = FieldPicture(c.Edit);
        EXPECT_GT(plain.TextPixels, 25);
        EXPECT_NE(plain.Field, typed.Field) << "the look follows focus and pointer";
    }
    // Highlighting off disables the lower and upper values; a disabled field is grey, an enabled one silver.
    f->RzPageControl1->setCurrentIndex(1);
    f->alchbxSelectDiagnos->setChecked(false);
    f->alchbxSelectDiagnosClick();
    ASSERT_FALSE(f->aledSelectLeftDiagnos->isEnabled());
    // A focused field would show the black look, so the focus is moved away before the grey and
    // silver fields are compared.
    f->albnCancel->setFocus();
    EXPECT_EQ(FieldPicture(f->aledSelectLeftDiagnos).Field, look::Grey);
    EXPECT_EQ(FieldPicture(f->aledContrastRightDiagnos).Field, look::Silver);
    const QString dir = qEnvironmentVariable("ZIRA_BUILD_DIR");
    if (!dir.isEmpty()) {
        TypeAndPicture(f->aledContrastLeftDiagnos, QStringLiteral("0.88"));
        f->grab().save(QDir(dir).filePath(QStringLiteral("settings_typing_image.png")));
        f->RzPageControl1->setCurrentIndex(0);
        TypeAndPicture(f->ntedAddress, QStringLiteral("Main St 8"));
        f->grab().save(QDir(dir).filePath(QStringLiteral("settings_typing_place.png")));
    }
    f->reject();
}

// Each limit a chosen logo file can be over has its own message naming the limit; "Unknown file format"
// is left for what is no picture at all. The logo chosen before stays in every case.
TEST_F(IniSettingsDialog, ARefusedLogoSaysWhichLimitItIsOver)
{
    // Puts a file into the program folder, checks that every byte was written, and returns its
    // path for use in the table below.
    auto write = [this](const char *name, const QByteArray &bytes) {
        const QString path = folder.Path() + QLatin1Char('/') + QLatin1String(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size()) << name;
        return path;
    };
    QImage small(64, 48, QImage::Format_RGB32);
    small.fill(qRgb(20, 120, 220));
    const QByteArray smallJpeg = EncodeJpeg(small);
    const QString good = write("good.jpg", smallJpeg);

    // A valid JPEG of 35 MB: the small picture behind application segments of 64 KiB each.
    QByteArray heavy = smallJpeg.left(2);
    // The two length bytes give 65535 and count themselves, which leaves 65533 bytes of filling.
    // With the two marker bytes a segment takes 65537 bytes.
    const QByteArray segment = QByteArray("\xFF\xEF\xFF\xFF", 4) + QByteArray(65533, 'z');
    // 534 * 65537 = 34996758 bytes, or about 33.38 MB, shown as 33.4 MB in the expected message.
    // The segments go in behind the first two bytes, the start marker, and the rest of the small
    // picture follows.
    for (int i = 0; i < 534; ++i)
        heavy += segment;
    heavy += smallJpeg.mid(2);
    QImage decoded;
    ASSERT_TRUE(DecodeJpeg(heavy, decoded)) << "a picture the program reads, but for its size";
    // Hold the size between 33.3 and 33.4 MB, so that a change to the small picture or the segment
    // count is noticed here and not as a puzzling message text.
    ASSERT_GT(heavy.size(), 33 * 1024 * 1024 + 3 * 1024 * 1024 / 10);
    ASSERT_LE(heavy.size(), 33 * 1024 * 1024 + 4 * 1024 * 1024 / 10);
    // 10000 x 10000 pixels, in a JPEG and in a PNG of little size.
    const QByteArray wideJpeg = EncodePlainGreyJpeg(10000, 10000);
    // The file has to be under the size limit, or the message about bytes could come instead of
    // the one about pixels. 10000 x 10000 is 100 megapixels against the 64 allowed.
    ASSERT_LT(wideJpeg.size(), kLogoMaxFileBytes);
    QByteArray widePng;
    {
        // One bit per pixel keeps this picture at about 12.5 MB in memory, where 32 bits would
        // need 400 MB.
        QImage wide(10000, 10000, QImage::Format_Mono);
        wide.fill(1);
        QBuffer buffer(&widePng);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && wide.save(&buffer, "PNG"));
    }
    ASSERT_LT(widePng.size(), kLogoMaxFileBytes);
    // No pictures: a text, a text larger than a logo file may be, a JPEG cut short.
    const QByteArray text = QByteArray("Not a picture at all.\n").repeated(20);

    // The long text is over 17 MB, above the limit of 16 MB, and yet must be called an unknown
    // format: what is no picture is not judged by size. A folder counts as a file that cannot be
    // opened. The one accepted file has to stay last, because it replaces the logo and the refused
    // rows expect good.jpg to be still in place.
    struct Case {
        QString Path;
        QString Message; // empty: taken
    } cases[] = {
        {write("heavy.jpg", heavy), QStringLiteral("The picture %1 is too large for a logo: the file has 33.4 MB, a "
                                                   "logo file may have at most 16 MB.")},
        {write("wide.jpg", wideJpeg), QStringLiteral("The picture %1 is too large for a logo: it has 10000 x 10000 "
                                                     "pixels, a logo may have at most 64 megapixels.")},
        {write("wide.png", widePng), QStringLiteral("The picture %1 is too large for a logo: it has 10000 x 10000 "
                                                    "pixels, a logo may have at most 64 megapixels.")},
        {write("letter.jpg", text), QStringLiteral("Unknown file format %1.")},
        {write("long.txt", text.repeated(17 * 1024 * 1024 / text.size() + 1)),
         QStringLiteral("Unknown file format %1.")},
        {write("cut.jpg", smallJpeg.left(smallJpeg.size() / 2)), QStringLiteral("Unknown file format %1.")},
        {folder.Path() + QStringLiteral("/missing.jpg"), QStringLiteral("File %1 opening error.")},
        {folder.Path(), QStringLiteral("File %1 opening error.")},
        {write("other.jpg", EncodeJpeg(small.scaled(32, 24))), QString()},
    };
    auto f = Open();
    // The chooser holds a reference to this variable, so assigning to it decides what the next
    // double click brings.
    QString chosen = good;
    f->ChooseFile = [&](const QString &, const QString &) { return chosen; };
    QTest::mouseDClick(f->imLogo, Qt::LeftButton);
    ASSERT_EQ(f->LogoPath, good);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        messages.Texts.clear();
        chosen = c.Path;
        QTest::mouseDClick(f->imLogo, Qt::LeftButton);
        if (c.Message.isEmpty()) {
            EXPECT_TRUE(messages.Texts.isEmpty());
            EXPECT_EQ(f->LogoPath, c.Path);
        } else {
            // The messages are joined before the comparison, so a second message for the same
            // refusal would fail the row too.
            EXPECT_EQ(messages.Texts.join(QLatin1Char('|')).toStdString(), c.Message.arg(c.Path).toStdString());
            EXPECT_EQ(f->LogoPath, good);
        }
        EXPECT_FALSE(f->imLogo->pixmap().isNull());
    }
}

TEST_F(IniSettingsDialog, LogoIsHeldToThePictureLimitsWhenChosen)
{
    // A JPEG cut short, which Qt's own reader would show with a grey end, is refused as the protocol's logo
    // reader refuses it; the logo chosen before stays.
    QImage picture(300, 200, QImage::Format_RGB32);
    // Pixels that vary everywhere give the JPEG plenty of picture data, so half of its length
    // falls well behind the headers and the cut file still begins like a proper picture.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x * y) % 256));
    const QString good = folder.Path() + QStringLiteral("/good.jpg");
    ASSERT_TRUE(picture.save(good, "JPEG"));
    const QByteArray jpeg = FileBytes(good);
    const QString cut = folder.Path() + QStringLiteral("/cut.jpg");
    QFile c(cut);
    ASSERT_TRUE(c.open(QIODevice::WriteOnly));
    c.write(jpeg.left(jpeg.size() / 2));
    c.close();
    auto f = Open();
    QString chosen = good;
    f->ChooseFile = [&](const QString &, const QString &) { return chosen; };
    // The whole picture goes first: it shows that the same image is accepted when complete, and it
    // sets the logo that the refusal must leave alone.
    QTest::mouseDClick(f->imLogo, Qt::LeftButton);
    EXPECT_EQ(f->LogoPath, good);
    EXPECT_TRUE(messages.Texts.isEmpty());
    chosen = cut;
    QTest::mouseDClick(f->imLogo, Qt::LeftButton);
    EXPECT_EQ(f->LogoPath, good);
    EXPECT_FALSE(f->imLogo->pixmap().isNull());
    EXPECT_EQ(messages.Texts, QStringList{FormatNumberedText(LoadText(2634), {cut})});
}
