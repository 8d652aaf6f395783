#pragma once

#include <QString>

namespace lrc47300 {

// The words of one list group's summary.
struct ListWords {
  QString noun;  // "Filiais"
  QString all;   // "todas"
  QString none;  // "nenhuma escolhida"
};

// What a list group's summary says: nothing while the group is off; the noun and the word for
// all while "Todos" is chosen; the noun, the count and the codes of the list string; the word
// for none while "Lista" is chosen without a list, or, when a change of company emptied it,
// that it did.
QString ListSummary(const ListWords& words, bool groupOn, bool lista, const QString& list,
                    bool emptiedByCompany);

}  // namespace lrc47300
