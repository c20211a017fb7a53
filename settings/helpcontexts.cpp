/*
 * Holds the one table that ties each help context number to its page and title, and looks up a row
 * by number. The rows stand in the order of the help contents, not in numeric order, so the lookup
 * walks the table from the top and the first match wins. The table is constant, and callers get
 * pointers into it that stay valid for the whole run.
 */
#include "settings/helpcontexts.h"

using namespace HelpContexts;

// Numbers are not ascending here: Report (4007) stands before Copy (4003), and BandAttachment
// (5007) before HistogramWindow (5006). Sorting the rows would reorder the contents, and a binary
// search would miss entries.
const THelpTopic HelpTopics[] = {
    {PatientList, "list.html", "LIST: opening a patient's measurements"},
    {PatientSearch, "search.html", "SEARCH: finding a patient"},
    {PatientNew, "newpatient.html", "NEW: registering a new patient"},
    {MedCard, "medcard.html", "PATIENT'S CARD: the medical card"},
    {PatientArchive, "archive.html", "ARCHIVE: the patients' archives"},
    {Measuring, "measuring.html", "MEASUREMENT: examining a patient"},
    {MeasuringInformation, "information.html", "INFORMATION: the data and comment of a measurement"},
    {PatientEdit, "editpatient.html", "EDITING: correcting a patient's data"},
    {MultiWindowMode, "multiwindow.html", "MULTIWINDOW MODE and ONE-WINDOW MODE"},
    {SelectRegion, "region.html", "HIGHLIGHTING: selecting a region of the layers"},
    {Contrast, "contrast.html", "CONTRAST: the contrast of the layer images"},
    {ColorScale, "colorscale.html", "COLOR SCALE and GREY SCALE"},
    {ShowParameters, "scale.html", "PARAMETERS: the conductivity scale window"},
    {HistogramStatistics, "histogramstat.html", "COMPOUND HISTOGRAM: histograms of all layers"},
    {HistogramSettings, "histogramsettings.html", "GRAPH TYPE: how histograms are drawn"},
    {CompareNorma, "comparenorma.html", "COMPARISON WITH NORM"},
    {Compare, "compare.html", "TOMOGRAMS COMPARISON: two measurements side by side"},
    {Protocol, "protocol.html", "PROTOCOL: the examination protocol"},
    {Print, "print.html", "PRINT: printing layer images"},
    {Report, "report.html", "REPORT: the screening report"},
    {Copy, "copy.html", "COPYING: copying measurements"},
    {CopyScreening, "copyscreening.html", "COPYING in screening mode"},
    {CopyNorma, "copynorma.html", "ADD TO NORM: adding a measurement to the norm base"},
    {ClosePatients, "closepatients.html", "CLOSE SESSION: closing the open bands"},
    {Exit, "exit.html", "EXIT: ending the program"},
    {Settings, "settings.html", "SETTINGS: the program settings dialog"},
    {About, "about.html", "ABOUT: the program's version and maker"},
    {BandList, "bandlist.html", "The band list: open measurements"},
    {BandZoom, "bandzoom.html", "The band's zoom button"},
    {BandContrast, "bandcontrast.html", "The band's contrast button"},
    {BandHighlight, "bandhighlight.html", "The band's highlighting button"},
    {BandColor, "bandcolor.html", "The band's colour button"},
    {BandHistogram, "bandhistogram.html", "The band's histogram button"},
    {BandAttachment, "bandattachment.html", "The band's attachment button"},
    {HistogramWindow, "histogramwindow.html", "The layer histogram window"},
    {View3D, "view3d.html", "The 3D window: the layers in three dimensions"},
    {ContactTest, "contacttest.html", "The contact test window"},
    {Default, "general.html", "Working with the workstation"},
};
// The header declares the array without a size, so sizeof works only here, after the definition;
// other files need this count to walk the table.
const std::size_t HelpTopicCount = sizeof(HelpTopics) / sizeof(HelpTopics[0]);

// A number without a row gives nullptr; the Default row is not substituted, so that choice stays
// with the caller. For example, 5007 gives the bandattachment.html row, while 5009 gives nullptr.
const THelpTopic *FindHelpTopic(int context)
{
    for (const THelpTopic &t : HelpTopics)
        if (t.Context == context)
            return &t;
    return nullptr;
}
