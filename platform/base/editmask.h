#pragma once

#include "platform/base/export.h"

#include <QChar>
#include <QString>

#include <vector>

// An edit mask in the three-field syntax: "pattern;save literals (0/1);blank character".
// Pattern characters: 0 digit required, 9 digit optional, # digit or sign optional,
// L/l letter required/optional, A/a letter or digit required/optional, C/c any character
// required/optional, > upper case, < lower case, <> no case change, \ takes the next
// character as a literal, ! (leading blanks) is accepted and ignored; anything else is a
// literal. Missing fields default to "1" and "_".
class HOSTKIT_EXPORT EditMask {
public:
  enum class Kind : char { Literal, Digit, DigitOrSign, Letter, AlphaNum, Any };
  enum class Case : char { Keep, Upper, Lower };
  struct Slot {
    Kind kind;
    bool required;
    QChar literal;  // for Literal slots
    Case caseConv;
  };

  static EditMask Parse(const QString& mask);

  bool isEmpty() const { return m_slots.empty(); }
  const QString& source() const { return m_source; }
  bool saveLiterals() const { return m_saveLiterals; }
  QChar blank() const { return m_blank; }
  const std::vector<Slot>& positions() const { return m_slots; }
  int inputCount() const;  // number of non-literal positions

  // The Qt input mask for QLineEdit (digit placeholders are inverted between the syntaxes).
  QString qtInputMask() const;
  // Whether character c may stand in slot i (after case conversion).
  bool accepts(int slot, QChar c) const;
  // The edit's text for a display text in which unfilled positions hold the blank character:
  // input characters in order (literals too when the second field is 1), an unfilled
  // position inside as a space, trailing unfilled positions dropped.
  QString textFromDisplay(const QString& display) const;
  // The display text for a text given without literals ("101001" -> "1.01.001"); unfilled
  // positions get the blank character. Characters the mask refuses are skipped.
  QString format(const QString& text) const;

private:
  QString m_source;
  std::vector<Slot> m_slots;
  bool m_saveLiterals = true;
  QChar m_blank = QLatin1Char('_');
};
