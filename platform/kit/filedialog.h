#pragma once

#include "platform/base/export.h"

#include <QFileDialog>
#include <QString>

#include <memory>

// The kit's file dialogs: Qt's own dialog, never the desktop's (which speaks the system's
// language), with its labels in Portuguese and the files' dates and sizes as a Brazilian
// reader writes them (dd/MM/aaaa HH:mm, "1,5 MB"), whatever the system locale.

// The save dialog, ready to be shown: caption, the proposed path (folder and name) and the
// filter ("Planilha Excel (*.xlsx)").
HOSTKIT_EXPORT std::unique_ptr<QFileDialog> MakeSaveFileDialog(QWidget* parent,
                                                               const QString& caption,
                                                               const QString& path,
                                                               const QString& filter);
// Shows the save dialog: the chosen path, or empty when the user cancelled.
HOSTKIT_EXPORT QString SaveFileName(QWidget* parent, const QString& caption, const QString& path,
                                    const QString& filter);
