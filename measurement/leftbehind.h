#pragma once
// What a change of a patient's code leaves behind in the patients base, found before anything is written:
// the measurements there that keep the old code because they are not among the change's files (closed
// bands, or codes that share the old code's file stem such as "12.1" beside "12"), and which of the
// patient's own files named by the code (medical card, examination protocol, attachment list) go with the
// change and which stay. EDITING shows it as one question; nothing here writes.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

struct PatientChangeRequest;

struct TLeftBehind {
    // Measurement files of the card folder (any letter case of ".tdb") that keep a code of the old code's
    // file stem after the change: every name the change does not write (PatientChangeTargets) and that no
    // link leads from to one it writes - the target of a link the change replaces, another name (hard
    // link) of a file it changes - unless already under the new code.
    QStringList Measurements;
    // Each one's date and time (its record's stamp) and code, in the same order.
    std::vector<uint32_t> Stamps;
    QStringList MeasurementCodes;
    // Their codes, each once, in the order met.
    QStringList Codes;
    // The patient's files named by the old code that take the new code's name with the change, and those
    // that stay under the old name, as the change decides (PatientFilesThatMove: none moves for a code with
    // '.', a stem the new code shares, or a kind the new code has already).
    QStringList Moving, Staying;
};

// Lists the request's card folder afresh and reads the code of every measurement in it. Empty when the
// request has no card folder, the code does not change or the old code gives no file stem. A file that
// cannot be read is passed over (the scan after the change reports it).
TLeftBehind MeasurementsLeftBehind(const PatientChangeRequest &request);

// The question EDITING asks before it changes anything when measurements stay behind: how many, their
// codes, each one by its date and time (one to a line, the earliest first), what moves and what stays. Empty when nothing stays behind (no question then).
QString LeftBehindQuestion(const TLeftBehind &left, const PatientChangeRequest &request);

// The question EDITING asks before it joins the patient to another patient's code (request: the join, its
// entries already that patient's identity) when both patients have a file of one kind (medical card,
// examination protocol, attachment list): that patient's files stay as they are, which of the joining
// patient's files move to the code and which keep the old code, where no measurement reaches them any more
// (named, never deleted). Empty when no file of the joining patient stays behind (no question then).
QString JoinQuestion(const PatientChangeRequest &request);
