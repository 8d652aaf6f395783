#pragma once

#include <QString>
#include <QStringList>

// erp-host --batch: one report run without windows, through the same module, screen and
// checks as a person at the screen.
//
//   erp-host --batch --report TITLE [--empresa CD] [--livro CD] [--imposto CD]
//            [--inicio dd/mm/yyyy] [--fim dd/mm/yyyy] [--prodini CD] [--prodfin CD]
//            [--nivel N] [--regime 1|2|3] [--listar] [--filiais A,B] [--tpoper E01,S02]
//            [--command print|preview|save|edit] [--out FILE] [--settings FILE]
//            [--dump-params] [--module FILE] [--variant NAME] [--save-variant NAME]
//
// The module is loaded with QLibrary and opened with IniProc as the host does; the title is
// picked in the report list; the controls are filled in tab order, the focus moving on with
// Tab so every exit check runs; lists are chosen through the list dialogs with scripted
// picks; then the command button runs. --dump-params prints one JSON line per report query
// with the values it runs with: {"query":"itens","params":{"P_CDEMPRESA":"01",...}}.
//
// Before anything is filled, each value is held against its field: one longer than the field
// or with a character it refuses is a wrong command line. A repeated list code counts once. A
// date is given as dd/mm/aaaa; whether it exists is the date edit's check. --variant fills
// from a variant saved in the screen for the report, before the other options (which take
// its place where given); --save-variant keeps what passed the screen's checks under a name.
// Only the program's own lines are printed.
//
// Exit status: 0 done; 3 a check of the screen failed, whatever raised it (its message and
// the control that got the focus are printed); 1 any other failure (the message is printed);
// 2 a wrong command line.
struct BatchOptions {
  QString report;
  QString empresa, livro, imposto, inicio, fim, prodIni, prodFin, nivel;
  int regime = 0;  // 1..3; 0: not given
  bool listar = false;
  bool filiaisGiven = false, tpOperGiven = false;
  QStringList filiais, tpOper;
  QString command = QStringLiteral("save");
  QString out;
  QString settings;
  QString module;
  QString variant, saveVariant;
  bool dumpParams = false;
  QString error;  // a sentence when the command line is wrong

  static BatchOptions Parse(const QStringList& args);
};

int RunBatch(int argc, char** argv);
