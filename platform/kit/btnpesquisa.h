#pragma once

#include "platform/base/export.h"
#include "platform/ui/controls.h"

#include <QPixmap>
#include <QPointer>

class TDataSource;

// The kit's lookup button: a 21 by 21 button without keyboard focus, with the search glyph
// and the hint "Pesquisar".
//
// A click with a DataSource raises OnBeforePesq (sender, and a flag the handler may leave
// as it is), in which the owner opens the data set; a data set without rows shows
// EmptyError; otherwise the search dialog (UserInteraction().PickRow) lists it, and when the
// user picks a row that row becomes current and OnAfterPesq runs. A click without a
// DataSource raises OnClick. A disabled button does nothing. The user's click runs inside
// RunHandler; Click() by code lets exceptions reach the caller.
class HOSTKIT_EXPORT TBtnPesquisa : public QToolButton, public TControl {
  Q_OBJECT
public:
  explicit TBtnPesquisa(QWidget* parent = nullptr);

  QWidget* Associate() const { return m_associate; }
  // The control the button serves: F4 in that control clicks the button.
  void SetAssociate(QWidget* control);
  // A control whose text the list opens at while the associate holds nothing (the end-date
  // lookup opens on the map of the start date); none by default.
  void SetOpenAtTextOf(QWidget* control) { m_openAt = control; }

  QString Title;
  TDataSource* DataSource = nullptr;
  QString FieldNivel;
  QString FieldCodigo;
  QString FieldNome;
  QString EmptyError;
  int NumGlyphs = 2;

  std::function<void(QObject* sender, bool& flag)> OnBeforePesq;
  TNotifyEvent OnAfterPesq;
  TNotifyEvent OnClick;

  void Click();

  // The search glyph: one 32 by 16 image holding the normal and the disabled picture.
  static QPixmap SearchGlyph();

private:
  QPointer<QWidget> m_associate;
  QPointer<QWidget> m_openAt;
};
