#pragma once

#include "host/runlist.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QThread;

// "Executar lista…" of the menu "Relatório": a run list (host/runlist.h) run from the
// desktop. The user names the list and the output folder, the number of jobs at a time and
// whether the files of an earlier run are kept (--resume); "Executar" checks the whole list
// first (its faults shown with their lines, nothing run), then runs the jobs: a row per job
// with its bar (moving while the job runs, full when it ended) and its state, and a bar of
// the whole list with the time left. "Cancelar" stops the running jobs and starts no other:
// none leaves a file at its path, nor the writer's temporary file. At the end each row is the
// job's line of resumo.csv, written in the folder, and a line says how many passed.
//
// The window is not modal: the desktop goes on while the list runs. Closing it while a list
// runs asks first, and cancels.
class RunListDialog : public QDialog {
  Q_OBJECT
public:
  explicit RunListDialog(RunListEnvironment environment, QWidget* parent = nullptr);
  ~RunListDialog() override;

  // Checks the list of the fields and runs it, as "Executar" does; false when it could not
  // start (a field empty, a fault of the list: already shown).
  bool Execute();
  void Cancel();
  bool Running() const;

  QLineEdit* edtLista = nullptr;
  QPushButton* btnLista = nullptr;
  QLineEdit* edtPasta = nullptr;
  QPushButton* btnPasta = nullptr;
  QSpinBox* spnProcessos = nullptr;
  QCheckBox* chkRetomar = nullptr;
  QTableWidget* tblTrabalhos = nullptr;
  QProgressBar* barTotal = nullptr;
  QLabel* lblSituacao = nullptr;
  QPushButton* btnExecutar = nullptr;
  QPushButton* btnCancelar = nullptr;
  QPushButton* btnFechar = nullptr;

  // The bar of a job's row.
  QProgressBar* JobBar(int index) const;
  // The runner of the list that runs or ran last; nullptr before the first.
  const RunListRunner* Runner() const { return m_runner.get(); }

protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

private:
  struct Checked;
  void planned();
  void start(RunListPlan plan);
  void jobStarted(int index);
  void jobFinished(int index, const RunListResult& result);
  void finished();
  void showRow(int index);
  void showTotal();
  void setBusy(bool checking, bool running);
  bool askToStop();

  RunListEnvironment m_env;
  std::unique_ptr<RunListRunner> m_runner;
  QThread* m_check = nullptr;  // the list's check, off the desktop's thread
  std::shared_ptr<Checked> m_checked;
  std::vector<QProgressBar*> m_bars;
  int m_done = 0;
  int m_ran = 0;
  qint64 m_startedMs = 0;
};
