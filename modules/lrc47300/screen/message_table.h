#pragma once

#include <QStringList>

namespace lrc47300 {

// The lines of the screen's message table ("key|text"), in order. The list replaces the
// report form's own, so it also carries the five keys that only the report form uses.
QStringList MessageTable();

}  // namespace lrc47300
