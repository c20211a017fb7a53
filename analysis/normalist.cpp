#include "analysis/normalist.h"

TNormaList::TNormaList(const IZMER_DATA &, bool allFilters)
{
    Filters.fill(allFilters);
    Filters[nfSeason] = false;
}

TNormaList::~TNormaList() = default;

void TNormaList::ScanFolder(const QString &)
{
    // Matching by the norm key comes with the norm base; until then nothing matches.
    Files.clear();
}

void CompareWithNorma(TIzmerPanel *, int, int, int, int)
{
    // The comparison comes with the norm base.
}
