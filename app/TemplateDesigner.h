#pragma once
// Hands the editor's "報表設計" button the template designer.

namespace rpt {

// The designer opens on the definition's template, with the fields and rows of the last
// result left in the program folder (temp.cds) to design against when there is one.
void InstallTemplateDesigner();

} // namespace rpt
