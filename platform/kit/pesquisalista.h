#pragma once

#include "platform/base/export.h"

#include <QString>
#include <QStringList>

class TDataSource;

// List strings are the chosen keys joined by commas ("0001,0003").
HOSTKIT_EXPORT QStringList SplitListString(const QString& list);
HOSTKIT_EXPORT QString JoinListString(const QStringList& keys);

// The multiple-choice list dialog over an open data source. titleAndEmpty is the title, a
// bar and the text shown when there is nothing to list. On OK the chosen keys are left in
// list (comma-joined, in row order); on cancel, or when there is nothing to list, list is
// left unchanged. Returns true on OK.
HOSTKIT_EXPORT bool PesquisaLista(TDataSource* dataSource, const QString& keyField,
                                  const QString& titleAndEmpty, bool flag, QString& list);
