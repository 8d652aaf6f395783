#include "platform/ui/dispatch.h"

#include "platform/kit/exceptions.h"
#include "platform/kit/interaction.h"

#include <QDebug>

bool RunHandler(const std::function<void()>& handler) noexcept {
  try {
    handler();
    return true;
  } catch (const EAbort&) {
    return false;
  } catch (const Exception& e) {
    try {
      UserInteraction().ShowError(e.Message());
    } catch (...) {
    }
  } catch (const std::exception& e) {
    try {
      UserInteraction().ShowError(QString::fromUtf8(e.what()));
    } catch (...) {
    }
  } catch (...) {
    try {
      UserInteraction().ShowError(QStringLiteral("Erro inesperado."));
    } catch (...) {
    }
  }
  return false;
}
