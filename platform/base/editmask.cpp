/*
 * Parses an edit mask into a list of slots, one per display position, and converts text both ways
 * through it. Parse fills the slots, the blank character and the save-literals flag; the other
 * methods read them without changing them. Slot i corresponds to character i of the display text,
 * which is why textFromDisplay and accepts work by index. An empty mask gives no slots, and both
 * conversions then return their text unchanged.
 */
#include "platform/base/editmask.h"

#include <QStringList>

// Works in two passes: the first cuts off the pattern, the second turns it into slots.
// "00.000;0;*" gives two digit slots, a literal '.' and three digit slots, with literals not saved
// and '*' as the blank.
EditMask EditMask::Parse(const QString& mask) {
  EditMask m;
  m.m_source = mask;
  if (mask.isEmpty()) return m;
  // The pattern ends at the first unescaped ';'; the other two fields follow it.
  QString pattern;
  int i = 0;
  for (; i < mask.size(); ++i) {
    // The backslash is kept together with its character, because the second pass needs it to tell
    // a literal from a mask character. An escaped ';' therefore does not end the pattern.
    if (mask[i] == QLatin1Char('\\') && i + 1 < mask.size()) {
      pattern += mask[i];
      pattern += mask[++i];
      continue;
    }
    if (mask[i] == QLatin1Char(';')) break;
    pattern += mask[i];
  }
  QString rest = i < mask.size() ? mask.mid(i + 1) : QString();
  if (!rest.isEmpty()) {
    const int semi = rest.indexOf(QLatin1Char(';'));
    const QString save = semi < 0 ? rest : rest.left(semi);
    // Any text but "0" saves the literals, an empty field included: "000;;*" keeps the default and
    // still takes '*' as the blank.
    m.m_saveLiterals = save.trimmed() != QLatin1String("0");
    if (semi >= 0 && semi + 1 < rest.size()) m.m_blank = rest[semi + 1];
  }
  Case cs = Case::Keep;
  for (int p = 0; p < pattern.size(); ++p) {
    const QChar c = pattern[p];
    auto input = [&](Kind k, bool req) { m.m_slots.push_back({k, req, QChar(), cs}); };
    switch (c.unicode()) {
      case '\\':
        // A backslash at the very end has nothing to escape and adds no slot.
        if (p + 1 < pattern.size()) m.m_slots.push_back({Kind::Literal, true, pattern[++p], cs});
        break;
      case '!':
        break;
      case '>':
        cs = Case::Upper;
        break;
      case '<':
        // "<>" has to be recognised as a pair before a single '<'; otherwise it would switch to
        // lower case and its '>' then to upper case.
        if (p + 1 < pattern.size() && pattern[p + 1] == QLatin1Char('>')) {
          cs = Case::Keep;
          ++p;
        } else {
          cs = Case::Lower;
        }
        break;
      case '0':
        input(Kind::Digit, true);
        break;
      case '9':
        input(Kind::Digit, false);
        break;
      case '#':
        input(Kind::DigitOrSign, false);
        break;
      case 'L':
        input(Kind::Letter, true);
        break;
      case 'l':
        input(Kind::Letter, false);
        break;
      case 'A':
        input(Kind::AlphaNum, true);
        break;
      case 'a':
        input(Kind::AlphaNum, false);
        break;
      case 'C':
        input(Kind::Any, true);
        break;
      case 'c':
        input(Kind::Any, false);
        break;
      default:
        m.m_slots.push_back({Kind::Literal, true, c, cs});
        break;
    }
  }
  return m;
}

int EditMask::inputCount() const {
  int n = 0;
  for (const Slot& s : m_slots) n += s.kind != Kind::Literal;
  return n;
}

