#pragma once
// Sample results for the template designer, read from a business database: a
// definition's script run with the editor's parameter rows on the launcher's connection,
// or a SQL text on a connection the user picks. The database stops reading after
// `maxRows` rows, however large the result.

#include "designer/FieldSource.h"
#include "maintenance/FrmRptEdit.h"

namespace rpt {

class TSQLConnection;

// Runs `script` with the parameter rows bound by name, on `connection`, in components
// of its own: the launcher's result and header record stay as they are. The sample's
// header record carries the parameter values at their positions. Throws the query's
// error (a value the connection cannot carry, a script the server refuses...).
designer::SampleData scriptSample(TSQLConnection &connection, const QString &script,
                                  const QList<TTemplateDesignParameter> &parameters, int maxRows);

// Runs `sql` on the connection defined by section `connectionName` of `iniFile`.
designer::SampleData connectionSample(const QString &iniFile, const QString &connectionName, const QString &sql,
                                      int maxRows);

} // namespace rpt
