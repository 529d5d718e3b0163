#pragma once
// Refreshes a dataset for the refresh button.

#include "platform/db/DataSet.h"

namespace rpt {

// Re-reads the dataset's rows; does nothing without a dataset.
void RefreshDataSet(TDataSet *dataSet);

} // namespace rpt
