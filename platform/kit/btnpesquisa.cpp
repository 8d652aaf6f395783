/*
 * Draws the search glyph and runs the lookup cycle of the button. A click lets the owner prepare
 * the data set, opens it if needed, shows its rows in the search dialog and leaves the picked row
 * current for OnAfterPesq. The button and its associate point at each other, and SetAssociate
 * keeps both ends in step.
 */
#include "platform/kit/btnpesquisa.h"

#include "platform/data/dataset.h"
#include "platform/kit/interaction.h"
#include "platform/ui/dispatch.h"

#include <QIcon>
#include <QPainter>
#include <QPixmapCache>

#include <algorithm>

namespace {

QPixmap magnifier(const QColor& glass, const QColor& rim, const QColor& handle) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(handle, 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(10, 10), QPointF(14, 14));
  p.setPen(QPen(rim, 1.6));
  p.setBrush(glass);
  p.drawEllipse(QRectF(1.5, 1.5, 9.5, 9.5));
  p.setPen(QPen(Qt::white, 1.2));
  // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock: this
  // highlight starts at 100 degrees and spans 80, so it ends at nine o'clock.
  p.drawArc(QRectF(3.5, 3.5, 5, 5), 100 * 16, 80 * 16);
  return pm;
}

}  // namespace

QPixmap TBtnPesquisa::SearchGlyph() {
  // Drawn once for all the buttons (a screen has a dozen, each drawing two antialiased
  // glyphs as it was made), and again only if the cache let it go.
  const QString key = QStringLiteral("TBtnPesquisa::SearchGlyph");
  QPixmap glyph;
  if (QPixmapCache::find(key, &glyph)) return glyph;
  glyph = QPixmap(32, 16);
  glyph.fill(Qt::transparent);
  QPainter p(&glyph);
  p.drawPixmap(0, 0, magnifier(QColor(170, 210, 245), QColor(30, 60, 120), QColor(90, 60, 30)));
  p.drawPixmap(16, 0,
               magnifier(QColor(225, 225, 225), QColor(150, 150, 150), QColor(160, 160, 160)));
  // Painting ends first, so the cache and the caller share a finished image.
  p.end();
  QPixmapCache::insert(key, glyph);
  return glyph;
}

TBtnPesquisa::TBtnPesquisa(QWidget* parent) : QToolButton(parent), TControl(this) {
  setFocusPolicy(Qt::NoFocus);
  resize(21, 21);
  const QPixmap glyph = SearchGlyph();
  QIcon icon;
  icon.addPixmap(glyph.copy(0, 0, 16, 16), QIcon::Normal);
  icon.addPixmap(glyph.copy(16, 0, 16, 16), QIcon::Disabled);
  setIcon(icon);
  setIconSize(QSize(16, 16));
  setToolTip(QStringLiteral("Pesquisar"));
  connect(this, &QAbstractButton::clicked, this, [this] { RunHandler([this] { Click(); }); });
}

void TBtnPesquisa::SetAssociate(QWidget* control) {
  // The old control's back pointer is cleared only while it still names this button, since another
  // button may have taken that control over.
  if (auto* old = m_associate ? TControl::Of(m_associate) : nullptr;
      old && old->LookupButton == this) {
    old->LookupButton = nullptr;
  }
  m_associate = control;
  if (auto* c = control ? dynamic_cast<TControl*>(control) : nullptr) c->LookupButton = this;
}

void TBtnPesquisa::Click() {
  if (!isEnabled()) return;
  if (!DataSource) {
    if (OnClick) OnClick(this);
    return;
  }
  bool flag = true;
  if (OnBeforePesq) OnBeforePesq(this, flag);
  // Read after OnBeforePesq, so a data set the handler assigns there is the one used.
  TDataSet* dataSet = DataSource->DataSet;
  if (!dataSet) return;
  if (!dataSet->Active()) dataSet->Open();
  if (dataSet->IsEmpty()) {
    UserInteraction().ShowInfo(EmptyError);
    return;
  }
  dataSet->First();
  SearchRequest request;
  request.title = Title;
  request.dataSet = dataSet;
  request.fieldNivel = FieldNivel;
  request.fieldCodigo = FieldCodigo;
  request.fieldNome = FieldNome;
  if (auto* edit = dynamic_cast<TMaskEdit*>(m_associate.data())) request.typedText = edit->Text();
  // A mask's literals alone ("  /  /    ") are nothing typed.
  const auto holdsNothing = [](const QString& text) {
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
  };
  // The associate's own text wins; the other control only supplies the opening position when the
  // associate has no letter or digit.
  if (holdsNothing(request.typedText))
    if (auto* other = dynamic_cast<TMaskEdit*>(m_openAt.data())) request.typedText = other->Text();
  request.parent = window();
  const std::optional<int> row = UserInteraction().PickRow(request);
  if (!row) return;
  // The cursor must move before OnAfterPesq, whose handler reads the picked row. A cancelled
  // dialog returned above, leaving the handler uncalled.
  dataSet->SetRecNo(*row);
  if (OnAfterPesq) OnAfterPesq(this);
  // The user goes on in the control that received the pick.
  if (m_associate && m_associate->isEnabled() && m_associate->isVisible()) {
    m_associate->setFocus(Qt::OtherFocusReason);
  }
}
