#pragma once

#include <QStringList>

namespace lrc47300 {

// The lines of the screen's message table ("key|text"), in order. The list replaces the
// report form's own, so it also carries the report form's lines
// (TfrmDadosGerRel::FormMessages), which are written there alone.
QStringList MessageTable();

}  // namespace lrc47300
