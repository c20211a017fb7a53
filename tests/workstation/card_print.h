#pragma once
// Readable card values in test failures.
#include "workstation/patientcard.h"

#include <ostream>

inline void PrintTo(const TCardValue &v, std::ostream *os)
{
    *os << '"' << v.Text.toStdString() << "\" " << v.Checked << ' ' << v.Degree;
}
