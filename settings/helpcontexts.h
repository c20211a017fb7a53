#pragma once
// The help contexts of the program: every number a control, window or dialog hands to context help, and
// the page of the help file ZIRA_ENG.chm that each one opens. The help file's context map is generated from
// this table at build time (help/helpproject.cpp), so a number used in the code always has its page.
// Plain C++ only: the generator is built without Qt.
#include <cstddef>

namespace HelpContexts {
// The command buttons of the main window; a dialog a command opens takes its button's number.
constexpr int PatientList = 1000;
constexpr int PatientSearch = 1001;
constexpr int PatientNew = 1002;
constexpr int MedCard = 1003;
constexpr int PatientArchive = 1004;
constexpr int Measuring = 1005;
constexpr int MeasuringInformation = 1006;
constexpr int PatientEdit = 1007;
constexpr int MultiWindowMode = 2001;
constexpr int SelectRegion = 2002;
constexpr int Contrast = 2003;
constexpr int ColorScale = 2004;
constexpr int ShowParameters = 2005; // also the conductivity-scale window
constexpr int HistogramStatistics = 3001;
constexpr int HistogramSettings = 3002;
constexpr int CompareNorma = 3003;
constexpr int Compare = 3004;
constexpr int Protocol = 4001;
constexpr int Print = 4002;
constexpr int Copy = 4003;
constexpr int CopyNorma = 4004;
constexpr int ClosePatients = 4005;
constexpr int Exit = 4006;
constexpr int Report = 4007;
constexpr int CopyScreening = 4008; // COPY in screening mode
// The buttons of the main window's top bar and the windows they open.
constexpr int Settings = 4009;
constexpr int About = 4010;
// Windows.
constexpr int BandList = 5000;
// The tool buttons of a band.
constexpr int BandZoom = 5001;
constexpr int BandContrast = 5002;
constexpr int BandHighlight = 5003;
constexpr int BandColor = 5004;
constexpr int BandHistogram = 5005;
constexpr int BandAttachment = 5007;
constexpr int HistogramWindow = 5006;
constexpr int View3D = 5008; // the 3D window of a band
constexpr int ContactTest = 6003;
// A control that has no context, nor any of its parents.
constexpr int Default = 9999;
} // namespace HelpContexts

struct THelpTopic {
    int Context;
    const char *Page;  // file name inside the help file (and in help/ of the sources)
    const char *Title; // the page's title, also its line in the contents
};

// Every help context of the program, in the order of the contents.
extern const THelpTopic HelpTopics[];
extern const std::size_t HelpTopicCount;
// The topic of a context number, or nullptr.
const THelpTopic *FindHelpTopic(int context);
