/*
 * Lets the user tick several records of a data source and hands the choice back as one
 * comma-joined string. PesquisaLista splits the incoming list into the keys to show checked, has
 * UserInteraction() run the dialog, and joins the result.
 */
#include "platform/kit/pesquisalista.h"

#include "platform/data/dataset.h"
#include "platform/kit/helpers.h"
#include "platform/kit/interaction.h"

QStringList SplitListString(const QString& list) {
  QStringList out;
  // Blanks around keys and empty entries are dropped: "0001, ,0003" gives two keys.
  for (const QString& k : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QString t = k.trimmed();
    if (!t.isEmpty()) out << t;
  }
  return out;
}

QString JoinListString(const QStringList& keys) {
  return keys.join(QLatin1Char(','));
}

bool PesquisaLista(TDataSource* dataSource, const QString& keyField, const QString& titleAndEmpty,
                   bool flag, QString& list) {
  // Only the first bar separates, so the empty text may contain bars itself.
  const int bar = titleAndEmpty.indexOf(QLatin1Char('|'));
  ListRequest req;
  req.title = bar < 0 ? titleAndEmpty : titleAndEmpty.left(bar);
  req.emptyText = bar < 0 ? QString() : titleAndEmpty.mid(bar + 1);
  req.dataSet = dataSource ? dataSource->DataSet : nullptr;
  req.keyField = keyField;
  req.checkedKeys = SplitListString(list);
  req.flag = flag;
  if (!req.dataSet || req.dataSet->IsEmpty()) {
    // A caller that gave no text after the bar still gets a sentence, not an empty box.
    UserInteraction().ShowInfo(EmptyString(req.emptyText)
                                   ? QStringLiteral("Não há registros para listar.")
                                   : req.emptyText);
    return false;
  }
  const auto chosen = UserInteraction().PickList(req);
  if (!chosen) return false;
  // Confirming with no key chosen empties list and still returns true.
  list = JoinListString(*chosen);
  return true;
}
