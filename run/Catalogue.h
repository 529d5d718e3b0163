#pragma once
// The report catalogue as a run reads it: a definition (RPT_MASTER) and its parameter
// rows (RPT_SUB), declared with the columns, sizes and labels the launcher shows.

#include "platform/db/DataSet.h"

#include <QList>

namespace rpt {

// The definitions of one report index, in list order; parameter :rpt_index.
inline constexpr char ReportListCommand[] = "select *  from RPT_MASTER\r\nwhere rpt_index = :rpt_index\r\norder by rpt_order";
// The parameter rows of one definition, in the catalogue's order; parameter :rpt_id.
inline constexpr char ParameterRowsCommand[] = "select * from RPT_SUB\r\nwhere rpt_id = :rpt_id\r\n";

QList<TFieldDecl> reportListFields();
// The columns that name one definition: its report index and number.
QStringList definitionKey();
QList<TFieldDecl> parameterRowFields();

} // namespace rpt
