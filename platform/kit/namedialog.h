#pragma once

#include "platform/base/export.h"
#include "platform/kit/interaction.h"

#include <QDialog>

#include <optional>

class QListWidget;
class QPushButton;

// The modal dialog behind PickName: the names in a list, "Carregar" (Enter or a double click)
// takes the current one, "Excluir" (or Delete) removes it through the request's remove after
// asking, "Cancelar" (Esc) gives nothing. Without remove there is no "Excluir".
class HOSTKIT_EXPORT TNameDialog : public QDialog {
  Q_OBJECT
public:
  explicit TNameDialog(const NameRequest& request);

  QListWidget* List() const { return m_list; }
  QPushButton* LoadButton() const { return m_load; }
  QPushButton* RemoveButton() const { return m_remove; }

  // Shows the dialog: the name taken, or nothing on cancel.
  static std::optional<QString> Run(const NameRequest& request);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void removeCurrent();
  void updateButtons();

  NameRequest m_request;
  QListWidget* m_list;
  QPushButton* m_load;
  QPushButton* m_remove;
};
