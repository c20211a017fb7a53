// The frames of the analysis windows as the panels use them: the histogram window keeps itself in
// the set's list, follows the common display values and describes its layer; the norm list's flags.
#include <gtest/gtest.h>

#include <QPointer>

#include "analysis/Ufmhistogram.h"
#include "analysis/normalist.h"
#include "measurement/Upatientdata.h"
#include "measurement/bandlist.h"
#include "measurement/patientpanels.h"
#include "settings/Ucommon.h"

TEST(HistogramWindow, KeepsItselfInTheSetOfPanelsAndDescribesItsLayer)
{
    TBandList list;
    TPatientPanels panels(&list);
    auto *w = new TfmHistogram;
    EXPECT_EQ(panels.HistogramWindows, (QList<QWidget *>{w}));
    w->DateText = QStringLiteral("01.02.2024 10:30");
    w->PatientCodeText = QStringLiteral("A.1");
    w->Layer = 2;
    w->UpdateDescription();
    EXPECT_EQ(w->lDescription->text(), LoadText(170) + ": 01.02.2024 10:30. " + LoadText(1122) + " 3");
    panels.PatientCount = 2;
    w->UpdateDescription();
    EXPECT_EQ(w->lDescription->text(),
              LoadText(169) + ": A.1. " + LoadText(170) + ": 01.02.2024 10:30. " + LoadText(1122) + " 3");

    const double saved = ProgramSettings->ContrastLeft;
    ProgramSettings->ContrastLeft = 0.4;
    w->OwnDisplaySettings = true;
    w->FollowCommonSettings();
    EXPECT_FALSE(w->OwnDisplaySettings);
    EXPECT_DOUBLE_EQ(w->Display.ContrastLeft, 0.4);
    ProgramSettings->ContrastLeft = saved;

    QPointer<TfmHistogram> guard = w;
    panels.CloseAll();
    EXPECT_TRUE(guard.isNull());
    EXPECT_TRUE(panels.HistogramWindows.isEmpty());
}

TEST(NormList, FiltersStartWithTheSeasonOff)
{
    IZMER_DATA d;
    d.Clear();
    TNormaList all(d, true);
    EXPECT_EQ(all.Filters, (NormFilter{false, true, true, true, true, true}));
    TNormaList none(d, false);
    EXPECT_EQ(none.Filters, NormFilter{});
    EXPECT_EQ(none.Count(), 0);
}
