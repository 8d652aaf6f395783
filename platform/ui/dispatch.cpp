/*
 * Runs handlers so that no exception escapes, passing a failure's text to one replaceable
 * presenter shared by all callers.
 */
#include "platform/ui/dispatch.h"

#include "platform/base/exceptions.h"

#include <QApplication>
#include <QMessageBox>

#include <atomic>

namespace {

void showErrorBox(const QString& text) {
  QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Erro"), text);
}

std::atomic<THandlerErrorPresenter> g_presenter{nullptr};

void present(const QString& text) {
  // One load serves both test and call, so a concurrent reset to nullptr cannot come between them.
  const THandlerErrorPresenter p = g_presenter.load();
  (p ? p : showErrorBox)(text);
}

}  // namespace

void SetHandlerErrorPresenter(THandlerErrorPresenter presenter) {
  g_presenter.store(presenter);
}

bool RunHandler(const std::function<void()>& handler) noexcept {
  try {
    handler();
    return true;
  } catch (const EAbort&) {
    return false;
  } catch (const Exception& e) {
    // A presenter that throws would end the program through noexcept, so its exception is dropped.
    try {
      present(e.Message());
    } catch (...) {
    }
  } catch (const std::exception& e) {
    try {
      present(QString::fromUtf8(e.what()));
    } catch (...) {
    }
  } catch (...) {
    try {
      present(QStringLiteral("Erro inesperado."));
    } catch (...) {
    }
  }
  return false;
}
