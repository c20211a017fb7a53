#include "settings/helpcontexts.h"

using namespace HelpContexts;

const THelpTopic HelpTopics[] = {
    {PatientList, "list.htm", "LIST: opening a patient's measurements"},
    {PatientSearch, "search.htm", "SEARCH: finding a patient"},
    {PatientNew, "newpatient.htm", "NEW: registering a new patient"},
    {MedCard, "medcard.htm", "PATIENT'S CARD: the medical card"},
    {PatientArchive, "archive.htm", "ARCHIVE: the patients' archives"},
    {Measuring, "measuring.htm", "MEASUREMENT: examining a patient"},
    {MeasuringInformation, "information.htm", "INFORMATION: notes and conclusion of a measurement"},
    {PatientEdit, "editpatient.htm", "EDITING: correcting a patient's data"},
    {MultiWindowMode, "multiwindow.htm", "MULTIWINDOW MODE and ONE-WINDOW MODE"},
    {SelectRegion, "region.htm", "HIGHLIGHTING: selecting a region of the layers"},
    {Contrast, "contrast.htm", "CONTRAST: the contrast of the layer images"},
    {ColorScale, "colorscale.htm", "COLOR SCALE and GREY SCALE"},
    {ShowParameters, "scale.htm", "PARAMETERS: the conductivity scale window"},
    {HistogramStatistics, "histogramstat.htm", "COMPOUND HISTOGRAM: histograms of all layers"},
    {HistogramSettings, "histogramsettings.htm", "GRAPH TYPE: how histograms are drawn"},
    {CompareNorma, "comparenorma.htm", "COMPARISON WITH NORM"},
    {Compare, "compare.htm", "TOMOGRAMS COMPARISON: two measurements side by side"},
    {Protocol, "protocol.htm", "PROTOCOL: the examination protocol"},
    {Print, "print.htm", "PRINT: printing layer images"},
    {Report, "report.htm", "REPORT: the screening report"},
    {Copy, "copy.htm", "COPYING: copying measurements"},
    {CopyScreening, "copyscreening.htm", "COPYING in screening mode"},
    {CopyNorma, "copynorma.htm", "ADD TO NORM: adding a measurement to the norm base"},
    {ClosePatients, "closepatients.htm", "CLOSE SESSION: closing the open bands"},
    {Exit, "exit.htm", "EXIT: ending the program"},
    {BandList, "bandlist.htm", "The band list: open measurements"},
    {BandZoom, "bandzoom.htm", "The band's zoom button"},
    {BandContrast, "bandcontrast.htm", "The band's contrast button"},
    {BandHighlight, "bandhighlight.htm", "The band's highlighting button"},
    {BandColor, "bandcolor.htm", "The band's colour button"},
    {BandHistogram, "bandhistogram.htm", "The band's histogram button"},
    {BandAttachment, "bandattachment.htm", "The band's attachment button"},
    {HistogramWindow, "histogramwindow.htm", "The layer histogram window"},
    {ContactTest, "contacttest.htm", "The contact test window"},
    {Default, "general.htm", "Working with the workstation"},
};
const std::size_t HelpTopicCount = sizeof(HelpTopics) / sizeof(HelpTopics[0]);

const THelpTopic *FindHelpTopic(int context)
{
    for (const THelpTopic &t : HelpTopics)
        if (t.Context == context)
            return &t;
    return nullptr;
}
