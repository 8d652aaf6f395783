/*
 * The constructor reduces the typed text to a code key and a folded name part, and each row is
 * then tested against both. A match on either keeps the row. The static helpers take keys already
 * in that form and do not normalize them again.
 */
#include "platform/kit/searchfilter.h"

namespace {

bool isAscii(QStringView s) {
  for (QChar c : s)
    if (c.unicode() >= 128) return false;
  return true;
}

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

SearchFilter::SearchFilter(const QString& text) : m_text(text) {
  m_codeKey.reserve(text.size());
  for (QChar c : text)
    if (c.isLetterOrNumber()) m_codeKey.append(c.toUpper());
  m_namePart = Fold(text.trimmed());
}

QString SearchFilter::Fold(const QString& s) {
  if (isAscii(s)) return s.toLower();
  // Decomposition splits "ç" into "c" and a combining cedilla, so dropping nonspacing marks leaves
  // the base letter: "Ação" becomes "acao".
  const QString d = s.normalized(QString::NormalizationForm_D);
  QString out;
  out.reserve(d.size());
  for (QChar c : d)
    if (c.category() != QChar::Mark_NonSpacing) out.append(c);
  return out.toCaseFolded();
}

bool SearchFilter::CodeStartsWith(QStringView code, const QString& key) {
  qsizetype j = 0;
  for (QChar c : code) {
    // Tested before the next character is read, so whatever follows a completed key is ignored.
    if (j == key.size()) return true;
    if (!c.isLetterOrNumber()) continue;
    if (c.toUpper() != key[j]) return false;
    ++j;
  }
  // Reached when the code runs out: "1.0" against key "101" stops at j = 2 and fails.
  return j == key.size();
}

bool SearchFilter::NameHolds(QStringView name, const QString& foldedPart) {
  if (isAscii(name) && isAscii(foldedPart)) return name.contains(foldedPart, Qt::CaseInsensitive);
  return Fold(name.toString()).contains(foldedPart);
}

bool SearchFilter::NameHoldsUtf8(const char* name, int bytes, const QString& foldedPart) {
  bool ascii = true;
  for (int i = 0; i < bytes && ascii; ++i) ascii = static_cast<unsigned char>(name[i]) < 0x80;
  if (!ascii || !isAscii(foldedPart)) return NameHolds(QString::fromUtf8(name, bytes), foldedPart);
  // Both ASCII: the folded part is lower case already.
  const qsizetype n = foldedPart.size();
  if (n == 0) return true;
  const ushort* part = foldedPart.utf16();
  // A part longer than the name gives no pass, so name[start + k] stays within bytes.
  for (int start = 0; start + n <= bytes; ++start) {
    qsizetype k = 0;
    while (k < n && lowerAscii(name[start + k]) == static_cast<char>(part[k])) ++k;
    if (k == n) return true;
  }
  return false;
}

bool SearchFilter::CodeMatches(const QString& code) const {
  // CodeStartsWith accepts every code for an empty key, so without this test a filter like "-"
  // would match all rows.
  return !m_codeKey.isEmpty() && CodeStartsWith(code, m_codeKey);
}

bool SearchFilter::NameMatches(const QString& name) const {
  return !m_namePart.isEmpty() && NameHolds(name, m_namePart);
}

bool SearchFilter::Matches(const QString& code, const QString& name) const {
  return IsEmpty() || CodeMatches(code) || NameMatches(name);
}
