#pragma once

#include "host/host_settings.h"

#include <QByteArray>
#include <QDate>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QProcess;
class QTemporaryDir;

// Run lists: many report runs from one JSON file, each run an erp-host --batch process, so
// every job goes through the same screen and checks as one batch run. The command line
// (erp-host --run-list, runlist_cli.cpp) and the host's menu drive the same three steps:
//
//   1. ParseRunList reads the file: its form and every value that can be judged alone
//      (README, "Listas de execução", holds the schema). Faults come back with their line.
//   2. PlanRunList asks one erp-host --batch --check-jobs process for the report titles and
//      company codes and has it hold each job's command line against the screen (an unknown
//      parameter, a value its field cannot hold, a variant that does not exist, a file of the
//      wrong kind: the batch run's own checks, status 2), then expands the companies ("todas":
//      every company of the database), fills the file pattern and gives each job its command
//      line and the digest of its parameters. Any fault: no job is planned, so nothing runs.
//   3. RunListRunner runs the planned jobs on worker processes and reports each job as it
//      starts and ends; a failed job never stops the others; Cancel stops them all. A job
//      whose path passes through a link out of the output folder fails without running.
//
// Output files are written by the batch run's atomic writer: a job that fails, is cancelled or
// whose process is killed leaves no file at its path (and an older file there as it was); the
// runner also removes the writer's temporary file that a killed process leaves beside it.

// A fault of a run list: the line of the file it is on (0: the file as a whole) and why.
struct RunListFault {
  int line = 0;
  QString message;
  // "lista.json, linha 7: o relatório 'X' não existe."
  QString Text(const QString& file) const;
};

// A job of the file as written, before its companies are expanded.
struct RunListEntry {
  int line = 0;  // where the job's object begins
  QString title;
  std::optional<QStringList> companies;  // nothing: "todas"
  std::vector<int> companyLines;         // the line of each company code
  QString variant;
  // Batch options without their "--", in the file's order: {"livro", "0000000001"};
  // a flag ("listar": true) has the value "true".
  std::vector<std::pair<QString, QString>> parameters;
  std::vector<int> parameterLines;
  QString format;  // "pdf", "xlsx" or "txt"; empty: the title's own
  int formatLine = 0;
  QString pattern;  // the file's path under the output folder, with {empresa} and the rest
  int patternLine = 0;
};

struct RunList {
  QString path;  // the file, as named
  std::vector<RunListEntry> entries;
};

// Reads a run list. Returns the list, or the faults (each with its line) and no list: JSON that
// does not parse, a value of the wrong type, an unknown key, a job without a title, a company
// code that is not two digits, a format other than pdf, xlsx or txt, a pattern that names an
// unknown field, is absolute, climbs out with "..", or is empty.
std::optional<RunList> ParseRunList(const QString& path, std::vector<RunListFault>* faults);
std::optional<RunList> ParseRunListText(const QString& path, const QByteArray& text,
                                        std::vector<RunListFault>* faults);

// One report run of a plan.
struct RunListJob {
  int number = 0;  // 1, 2, ... in the file's order, companies in their order
  int line = 0;    // the job's line in the file
  QString title;
  QString company;
  QString format;               // "pdf", "xlsx" or "txt"
  QString relativePath;         // under the output folder, '/' separated
  QString filePath;             // absolute
  QStringList batchArgs;        // after "erp-host --batch --settings ... ": the run itself
  QByteArray parametersDigest;  // hex SHA-256 of what the run is given (title, company, values
                                // the run types after variants and period rules, file)
};

struct RunListPlan {
  QString outputFolder;  // absolute
  QDate today;           // the date the period rules were resolved on (passed as --hoje)
  std::vector<RunListJob> jobs;
  // The database opens in one process at a time (embedded Firebird whose engine does not share
  // its files: ShareEmbeddedFirebird could not prepare it), so the runner runs one job at a
  // time whatever it is asked. A host that holds such a database open itself must close it
  // while the jobs run.
  bool oneProcessAtATime = false;
};

// Where and how the jobs run.
struct RunListEnvironment {
  QString program;          // erp-host
  QString settings;         // --settings of every batch run; empty: the embedded defaults
  QString module;           // --module; empty: beside the program
  QStringList environment;  // extra NAME=value for the processes
  // The desktop's login of the company database (typed in its login dialog): handed to the
  // check process and to every job in their environment alone, never on a command line, in a
  // file or in the summary: the password in the variable the settings' passwordEnv names, the
  // user in LRC_DB_USER (a process's environment is readable by its own user alone). Empty:
  // the processes find the password where the desktop did.
  DatabaseLogin login;
};