QString EditMask::qtInputMask() const {
  if (m_slots.empty()) return {};
  // Characters with a meaning in a Qt mask need a backslash when they are literals: 'N' becomes
  // "\N", while '/' goes out as it is.
  static const QString special = QStringLiteral("AaNnXx90Dd#HhBb><!\\[]{};");
  QString out;
  Case cs = Case::Keep;
  for (const Slot& s : m_slots) {
    // A Qt mask starts without case conversion, so a switch is written only where the case
    // changes. ">LL<>00" becomes ">AA!99;_".
    if (s.caseConv != cs) {
      out += s.caseConv == Case::Upper   ? QStringLiteral(">")
             : s.caseConv == Case::Lower ? QStringLiteral("<")
                                         : QStringLiteral("!");
      cs = s.caseConv;
    }
    switch (s.kind) {
      case Kind::Literal:
        if (special.contains(s.literal)) out += QLatin1Char('\\');
        out += s.literal;
        break;
      case Kind::Digit:
        out += s.required ? QLatin1Char('9') : QLatin1Char('0');
        break;
      case Kind::DigitOrSign:
        out += QLatin1Char('#');
        break;
      case Kind::Letter:
        out += s.required ? QLatin1Char('A') : QLatin1Char('a');
        break;
      case Kind::AlphaNum:
        out += s.required ? QLatin1Char('N') : QLatin1Char('n');
        break;
      case Kind::Any:
        out += s.required ? QLatin1Char('X') : QLatin1Char('x');
        break;
    }
  }
  out += QLatin1Char(';');
  out += m_blank;
  return out;
}

bool EditMask::accepts(int slot, QChar c) const {
  if (slot < 0 || slot >= static_cast<int>(m_slots.size())) return false;
  const Slot& s = m_slots[static_cast<std::size_t>(slot)];
  // QChar::isDigit also holds for the decimal digits of other scripts; the ASCII test limits digit
  // slots to 0 to 9. Letter slots take letters of any script.
  const bool ascii = c.unicode() < 128;
  switch (s.kind) {
    case Kind::Literal:
      return c == s.literal;
    case Kind::Digit:
      return ascii && c.isDigit();
    case Kind::DigitOrSign:
      return (ascii && c.isDigit()) || c == QLatin1Char('+') || c == QLatin1Char('-');
    case Kind::Letter:
      return c.isLetter();
    case Kind::AlphaNum:
      return c.isLetterOrNumber();
    case Kind::Any:
      return !c.isNull();
  }
  return false;
}

QString EditMask::textFromDisplay(const QString& display) const {
  if (m_slots.empty()) return display;
  QString out;
  int keep = 0;  // length of out up to the last filled input position
  for (std::size_t i = 0; i < m_slots.size(); ++i) {
    const Slot& s = m_slots[i];
    // A display text shorter than the mask counts as unfilled from its end on.
    const QChar c = static_cast<int>(i) < display.size() ? display[static_cast<int>(i)] : m_blank;
    if (s.kind == Kind::Literal) {
      if (m_saveLiterals) out += s.literal;
      continue;
    }
    if (c == m_blank || c.isNull()) {
      out += QLatin1Char(' ');
    } else {
      out += c;
      keep = static_cast<int>(out.size());
    }
  }
  // Cuts after the last filled input, which drops trailing spaces and any literals behind it. With
  // the mask "0.00.000", "1.01.___" gives "1.01" when literals are saved and "101" when they are
  // not; a gap inside stays, so "1._1.001" without literals gives "1 1001".
  return out.left(keep);
}

QString EditMask::format(const QString& text) const {
  if (m_slots.empty()) return text;
  QString out;
  int t = 0;
  for (std::size_t i = 0; i < m_slots.size(); ++i) {
    const Slot& s = m_slots[i];
    if (s.kind == Kind::Literal) {
      out += s.literal;
      // A saved literal is consumed only if the text has it at this point, so "1.01.001" and
      // "101001" both fill the mask "0.00.000" alike.
      if (m_saveLiterals && t < text.size() && text[t] == s.literal) ++t;
      continue;
    }
    QChar placed = m_blank;
    while (t < text.size()) {
      QChar c = text[t++];
      // The space is used up and the slot stays blank, so the characters after a gap keep their
      // positions: the reverse of what textFromDisplay writes.
      if (c == QLatin1Char(' ')) break;  // an unfilled position
      // Converted before the test, since accepts expects the character in its final case.
      if (s.caseConv == Case::Upper) c = c.toUpper();
      if (s.caseConv == Case::Lower) c = c.toLower();
      if (accepts(static_cast<int>(i), c)) {
        placed = c;
        break;
      }
    }
    out += placed;
  }
  return out;
}
