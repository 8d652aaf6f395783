#pragma once

#include "platform/kit/export.h"

#include <QString>
#include <QStringList>

class TfrmDadosGerRel;

enum class ReportCommand { Print, Preview, SaveAs, Edit };

// Carries out an output command for the title chosen in the form's report list: builds the
// report from its definition, raising the form's rpddPadrao BeforeGetQueryParams for every
// query before its parameters are read. Errors reach the caller as exceptions.
HOSTKIT_EXPORT void RunReportCommand(TfrmDadosGerRel& form, ReportCommand command);

// The titles of the reports of a report code, in list order (the form's report list).
HOSTKIT_EXPORT QStringList ReportTitles(const QString& reportCode);
