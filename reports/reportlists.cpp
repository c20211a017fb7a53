/*
 * Keeps the one factory for the lists window, returned by reference so that a caller can replace
 * it.
 */
#include "reports/reportlists.h"

#include "reports/Ufmotchetresult.h"

ReportListsFactory &ReportListsWindowFactory()
{
    static ReportListsFactory factory = [](TOtchetPatientsList *archive, QWidget *) -> std::unique_ptr<TReportLists> {
        return std::make_unique<TfmOtchetResult>(archive);
    };
    return factory;
}
