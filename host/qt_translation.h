#pragma once

class QCoreApplication;
class QTranslator;

// Makes Qt's own dialogs (file chooser, print and preview dialogs, message box buttons) speak
// Brazilian Portuguese like the rest of the host: installs Qt's translation for pt_BR from
// Qt's translations folder. Returns the installed translator, owned by app, or nullptr with
// nothing changed when that file is not there.
QTranslator* InstallQtTranslation(QCoreApplication& app);
