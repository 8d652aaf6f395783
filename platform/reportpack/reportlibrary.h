#pragma once

#include "platform/base/export.h"
#include "platform/reportpack/reportdefinition.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Where the report definitions of a report code are read from: reports/<code>/*.json in the
// first folder that has it among LRC_REPORTS_DIR and the folders beside the executable
// (reports/, ../share/lrc47300/reports/; a build links bin/reports to the tree's reports/).
// Copies the user saved from the designer live in the user's data folder
// (<data>/reports/<code>/, or LRC_USER_REPORTS_DIR) and take the place of the shipped
// definition of the same title.
class HOSTKIT_EXPORT ReportLibrary {
public:
  ReportLibrary(QStringList searchRoots, QString userRoot);
  // The roots above, read from the environment at the time of the call.
  static ReportLibrary FromEnvironment();

  // The shipped folder of a code that exists, or an empty text when none does.
  QString ShippedDir(const QString& code) const;
  // Where the folders are looked for (for the "not found" message).
  QString DescribeSearch(const QString& code) const;
  QString UserDir(const QString& code) const;

  // Every definition of the code, user copies in place of shipped ones, in list order
  // (order number, then title). Throws Exception naming the file when one is invalid;
  // with faults given, an invalid file is left out and its message added there instead.
  std::vector<ReportDefinition> Load(const QString& code, QStringList* faults = nullptr) const;
  // The definition of a title; nothing when no file holds it. Throws Exception when the
  // title is not found and some file could not be read (it may be that title's).
  std::optional<ReportDefinition> Find(const QString& code, const QString& title) const;

  // Writes the definition as the user's own copy (same file name as the shipped one) and
  // returns its path; the copy is written whole or not at all. Throws Exception when the
  // definition is invalid or the file cannot be written.
  QString SaveUserCopy(ReportDefinition& definition) const;
  // Removes the user's copy of a title, so the shipped definition is used again.
  bool RemoveUserCopy(const ReportDefinition& definition) const;

private:
  std::vector<ReportDefinition> readDir(const QString& dir, bool user, QStringList* faults) const;
  QStringList m_roots;
  QString m_userRoot;
};
