#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

// erp-host --batch: one report run without windows, through the same module, screen and
// checks as a person at the screen.
//
//   erp-host --batch --report TITLE [screen options] [--command print|preview|save|edit]
//            [--out FILE] [--settings FILE] [--dump-params] [--module FILE]
//            [--variant NAME] [--save-variant NAME] [--periodo RULE] [--hoje DD/MM/AAAA]
//
// The screen declares the options it accepts (TfrmDadosGerRel::BatchOptions: the option,
// the control it fills, its kind, length and mask); for LRC47300 --empresa CD, --livro CD,
// --imposto CD, --inicio and --fim dd/mm/aaaa, --prodini and --prodfin CD, --nivel N,
// --listar, --regime 1|2|3, --filiais A,B, --tpoper E01,S02.
//
// The module is loaded with QLibrary and opened with IniProc as the host does; the title is
// picked in the report list; the controls are filled in tab order, the focus moving on with
// Tab so every exit check runs; lists are chosen through the list dialogs with scripted
// picks; then the command button runs. --dump-params prints one JSON line per report query
// with the values it runs with: {"query":"itens","params":{"P_CDEMPRESA":"01",...}}.
//
// Before anything is filled, each value is held against its option: one longer than the
// field or with a character it refuses is a wrong command line, as is an option the screen
// does not declare. A repeated list code counts once. A date is given as dd/mm/aaaa; whether
// it exists is the date edit's check. --variant fills from a variant saved in the screen for
// the report, before the other options (which take its place where given); --save-variant
// keeps what passed the screen's checks under a name. A variant's period kept as a rule gives
// its dates on today's date, or on --hoje's; --periodo ("Mês anterior", "mes-anterior", ...)
// gives the screen's period by a rule instead of --inicio and --fim, and --save-variant then
// keeps the rule (as it keeps a rule taken from --variant; --periodo "Datas fixas" keeps the
// dates). Only the program's own lines are printed.
//
// erp-host --list-reports (or --batch --list-reports) prints the titles of the screen's report
// list, one a line.
//
// Exit status (README, "One report without windows"):
//   0 the report was made;
//   2 a wrong command line, told before anything is filled: an unknown option or title, a
//     value its field cannot hold, --command save without --out, --out with preview or edit,
//     an --out of another kind than the command writes, a --variant that does not exist;
//   3 a check of the screen failed, whatever raised it (a server that failed under the map
//     check, a list code the list dialog does not offer): its message and the control that
//     got the focus are printed; or a report's statement was refused as one that could write
//     (its message is printed);
//   1 any other failure: the report or the variant asked for could not be made (a file that
//     could not be written whole, the module or the database that did not open).
struct BatchOptions {
  QString report;
  QString command = QStringLiteral("save");
  QString out;
  QString settings;
  QString module;
  QString variant, saveVariant;
  QString period;  // --periodo: a period rule's code or name
  bool dumpParams = false;
  bool listReports = false;  // print the titles of the screen's report list and stop
  bool checkJobs = false;    // --check-jobs: check command lines read from stdin (runlist.h)
  QDate today;               // --hoje; invalid: the computer's date
  // The arguments left for the screen's options, in order; read against what the screen
  // declares once it is open.
  QStringList screenArgs;
  QString error;  // a sentence when the command line is wrong

  static BatchOptions Parse(const QStringList& args);
};

int RunBatch(int argc, char** argv);
