#include "screen/Cli_lrc47300.h"

// Placeholder: the binding of the report query parameters replaces this file.
void TfrmRegApurContrib::rpddPadraoBeforeGetQueryParams(TParams& /*params*/, bool& /*handled*/) {}
