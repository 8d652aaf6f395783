#pragma once

#include <QDate>
#include <QString>

class QWidget;

// The host's command line.
struct HostOptions {
  QString settings;              // --settings FILE
  QString open;                  // --open LRC47300
  QString report;                // --report TITLE: with --open, the report chosen in the screen
  bool lastValues = false;       // --last-values: with --open, the screen's "Últimos valores"
  QString initDb;                // --init-db [FILE]
  bool initDbRequested = false;  // --init-db given (FILE may come from --settings)
  QString screenshot;            // --screenshot FILE: saves a picture of the main window and quits
  bool firstPaint = false;       // --first-paint: prints when the first window painted and quits
  bool highContrast = false;     // --high-contrast: the high-contrast palette
  QDate today;                   // --hoje DD/MM/AAAA: the date period rules resolve against
  QString verify;                // --verify FILE: checks a report file's digest and quits
  bool batch = false;            // --batch: handed whole to the batch runner
  bool runList = false;          // --run-list: handed whole to the run list (runlist.h)
  bool help = false;             // --help / -h: print the usage and quit
  QString error;                 // a sentence for the user when the command line is wrong

  static HostOptions Parse(int argc, char** argv);
};

// The date of --hoje: DD/MM/AAAA, a day that exists; an invalid date and the sentence for the
// user in *error otherwise.
QDate ParseTodayOption(const QString& text, QString* error);
// The usage text of the command line.
const char* UsageText();
// Prints "erp-host: <message>" and the usage to stderr; returns the exit status 2.
int ReportUsageError(const QString& message);
// Writes the demo database: with --settings, the database of its [database] group (a
// Firebird server included), at FILE when one is given; without, FILE (Firebird embedded
// for a .fdb name, else SQLite). 0 on success, 1 with the error on stderr.
int InitDatabase(int argc, char** argv, const HostOptions& options);
// --verify FILE: says whether the report file is as it was made; 0 when it is, 1 when it was
// changed, carries no digest or cannot be read.
int VerifyReport(const QString& path);
// Saves a picture of the window once what is open has been drawn, then quits.
void TakeScreenshot(QWidget& window, const QString& path);
// Once `widget` has painted for the first time, prints "first-paint <ns>" (CLOCK_MONOTONIC,
// the clock a start-up benchmark reads before it starts the program) and quits.
void ReportFirstPaint(QWidget& widget);
