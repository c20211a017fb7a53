#include "acquisition/measuringroad.h"

#include "acquisition/Ufmoldizmer.h"
#include "acquisition/Ufmreconstruct.h"
#include "acquisition/Ufmtestcontact.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientdataparts.h"
#include "measurement/patientpanels.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"

#include <QPointer>

#include <cstring>

bool RunMeasuringRoad(IZMER_DATA measurements[3], TPatientPanels &panels, int32_t &poorContactCount,
                      int32_t &reconstructionVariant, const TMeasuringRoadOptions &options)
{
    // Declared in the order they are freed: the reconstruction first, the conditions last.
    TRoadWindow<TfmIzmerSettings> conditions(fmIzmerSettings);
    TRoadWindow<TfmTestContact> contact(fmTestContact);
    TRoadWindow<TfmOldIzmer> earlier(fmOldIzmer);
    TRoadWindow<TfmVexoBPPar2> variant(fmVexoBPPar2);
    TRoadWindow<TfmReconstruct> reconstruct(fmReconstruct);

    // 1. The conditions fill the headers of the examination's records.
    const TIzmerPanel *current = panels.Current();
    conditions.Set(new TfmIzmerSettings(measurements, current ? &current->Data : nullptr, QDate::currentDate(),
                                        NowStamp, options.Conditions));
    conditions->HelpContext = options.HelpContext;
    if (conditions->ShowModal() != mrOk)
        return false;
    // 2. The contact test starts the device reader; the strip shows earlier measurements of the day.
    const IZMER_HEADER &first = measurements[0].Header;
    const GeneratorValues generator{first.Periods, first.Frequency, first.Current};
    ContactReaderFactory readers = ProgramReaderFactory(generator, options.Remeasure);
    if (options.Link)
        readers = [&options, generator](IReaderEvents *events) -> std::unique_ptr<IContactReader> {
            ReaderConfig config;
            config.Link = options.Link;
            config.Events = events;
            config.Generator = generator;
            config.Remeasure = options.Remeasure;
            return std::make_unique<CZIRAReaderAdapter>(std::make_unique<TZIRAReader>(config));
        };
    contact.Set(new TfmTestContact(readers));
    earlier.Set(new TfmOldIzmer(first, EarlierMeasurementsOf(panels)));
    if (!contact->ReaderConnected())
        return false;
    earlier->show();
    const int tested = contact->ShowModal();
    poorContactCount = contact->PoorContactCount;
    if (tested != mrOk)
        return false;
    earlier.Reset();
    // 3. The way of reconstruction (its modal result does not count), and the extra views of the panels.
    variant.Set(new TfmVexoBPPar2(poorContactCount, options.Variant));
    variant->HelpContext = options.HelpContext;
    variant->ShowModal();
    reconstructionVariant = variant->ChosenVariant;
    panels.ExtraViewOptions = options.ExtraViews ? variant->ExtraViewOptions : std::array<bool, 4>{};
    // 4. The reconstruction of every acquired measurement.
    reconstruct.Set(new TfmReconstruct(measurements, reconstructionVariant, nullptr, options.Library));
    reconstruct->HelpContext = options.HelpContext;
    if (!reconstruct->ShouldShow() || reconstruct->ShowModal() != mrOk)
        return false;
    // Each new measurement opens as a panel and asks for its patient before the next one opens.
    panels.AddNewMeasurement(measurements[0]);
    for (int i = 1; i < 3; ++i)
        if (measurements[i].Header.DataPresent)
            panels.AddNewMeasurement(measurements[i]);
    return true;
}

namespace {
// The panel's measurement reached its file: it and the extra views made of it (which share the file)
// no longer await their confirmation. Another primary panel of the same name keeps its own mark.
void MarkConfirmed(TPatientPanels &panels, const TIzmerPanel *panel)
{
    for (TIzmerPanel *p : panels.PanelList)
        if (p == panel || (p->DerivedView && p->FilePath == panel->FilePath)) {
            p->Unconfirmed = false;
            p->UpdateCaption();
        }
}

// The captions of the measurement's panel and its extra views show the patient their records now hold
// (confirmed or not: a save that failed keeps the confirmed patient for the next one).
void CaptionMeasurement(TPatientPanels &panels, const TIzmerPanel *panel)
{
    for (TIzmerPanel *p : panels.PanelList)
        if (p == panel || (p->DerivedView && p->Unconfirmed && p->FilePath == panel->FilePath))
            p->UpdateCaption();
}

// The panel of a new measurement whose file it is: the panel itself, or for an extra view the nearest
// panel of the same file before it that is no view (extra views follow their measurement's panel).
TIzmerPanel *PrimaryOf(const TPatientPanels &panels, TIzmerPanel *panel)
{
    if (!panel->DerivedView)
        return panel;
    for (int i = panels.IndexOf(panel); i >= 0; --i) {
        TIzmerPanel *p = panels.PanelList[i];
        if (!p->DerivedView && p->FilePath == panel->FilePath)
            return p;
    }
    return panel;
}

// Writes the new measurement of a primary panel (SaveToFile: under the next free stamp when its own is
// taken); its extra views show the file it got. True when written.
bool SaveNewMeasurement(TPatientPanels &panels, TIzmerPanel *primary)
{
    QList<QPointer<TIzmerPanel>> views;
    for (TIzmerPanel *p : panels.PanelList)
        if (p != primary && p->DerivedView && p->Unconfirmed && p->FilePath == primary->FilePath &&
            PrimaryOf(panels, p) == primary)
            views << p;
    QPointer<TIzmerPanel> guard(primary);
    if (!primary->SaveToFile(true) || !guard)
        return false;
    for (const QPointer<TIzmerPanel> &v : views)
        if (v && panels.PanelList.contains(v.data())) {
            v->FilePath = guard->FilePath;
            std::memcpy(static_cast<void *>(&v->Data.Header), &guard->Data.Header, sizeof(IZMER_HEADER));
        }
    return true;
}

QList<QPointer<TIzmerPanel>> AwaitingPrimaries(const TPatientPanels &panels)
{
    QList<QPointer<TIzmerPanel>> list;
    for (TIzmerPanel *p : panels.PanelList)
        if (p->Unconfirmed && !p->DerivedView)
            list << p;
    return list;
}
} // namespace

