#pragma once

#include "platform/base/export.h"

#include <QString>

#include <functional>

// The boundary between Qt's event delivery and the system's handlers. No exception crosses
// it: EAbort is swallowed silently (its message, if any, was shown already), any other
// exception's message is shown as an error through the error presenter below.
// Returns true when the handler returned normally.
HOSTKIT_EXPORT bool RunHandler(const std::function<void()>& handler) noexcept;

// Where RunHandler shows the message of a failed handler. The default is the error box
// ("Erro", over the active window); the kit points it at its UserInteraction(), where tests
// and batch runs record the messages. nullptr restores the default.
using THandlerErrorPresenter = void (*)(const QString& text);
HOSTKIT_EXPORT void SetHandlerErrorPresenter(THandlerErrorPresenter presenter);
