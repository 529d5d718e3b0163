/*
 * Forwards the refresh button's request to the dataset, ignoring a null one.
 */
#include "controls/DRefresh.h"

namespace rpt {

void RefreshDataSet(TDataSet *dataSet)
{
    if (dataSet)
        dataSet->Refresh();
}

} // namespace rpt
