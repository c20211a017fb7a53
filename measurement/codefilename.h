#pragma once
// Patient codes come from measurement files, that is from outside, and name other files of the patient
// (medical card ".crd", attachment list ".prt", protocols). A code becomes a file-name stem here, and only here.
#include <QString>

// The stem for the files of a patient code: the code up to its first '.', with every '/', '\\' and NUL
// turned into '_', so the stem stays one name inside its folder (".." cannot survive the cut at the first
// dot). An empty code gives an empty stem: the caller has no file name then.
QString PatientCodeFileStem(const QString &code);

// A patient's file in folder: folder + "/" + PatientCodeFileStem(code) + extension (".crd", ".prt"); when
// that exact name does not exist, the one file whose name matches it without regard to case. Empty when the
// code gives no stem or no such file exists.
QString PatientFilePath(const QString &folder, const QString &code, const QString &extension);