bool SaveConfirmedMeasurement(TPatientPanels &panels, TIzmerPanel *panel, const QString &folder)
{
    // The dialog may have been asked over an extra view (the last panel opened): the patient written into
    // it goes to the measurement's own panel and every view of it, and the measurement's panel is saved.
    TIzmerPanel *primary = PrimaryOf(panels, panel);
    for (TIzmerPanel *p : panels.PanelList)
        if (p != panel && p->Unconfirmed && p->FilePath == panel->FilePath && (p == primary || p->DerivedView))
            std::memcpy(static_cast<void *>(&p->Data.Header), &panel->Data.Header, sizeof(IZMER_HEADER));
    QPointer<TIzmerPanel> guard(primary);
    const bool saved = SaveNewMeasurement(panels, primary);
    bool anySaved = saved;
    if (saved && guard)
        MarkConfirmed(panels, guard);
    else if (guard)
        CaptionMeasurement(panels, guard);
    // Every other measurement still awaiting its file (an earlier save failed) is saved again with the
    // patient it was confirmed for; each failure is told by its own message.
    for (const QPointer<TIzmerPanel> &p : AwaitingPrimaries(panels)) {
        if (!p || p == guard || !panels.PanelList.contains(p.data()) || !p->Unconfirmed)
            continue;
        if (SaveNewMeasurement(panels, p)) {
            anySaved = true;
            if (p)
                MarkConfirmed(panels, p);
        }
    }
    if (anySaved)
        panels.PatientsList.ScanFolder(folder);
    return saved;
}

void CloseUnconfirmedPanels(TPatientPanels &panels, TIzmerPanel *panel)
{
    if (!panel || !panels.PanelList.contains(panel))
        return;
    panel = PrimaryOf(panels, panel);
    // Only the cancelled measurement goes, with its extra views; another measurement awaiting its file
    // stays (its patient was confirmed, its save failed).
    QList<QPointer<TIzmerPanel>> going;
    for (TIzmerPanel *p : panels.PanelList)
        if (p->Unconfirmed && (p == panel || (p->DerivedView && p->FilePath == panel->FilePath)))
            going << p;
    for (const QPointer<TIzmerPanel> &p : going)
        if (p && panels.PanelList.contains(p.data()))
            panels.ClosePanel(p);
}

int UnconfirmedMeasurementCount(const TPatientPanels &panels, const QList<TIzmerPanel *> &closing)
{
    int count = 0;
    for (TIzmerPanel *p : panels.PanelList)
        if (p->Unconfirmed && !p->DerivedView && closing.contains(p))
            ++count;
    return count;
}

bool MayCloseUnconfirmed(TPatientPanels &panels, const QString &folder, const QList<TIzmerPanel *> &closing)
{
    if (UnconfirmedMeasurementCount(panels, closing) == 0)
        return true;
    // 1: save them now; 2: the second question.
    if (AskQuestion(LoadText(30260)) == 1) {
        bool anySaved = false, allSaved = true;
        for (const QPointer<TIzmerPanel> &p : AwaitingPrimaries(panels)) {
            if (!p || !panels.PanelList.contains(p.data()) || !p->Unconfirmed || !closing.contains(p.data()))
                continue;
            if (SaveNewMeasurement(panels, p)) {
                anySaved = true;
                if (p)
                    MarkConfirmed(panels, p);
            } else {
                allSaved = false;
            }
        }
        if (anySaved)
            panels.PatientsList.ScanFolder(folder);
        // A save that failed keeps everything open: the doctor has read why and decides again.
        return allSaved;
    }
    return UserLetsNewMeasurementGo();
}

bool MayCloseAllUnconfirmed(TPatientPanels &panels, const QString &folder)
{
    return MayCloseUnconfirmed(panels, folder, panels.PanelList);
}
