#pragma once

#include "platform/base/export.h"

#include <QList>
#include <QString>

// A code picture: an edit mask whose literal separators divide the code into levels
// ("9.99.999;0; " has three levels of 1, 2 and 3 digits).
class HOSTKIT_EXPORT TDBPicture {
public:
  explicit TDBPicture(const QString& picture);
  int GetTtNiveis() const;           // number of levels
  int LevelDigits(int level) const;  // digits of level 1..GetTtNiveis()
  int TotalDigits() const;
  // Whether a code (without literals) fills a whole number of levels with digits only.
  bool IsValidCode(const QString& code) const;
  // The level of a code that fills levels 1..n exactly, or 0.
  int LevelOf(const QString& code) const;

private:
  QString m_picture;
  QList<int> m_levels;
};
