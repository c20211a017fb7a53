#include "reports/reportlists.h"

TRecordingReportLists *TRecordingReportLists::Last = nullptr;

ReportListsFactory &ReportListsWindowFactory()
{
    static ReportListsFactory factory = [](TOtchetPatientsList *, QWidget *) -> std::unique_ptr<TReportLists> {
        auto lists = std::make_unique<TRecordingReportLists>();
        TRecordingReportLists::Last = lists.get();
        return lists;
    };
    return factory;
}

void TRecordingReportLists::AddToReportLists(const TReportLine &line, int category)
{
    Lines.append({line.Text, line.FileName, category});
}

void TRecordingReportLists::ClearReportLists()
{
    Lines.clear();
    ++Clears;
}

void TRecordingReportLists::ShowReportLists(QWidget *)
{
    ++Shows;
}

TRecordingReportLists::~TRecordingReportLists()
{
    if (Last == this)
        Last = nullptr;
}
