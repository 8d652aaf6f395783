#pragma once

#include <QLibrary>
#include <QString>

class QMdiArea;

// One screen module of the host (a run-time package such as libLRC47300.so) and how far
// loading it got. Open() takes it step by step to Running and calls its entry point; each
// step that fails leaves the state where it was and says in ErrorString() what failed.
class ModuleLoader {
public:
  enum class State {
    Invalid,      // nothing done yet, or the file is not there
    Read,         // the file is there and readable
    Loaded,       // the library is in the process (its unit start-up has run)
    Initialized,  // the entry point was found
    Running,      // the entry point ran and returned
    Stopped,      // unloaded (its unit shut-down has run)
  };

  ModuleLoader(QString name, QString filePath, QString entryPoint = QStringLiteral("IniProc"));
  ~ModuleLoader();
  ModuleLoader(const ModuleLoader&) = delete;
  ModuleLoader& operator=(const ModuleLoader&) = delete;

  // Loads the module if needed and calls its entry point (again when already running: the
  // module decides what a second call does). Returns false with ErrorString() set when a
  // step fails or the entry point raises.
  bool Open();
  // Destroys the module's forms in the MDI area (hidden ones too), then unloads the module.
  // Returns false with ErrorString() set when the library stays in the process.
  bool Unload(QMdiArea* area);

  State state() const { return m_state; }
  QString name() const { return m_name; }
  QString filePath() const { return m_filePath; }
  QString ErrorString() const { return m_error; }
  // Whether the module showed the failure itself already (an abort after its message).
  bool ErrorShown() const { return m_errorShown; }
  static QString StateName(State state);

private:
  bool Read();
  bool Load();
  bool Resolve();
  bool Run();

  QString m_name;
  QString m_filePath;
  QString m_entryPoint;
  QLibrary m_library;
  void (*m_entry)() = nullptr;
  State m_state = State::Invalid;
  QString m_error;
  bool m_errorShown = false;
};
