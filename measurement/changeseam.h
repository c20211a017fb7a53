#pragma once
// The test seam of a change of patient data (measurement/patientchange.h): its steps can be made to fail
// or be cut off as a killed program's. Below the change and its file calls, which ask it.
#include <functional>

// Called before every step of ChangePatientFiles with the step's number (0, 1, ...) and a short name. Go
// runs the step; Fail makes it fail as a full disk would; Stop abandons the change right there, as a
// killed program would (no undo, the locks released). Inside the writing of each new version it is also
// called with step -1: "new file made" (before its first byte) and "new file part written" (between its
// parts); there only Stop counts, and leaves the file as it is.
enum class PatientChangeStep { Go, Fail, Stop };
using PatientChangeSeam = std::function<PatientChangeStep(int step, const char *what)>;
void SetPatientChangeSeam(PatientChangeSeam seam);