// Plans a parsed run list: the output folder (made when missing), today's date for the period
// rules (invalid: the computer's). Returns the plan, or the faults (with the file's lines) and
// nothing: a title the screen does not list, a company that does not exist, a job the batch run
// refuses before it fills anything (its own sentence), a file pattern that gives a name with a
// separator from a value ("{titulo}" is the title as a file name: '/' and the others become
// '-'), a file outside the folder, two jobs writing the same file, a job writing the summary;
// and, at line 0, a check process that could not run (the database did not open, say). Blocks
// while the check process runs (a few tenths of a second): a window calls it off its thread.
std::optional<RunListPlan> PlanRunList(const RunList& list, const QString& outputFolder,
                                       const QDate& today, const RunListEnvironment& environment,
                                       std::vector<RunListFault>* faults);

// What happened to a job.
struct RunListResult {
  enum class State { Waiting, Running, Written, Kept, Failed, Cancelled };
  State state = State::Waiting;
  QString message;      // the batch run's own sentence for a failure; what --resume kept
  qint64 rows = -1;     // records read; -1 unknown
  QString sha256;       // of the file written (or kept), hex
  double seconds = 0;   // of the run
  int exitStatus = -1;  // the batch run's status; -1 none (kept, cancelled, crashed)
  bool Passed() const { return state == State::Written || state == State::Kept; }
};
// "gravado", "mantido", "falhou", "cancelado", "aguardando", "executando".
QString RunListStateText(RunListResult::State state);

// The summary beside the outputs: resumo.csv (UTF-8, ';' separated, as a spreadsheet in Brazil
// opens it; fields with ';', '"' or a line break quoted), a head line and a line per job:
// trabalho;empresa;relatorio;situacao;mensagem;registros;arquivo;sha256;segundos;parametros.
QString RunListSummaryPath(const QString& outputFolder);
// A span of time as the list's lines say it, to the whole second: "12 s", "3 min 5 s", "1 h 2 min".
QString RunListDuration(double seconds);
QByteArray RunListSummary(const RunListPlan& plan, const std::vector<RunListResult>& results);
// The fields of a job's line of the summary, unquoted, in the head's order.
QStringList RunListSummaryFields(const RunListJob& job, const RunListResult& result);

// Runs a plan on worker processes. Needs a running event loop (the host's, or the command
// line's QEventLoop). The callbacks run on the thread that called Start, one at a time.
class RunListRunner : public QObject {
public:
  struct Options {
    int workers = 0;      // <= 0: one per core; 1 when the plan says oneProcessAtATime
    bool resume = false;  // keep a job's file written by an earlier run with the same parameters
  };
  RunListRunner(RunListPlan plan, RunListEnvironment environment, Options options);
  ~RunListRunner() override;

  std::function<void(int index)> jobStarted;  // index into plan().jobs
  std::function<void(int index, const RunListResult&)> jobFinished;
  std::function<void()> finished;  // after the summary was written

  // Starts the jobs (at most `workers` at once, in the plan's order). The jobs read the user's
  // variants from a copy taken here and keep their last values there: a run list never writes
  // the user's variants file (parallel writers would lose what another kept meanwhile, a
  // variant saved on the screen included). With resume, a job whose
  // file is in the output folder's summary as passed, with the same parameters' digest, and
  // still has the digest written there is Kept and not run. The summary is written when the
  // last job ends and, while they run, at most once a second, so that a run that is killed
  // can be resumed.
  void Start();
  // Stops every running job (its process is ended, its temporary file removed) and starts no
  // other: they end Cancelled. finished() follows.
  void Cancel();

  const RunListPlan& plan() const { return m_plan; }
  const std::vector<RunListResult>& results() const { return m_results; }
  bool Done() const { return m_done; }
  int Workers() const { return m_workers; }
  // Why the summary could not be written, or nothing.
  const QString& SummaryFailure() const { return m_summaryFailure; }
  // 0 when every job passed, 1 otherwise.
  int ExitStatus() const;

private:
  struct Worker;
  void startNext();
  void launch(int index);
  void jobEnded(Worker& worker);
  void writeSummary(bool force);
  void finish();

  RunListPlan m_plan;
  RunListEnvironment m_env;
  Options m_options;
  int m_workers = 1;
  std::vector<RunListResult> m_results;
  std::vector<std::unique_ptr<Worker>> m_running;
  std::size_t m_next = 0;
  bool m_cancelled = false;
  bool m_done = false;
  QElapsedTimer m_sinceSummary;
  std::unique_ptr<QTemporaryDir> m_variants;  // the jobs' copy of the user's variants
  QString m_summaryFailure;
};

// erp-host --run-list FILE [--out FOLDER] [--jobs N] [--resume] [--hoje DD/MM/AAAA]
//          [--settings FILE] [--module FILE]
// Status 0 when every job passed, 1 when one failed or was cancelled (or the summary could not
// be written), 2 when the file or the command line is wrong (nothing ran).
int RunRunList(int argc, char** argv);
