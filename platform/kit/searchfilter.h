#pragma once

#include "platform/base/export.h"

#include <QString>

// The rule of the search dialog's filter, in one place for the rows the dialog filters itself
// and for the rows an engine filters for it.
//
// A row matches when its code starts with the filter's letters and digits (literals such as
// "." ignored on both sides, case ignored: "101" and "1.01" find "1.01.001") or its name holds
// the filter, blanks at both ends dropped, with case and accents ignored ("acao" finds
// "Ação"). An empty filter keeps every row.
class HOSTKIT_EXPORT SearchFilter {
public:
  SearchFilter() = default;
  explicit SearchFilter(const QString& text);

  const QString& Text() const { return m_text; }
  bool IsEmpty() const { return m_codeKey.isEmpty() && m_namePart.isEmpty(); }
  // The letters and digits of the text in upper case; empty when it has none.
  const QString& CodeKey() const { return m_codeKey; }
  // The text without its outer blanks, folded; empty when it is blank.
  const QString& NamePart() const { return m_namePart; }

  bool Matches(const QString& code, const QString& name) const;
  bool CodeMatches(const QString& code) const;
  bool NameMatches(const QString& name) const;

  // Lower case without accents (canonical decomposition, combining marks dropped, case
  // folded): the form in which names are compared.
  static QString Fold(const QString& s);
  // Whether a code's letters and digits, in upper case, start with key.
  static bool CodeStartsWith(QStringView code, const QString& key);
  // Whether the folded name holds the folded part; the UTF-8 form is for engines that hand
  // out their texts as UTF-8 (an ASCII name is compared without being decoded).
  static bool NameHolds(QStringView name, const QString& foldedPart);
  static bool NameHoldsUtf8(const char* name, int bytes, const QString& foldedPart);

private:
  QString m_text;
  QString m_codeKey;
  QString m_namePart;
};
