#pragma once

#include "platform/kit/export.h"

#include <functional>

// The boundary between Qt's event delivery and the system's handlers. No exception crosses
// it: EAbort is swallowed silently (its message, if any, was shown already), any other
// exception's message is shown as an error through UserInteraction().
// Returns true when the handler returned normally.
HOSTKIT_EXPORT bool RunHandler(const std::function<void()>& handler) noexcept;
