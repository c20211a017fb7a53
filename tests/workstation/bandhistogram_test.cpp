// The band's histogram button on the real main window: the statistics of the whole disc show as soon as
// histogram mode is on, on the current band and on the others, before any rectangle is dragged.
#include "tests/export/export_fixture.h"

#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "workstation/Ufmmain.h"

#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

namespace {
class BandHistogram : public ExportTest {};

// Pixels of the label, as its window shows it, that stand out from the band's background.
int InkPixels(QLabel *label, const QColor &background)
{
    const QImage picture = label->window()->grab().toImage();
    const QRect r(label->mapTo(label->window(), QPoint(0, 0)), label->size());
    int ink = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (QColor(picture.pixel(x, y)) != background)
                ++ink;
    return ink;
}
} // namespace

TEST_F(BandHistogram, TheWholeDiscsStatisticsShowAtOnce)
{
    for (uint32_t stamp : {1000u, 2000u})
        AddPatient({"12", "Wang", 1, 1, 1960, stamp});
    TfmMain *w = Main();
    w->show();
    Open(w, QStringLiteral("12"));
    Settle();
    ASSERT_EQ(w->Panels->PanelList.size(), 2);
    for (TIzmerPanel *p : w->Panels->PanelList) {
        SCOPED_TRACE(p->IsCurrent ? "current band" : "other band");
        // The button alone: the band does not become the current one.
        p->algbnHistogramm->click();
        Settle();
        ASSERT_TRUE(p->HistogramMode);
        const TBandStatistics shown = p->ShownStatistics();
        EXPECT_TRUE(shown.OwnShown);
        EXPECT_NE(shown.Own[0].Average, QStringLiteral("Mean = 0.00")) << "the whole disc's statistics";
        for (const char *name : {"lAverage0", "lRMSD0", "lMin0", "lMax0", "lExtremum0"}) {
            auto *label = p->findChild<QLabel *>(QLatin1String(name));
            ASSERT_TRUE(label) << name;
            ASSERT_TRUE(label->isVisible()) << name;
            EXPECT_NE(label->palette().color(QPalette::WindowText), p->Color()) << name << ": ink apart from the band";
            EXPECT_GT(InkPixels(label, p->Color()), 20) << name << " is seen";
        }
    }
}
