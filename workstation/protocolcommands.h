#pragma once
// The main window's PROTOCOL command puts a new protocol's page contents on the form.
class TfmReport;
struct TProtocolPageFill;

// The fields, the logo and the file of a new protocol onto a fresh form, then the BI-EIM scale.
void ApplyProtocolFill(TfmReport &form, const TProtocolPageFill &fill);
