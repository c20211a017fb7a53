#include "acquisition/measuringroad.h"

#include "acquisition/Ufmoldizmer.h"
#include "acquisition/Ufmreconstruct.h"
#include "acquisition/Ufmtestcontact.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"

#include <QPointer>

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
    variant->ShowModal();
    reconstructionVariant = variant->ChosenVariant;
    panels.ExtraViewOptions = options.ExtraViews ? variant->ExtraViewOptions : std::array<bool, 4>{};
    // 4. The reconstruction of every acquired measurement.
    reconstruct.Set(new TfmReconstruct(measurements, reconstructionVariant, nullptr, options.Library));
    if (!reconstruct->ShouldShow() || reconstruct->ShowModal() != mrOk)
        return false;
    // Each new measurement opens as a panel and asks for its patient before the next one opens.
    panels.AddNewMeasurement(measurements[0]);
    for (int i = 1; i < 3; ++i)
        if (measurements[i].Header.DataPresent)
            panels.AddNewMeasurement(measurements[i]);
    return true;
}

bool SaveConfirmedMeasurement(TPatientPanels &panels, TIzmerPanel *panel, const QString &folder)
{
    if (!panel->SaveToFile(true, true))
        return false;
    panel->UpdateCaption();
    panels.PatientsList.ScanFolder(folder);
    for (TIzmerPanel *p : panels.PanelList)
        p->Unconfirmed = false;
    return true;
}

void CloseUnconfirmedPanels(TPatientPanels &panels)
{
    QList<QPointer<TIzmerPanel>> unconfirmed;
    for (TIzmerPanel *p : panels.PanelList)
        if (p->Unconfirmed)
            unconfirmed << p;
    for (const QPointer<TIzmerPanel> &p : unconfirmed)
        if (p && panels.PanelList.contains(p.data()))
            panels.ClosePanel(p);
}
