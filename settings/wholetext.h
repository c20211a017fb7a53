#pragma once
// The few texts that are longer by nature than the 254 bytes LoadText cuts every text to (the report's
// disclaimer): from the accepted language module, else from the program's own table, never cut.
#include <QString>

QString LoadWholeText(int id);
