// The titles of the capture station's windows, as taskbars, window lists and Alt+Tab show them: its words,
// never the form's name, which stays the window's objectName.
#include "tests/capture/capture_fixture.h"

#include "capture/Ufminisettings.h"
#include "capture/Ufmpatientdata.h"
#include "measurement/Ufmpatientselect.h"
#include "settings/Ufmerrormessage.h"
#include "settings/windowlisting.h"

#include <functional>

class CaptureWindowTitles : public CaptureWindowTest {};

TEST_F(CaptureWindowTitles, EveryWindowShowsItsWordsAndKeepsItsFormName)
{
    ScriptedMessages boxes;
    // Made, not shown: its making installs the rule for the program's windows.
    capture::TfmMain *main = Open(QSize(1024, 768), false);
    ASSERT_TRUE(main);
    const struct {
        const char *Form;
        std::function<QWidget *()> Make;
        int TextId;
    } windows[] = {
        {"fmPatientSelect", [] { return new TfmPatientSelect; }, 300},
        {"fmPatientData", [] { return new capture::TfmPatientData; }, 500},
        {"fmINISettings", [] { return new capture::TfmINISettings; }, 30914},
        {"fmErrorMessage", [] { return new TfmErrorMessage(nullptr, TfmErrorMessage::Layout::Capture); }, 30913},
    };
    EXPECT_EQ(WindowTitleOf(main), LoadText(30901));
    EXPECT_EQ(main->objectName(), QStringLiteral("fmMain"));
    for (const auto &t : windows) {
        SCOPED_TRACE(t.Form);
        std::unique_ptr<QWidget> w(t.Make());
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->show();
        EXPECT_EQ(w->windowTitle(), LoadText(t.TextId));
        EXPECT_NE(w->windowTitle(), w->objectName());
        EXPECT_EQ(w->objectName(), QLatin1String(t.Form));
        w->hide();
    }
}
