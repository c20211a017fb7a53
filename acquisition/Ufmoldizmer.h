#pragma once
// The strip beside the contact test that shows the first layer of up to three measurements of the same
// day and side that are open already, each with the time it was taken, so that the operator can place
// the breast as before. It is built once and not updated.
#include "measurement/izmerdata.h"
#include "settings/formconventions.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

class QLabel;
class TPatientPanels;
class TShape;

// What the strip needs of one open measurement panel.
struct TEarlierMeasurement {
    uint32_t Stamp = 0;
    uint8_t Side = 0;
    QImage Layer1; // the panel's first rendered layer, 288 x 288
};

// The open panels of a set, in list order.
std::vector<TEarlierMeasurement> EarlierMeasurementsOf(const TPatientPanels &panels);

// Indexes of the measurements the strip shows, in slot order: walking from the last to the first, those
// of the stamp's calendar day and of the side, at most three.
std::vector<int> PickEarlierMeasurements(uint32_t newStamp, uint8_t side, const std::vector<TEarlierMeasurement> &open);

class TfmOldIzmer : public QWidget {
    Q_OBJECT
public:
    // newRecord: record 1 of the examination, filled by the conditions dialog (its stamp and side).
    TfmOldIzmer(const IZMER_HEADER &newRecord, const std::vector<TEarlierMeasurement> &open, QWidget *parent = nullptr);

    TShape *RzBorder1;
    QLabel *im1, *im2, *im3;
    QLabel *lDate1, *lDate2, *lDate3;
    std::array<QLabel *, 3> Images{};
    std::array<QLabel *, 3> Dates{};
    int FilledSlots = 0;
};

extern TfmOldIzmer *fmOldIzmer;
