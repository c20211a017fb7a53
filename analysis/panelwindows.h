#pragma once
// The analysis windows as the set of panels reaches them: the histogram windows, the 3D view and the
// norm selection. The main window's host of the set of panels derives from this.
#include "measurement/patientpanels.h"

class TAnalysisPanelsHost : public TPanelsHost {
public:
    void HistogramFollowCommonSettings(QWidget *window) override;
    void HistogramComputeStatistics(QWidget *window, bool force) override;
    void HistogramUpdateDescription(QWidget *window) override;
    TIzmerPanel *HistogramPanel(QWidget *window) override;
    QWidget *OpenView3D(TIzmerPanel *panel) override;
    void ReleaseView3D(QWidget *view) override;
};
