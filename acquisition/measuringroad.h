#pragma once
// The window chain of the MEASUREMENT command, the same in both stations: the conditions dialog, the
// contact test over the device reader with the strip of earlier measurements beside it, the
// reconstruction-variant dialog and the reconstruction window, then one new panel per reconstructed
// measurement (each panel asks for its patient through the host of the set of panels). Every window of
// the chain is created for the run and freed at its end, also when a step throws. What differs between
// the stations comes in as options.
#include "acquisition/Ufmizmersettings.h"
#include "acquisition/Ufmvexobppar.h"
#include "acquisition/vexoapi.h"
#include "measurement/izmerdata.h"

#include <cstdint>
#include <functional>
#include <memory>

class CDeviceLink;
class QString;
class TIzmerPanel;
class TPatientPanels;

// Sets a command's busy flag for one run and clears it on every way out, an exception included.
class TBusyScope {
public:
    explicit TBusyScope(bool &busy) : Busy(busy) { Busy = true; }
    ~TBusyScope() { Busy = false; }
    TBusyScope(const TBusyScope &) = delete;
    TBusyScope &operator=(const TBusyScope &) = delete;

private:
    bool &Busy;
};

// Frees a window of the chain and empties its instance variable, on every way out.
template <class T> class TRoadWindow {
public:
    explicit TRoadWindow(T *&instance) : Instance(instance) {}
    ~TRoadWindow() { Reset(); }
    TRoadWindow(const TRoadWindow &) = delete;
    TRoadWindow &operator=(const TRoadWindow &) = delete;
    T *Set(T *w)
    {
        Window.reset(w);
        Instance = w;
        return w;
    }
    void Reset()
    {
        Instance = nullptr;
        Window.reset();
    }
    T *operator->() const { return Window.get(); }
    T *get() const { return Window.get(); }
    explicit operator bool() const { return bool(Window); }

private:
    T *&Instance;
    std::unique_ptr<T> Window;
};

struct TMeasuringRoadOptions {
    TConditionsLayout Conditions = TConditionsLayout::Workstation;
    TVariantLayout Variant = TVariantLayout::Workstation;
    // The re-measure passes of the reader after the acquisition (the capture station runs without).
    bool Remeasure = true;
    // The variant dialog's view options make extra panels of a new measurement.
    bool ExtraViews = true;
    int HelpContext = 0;
    // The device the reader opens; empty: the device the program was started with.
    std::shared_ptr<CDeviceLink> Link;
    // The reconstruction library's calls (its own unless a test puts stand-ins in their place).
    TVexoApi Library;
};

// Runs the chain over the main window's three records, its set of panels and its two fields of the run:
// poorContactCount (set when the contact test ended, read by the variant dialog) and
// reconstructionVariant (the variant dialog's choice, handed to the reconstruction). Returns true when
// the reconstruction ended with OK and the new panels were added.
bool RunMeasuringRoad(IZMER_DATA measurements[3], TPatientPanels &panels, int32_t &poorContactCount,
                      int32_t &reconstructionVariant, const TMeasuringRoadOptions &options = {});

// The end of a new measurement's patient confirmation, the same in both stations (the caller has written
// the patient into the panel's record). SaveConfirmedMeasurement writes the panel's measurement file with
// its raw samples as a new file: never in another file's place, under the next free stamp when its own
// is taken (the panel, its extra views and their captions take that stamp). Only a written file
// confirms, and only the panel whose file it is (with its extra views): its caption follows. Every other
// panel still awaiting its file (a failed save) is saved again. When any file was written the patients
// list of the set is scanned again over folder. Returns whether panel's own file
// was written.
bool SaveConfirmedMeasurement(TPatientPanels &panels, TIzmerPanel *panel, const QString &folder);
// Cancel: closes the panel of the cancelled measurement and its extra views while they await their
// confirmation; no other panel.
void CloseUnconfirmedPanels(TPatientPanels &panels, TIzmerPanel *panel);
// How many of the closing panels hold a new measurement that has no file yet (extra views not counted).
int UnconfirmedMeasurementCount(const TPatientPanels &panels, const QList<TIzmerPanel *> &closing);
// Before a command closes panels (EXIT, another patient, closing every patient): when a closing panel
// holds a new measurement without its file, asks whether to save it now (each such file is written as
// on confirmation; true when all were written) or else whether to close without saving. False: the
// command stops and every panel stays.
bool MayCloseUnconfirmed(TPatientPanels &panels, const QString &folder, const QList<TIzmerPanel *> &closing);
bool MayCloseAllUnconfirmed(TPatientPanels &panels, const QString &folder);
