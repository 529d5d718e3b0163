#pragma once
// Hands the editor's "報表設計" button the template designer.

#include "designer/FieldSource.h"
#include "maintenance/FrmRptEdit.h"

namespace rpt {

// What a definition is designed against: its script run with the editor's parameter
// rows on the launcher's business connection (its first rows only). When that cannot
// be done (no launcher window, the database down, the script refused) the last result
// left in the program folder (temp.cds) stands in, or made-up rows, and the sample's
// notes say why.
designer::SampleData sampleForDefinition(const TTemplateDesignRequest &request);

// The designer opens on the definition's template, with the sample above.
void InstallTemplateDesigner();

} // namespace rpt
