#include "platform/kit/interaction.h"

#include "platform/kit/listdialog.h"
#include "platform/kit/searchdialog.h"

#include <QApplication>
#include <QMessageBox>

IUserInteraction::~IUserInteraction() = default;

namespace {

QWidget* DialogParent() {
  return QApplication::activeWindow();
}

// The kit's own modal windows: message boxes, the search dialog and the list dialog.
class ModalInteraction final : public IUserInteraction {
public:
  void ShowError(const QString& text) override {
    QMessageBox::critical(DialogParent(), QStringLiteral("Erro"), text);
  }
  void ShowInfo(const QString& text) override {
    QMessageBox::information(DialogParent(), QStringLiteral("Informação"), text);
  }
  std::optional<int> PickRow(const SearchRequest& request) override {
    SearchRequest r = request;
    if (!r.parent) r.parent = DialogParent();
    return TSearchDialog::Run(r);
  }
  std::optional<QStringList> PickList(const ListRequest& request) override {
    ListRequest r = request;
    if (!r.parent) r.parent = DialogParent();
    return TListDialog::Run(r);
  }
};

IUserInteraction* g_current = nullptr;

}  // namespace

IUserInteraction& UserInteraction() {
  static ModalInteraction modal;
  return g_current ? *g_current : modal;
}

void SetUserInteraction(IUserInteraction* interaction) {
  g_current = interaction;
}
