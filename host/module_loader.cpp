/*
 * Takes a shared library from a file on disk to a running screen and back out of the process,
 * keeping the state reached so that a later call resumes there. Open checks the file, loads it,
 * finds the entry point and calls it, turning exceptions into an error text. Unload works in the
 * opposite direction: it destroys the forms whose class data lies in the library, then releases
 * the library itself. That order matters, because a form's destructor needs the module's code.
 */
#include "host/module_loader.h"

#include "platform/base/exceptions.h"
#include "platform/screenbase/application.h"
#include "platform/ui/form.h"

#include <QApplication>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

#include <dlfcn.h>

ModuleLoader::ModuleLoader(QString name, QString filePath, QString entryPoint)
    : m_name(std::move(name)),
      m_filePath(std::move(filePath)),
      m_entryPoint(std::move(entryPoint)) {}

// QLibrary does not unload when destroyed, so a module still loaded here stays in the process; the
// owner calls Unload first.
ModuleLoader::~ModuleLoader() = default;

QString ModuleLoader::StateName(State state) {
  switch (state) {
    case State::Invalid:
      return QStringLiteral("não lido");
    case State::Read:
      return QStringLiteral("lido");
    case State::Loaded:
      return QStringLiteral("carregado");
    case State::Initialized:
      return QStringLiteral("inicializado");
    case State::Running:
      return QStringLiteral("em execução");
    case State::Stopped:
      return QStringLiteral("descarregado");
  }
  return {};
}

// Only checks the file, so that a missing or unreadable module gets a message of its own instead
// of the system loader's.
bool ModuleLoader::Read() {
  const QFileInfo file(m_filePath);
  if (!file.exists()) {
    m_error = QStringLiteral("O módulo %1 não foi encontrado: o arquivo '%2' não existe.")
                  .arg(m_name, m_filePath);
    return false;
  }
  if (!file.isFile() || !file.isReadable()) {
    m_error = QStringLiteral("O módulo %1 não pôde ser lido: o arquivo '%2' não é legível.")
                  .arg(m_name, m_filePath);
    return false;
  }
  m_state = State::Read;
  return true;
}

bool ModuleLoader::Load() {
  m_library.setFileName(m_filePath);
  // Resolve everything now, so a module with a missing dependency fails here and not in
  // the middle of a call.
  m_library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
  if (!m_library.load()) {
    m_error = QStringLiteral("O módulo %1 não pôde ser carregado: %2")
                  .arg(m_name, m_library.errorString());
    return false;
  }
  m_state = State::Loaded;
  return true;
}

bool ModuleLoader::Resolve() {
  // The lookup is by plain symbol name, so the module has to export its entry point unmangled,
  // with C linkage.
  m_entry = reinterpret_cast<void (*)()>(m_library.resolve(m_entryPoint.toLatin1().constData()));
  if (!m_entry) {
    m_error = QStringLiteral(
                  "O módulo %1 foi carregado, mas não exporta o procedimento de "
                  "entrada '%2'.")
                  .arg(m_name, m_entryPoint);
    return false;
  }
  m_state = State::Initialized;
  return true;
}

bool ModuleLoader::Run() {
  QString failure;
  try {
    m_entry();
  } catch (const EAbort& e) {
    // An empty failure text means success further down, so an abort without a message is given
    // one.
    failure = e.Message().isEmpty() ? QStringLiteral("a abertura foi interrompida.") : e.Message();
    m_errorShown = true;
  } catch (const Exception& e) {
    failure = e.Message();
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  } catch (...) {
    failure = QStringLiteral("erro inesperado.");
  }
  if (!failure.isEmpty()) {
    // The module leaves the cursor as it was when its creation raised.
    Application().SetCursor(crDefault);
    m_error = QStringLiteral("O módulo %1 não conseguiu abrir a tela: %2").arg(m_name, failure);
    return false;
  }
  m_state = State::Running;
  return true;
}

bool ModuleLoader::Open() {
  m_error.clear();
  m_errorShown = false;
  // The state picks the first step. From Invalid all four steps run; from Read, after a failed
  // load, the file check is skipped; from Running only the entry point is called again. After an
  // unload everything starts over.
  if (m_state == State::Invalid || m_state == State::Stopped) {
    m_state = State::Invalid;
    if (!Read()) return false;
  }
  if (m_state == State::Read && !Load()) return false;
  if (m_state == State::Loaded && !Resolve()) return false;
  return Run();
}

namespace {

// Whether the code of an object's class lies in the library at path.
bool classComesFrom(const QObject* object, const QString& path) {
  // The address of the meta-object tells which library holds the class. A subclass declared
  // without Q_OBJECT would report the meta-object of its base, and so the base's library.
  Dl_info info{};
  if (!dladdr(object->metaObject(), &info) || !info.dli_fname) return false;
  // Canonical paths make a symbolic link and its target compare equal.
  return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath() ==
         QFileInfo(path).canonicalFilePath();
}

}  // namespace

bool ModuleLoader::Unload(QMdiArea* area) {
  m_error.clear();
  if (!m_library.isLoaded()) {
    // Nothing is in the process to release. A module never read stays Invalid; one that was read
    // but failed to load becomes Stopped.
    m_state = m_state == State::Invalid ? State::Invalid : State::Stopped;
    return true;
  }
  // The module's forms go first: their code leaves with the module.
  if (area) {
    // subWindowList returns a copy, so deleting while looping is fine; the form goes with the
    // subwindow that holds it.
    for (QMdiSubWindow* sub : area->subWindowList()) {
      auto* form = qobject_cast<TForm*>(sub->widget());
      if (form && classComesFrom(form, m_filePath)) delete sub;
    }
  }
  // Deleting a form deletes its own pop-ups, which are top-level widgets too: take the
  // forms first and delete only those still alive.
  QList<QPointer<TForm>> forms;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* form = qobject_cast<TForm*>(top);
    if (form && classComesFrom(form, m_filePath)) forms.append(form);
  }
  // A form already deleted along with an earlier one reads as null here, and deleting null does
  // nothing.
  for (const QPointer<TForm>& form : forms) delete form.data();
  // Objects waiting on deleteLater are destroyed now, while the code of their destructors is still
  // mapped.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  m_entry = nullptr;
  if (!m_library.unload()) {
    m_error = QStringLiteral("O módulo %1 não pôde ser descarregado: %2")
                  .arg(m_name, m_library.errorString());
    return false;
  }
  m_state = State::Stopped;
  return true;
}
