#include "platform/kit/interaction.h"

#include <QMessageBox>

IUserInteraction::~IUserInteraction() = default;

namespace {
// Placeholder modal interaction; the kit's dialogs replace it.
class ModalInteraction final : public IUserInteraction {
public:
  void ShowError(const QString& text) override {
    QMessageBox::critical(nullptr, QStringLiteral("Erro"), text);
  }
  void ShowInfo(const QString& text) override {
    QMessageBox::information(nullptr, QStringLiteral("Informação"), text);
  }
  std::optional<int> PickRow(const SearchRequest&) override { return std::nullopt; }
  std::optional<QStringList> PickList(const ListRequest&) override { return std::nullopt; }
};

IUserInteraction* g_current = nullptr;
}  // namespace

IUserInteraction& UserInteraction() {
  static ModalInteraction modal;
  return g_current ? *g_current : modal;
}

void SetUserInteraction(IUserInteraction* interaction) { g_current = interaction; }
