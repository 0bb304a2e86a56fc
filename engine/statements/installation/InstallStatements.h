// The build-time statements that the installation engines carry out: "Install Files",
// "Install Assembly", "Install Service", "Install ODBC Driver", "Create ODBC DSN" and "Control
// Service". In Windows Installer mode they switch the package's parts on through installer
// properties; in native mode they hand their first record fields to the native engine, which
// performs them at once or spools them for "Apply Changes".
#pragma once

#include "engine/interpreter/StatementTable.h"

namespace zov {

// "Install Files", "Install Assembly", "Install ODBC Driver" and "Install Service".
void RunInstallStatement(TScriptRun& run);
void RunControlService(TScriptRun& run);
void RunCreateOdbcDsn(TScriptRun& run);

}  // namespace zov
