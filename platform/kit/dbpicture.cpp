/*
 * Turns an edit mask into a list of level widths and measures codes against their running sums.
 */
#include "platform/kit/dbpicture.h"

#include "platform/base/editmask.h"

TDBPicture::TDBPicture(const QString& picture) : m_picture(picture) {
  const EditMask mask = EditMask::Parse(picture);
  int run = 0;
  for (const auto& slot : mask.positions()) {
    if (slot.kind == EditMask::Kind::Literal) {
      // Only a run with digits makes a level, so adjacent literals add none.
      if (run > 0) m_levels.append(run);
      run = 0;
    } else {
      ++run;
    }
  }
  // The last level has no literal after it to close it.
  if (run > 0) m_levels.append(run);
}

int TDBPicture::GetTtNiveis() const {
  return static_cast<int>(m_levels.size());
}

int TDBPicture::LevelDigits(int level) const {
  return level >= 1 && level <= m_levels.size() ? m_levels[level - 1] : 0;
}

int TDBPicture::TotalDigits() const {
  int n = 0;
  for (int l : m_levels) n += l;
  return n;
}

// With widths 1, 2 and 3, "123" is level 2 (1 + 2 digits), while "12" stops inside a level and
// gives 0, as does an empty code.
int TDBPicture::LevelOf(const QString& code) const {
  for (QChar c : code)
    if (c.unicode() > 127 || !c.isDigit()) return 0;
  int len = 0;
  for (int i = 0; i < m_levels.size(); ++i) {
    len += m_levels[i];
    if (code.size() == len) return i + 1;
  }
  return 0;
}

bool TDBPicture::IsValidCode(const QString& code) const {
  return LevelOf(code) > 0;
}
