#pragma once

class QCoreApplication;
class QTranslator;

// Makes Qt's own dialogs (file chooser, print and preview dialogs, message box buttons) speak
// Brazilian Portuguese like the rest of the host: installs Qt's translation for pt_BR from
// Qt's translations folder. Returns the installed translator, owned by app, or nullptr with
// nothing changed when that file is not there.
QTranslator* InstallQtTranslation(QCoreApplication& app);

// The host in Brazilian Portuguese whatever the system's language: Qt's translation and the
// texts it lacks (the file types of the file chooser, the calendar's month buttons, the print
// dialog's questions), Brazilian number and date formats for everything that formats by the
// default locale, and Qt's own file dialogs in place of the desktop's. The C library formats
// numbers as C does, so that the files written by libraries (a spreadsheet's XML) never get
// a decimal comma from a Brazilian system locale.
void SetUpPortuguese(QCoreApplication& app);
