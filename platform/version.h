#pragma once
// The program file's version, set once in the top-level CMakeLists.txt.
#include <QString>
#include <optional>

// The "FileVersion" text of the program ("5.6.0.0"); empty optional when the build carries none.
std::optional<QString> ProgramFileVersion();
