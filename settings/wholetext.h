#pragma once
// The few texts of the language module's numbers that are longer by nature than the 254 bytes LoadText
// cuts them to (the report's disclaimer): from the accepted language module, else from the program's own
// table, never cut. (Texts of our own numbers LoadText never cuts.)
#include <QString>

QString LoadWholeText(int id);
