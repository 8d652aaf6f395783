/*
 * Turns the host's arguments into one HostOptions value and holds the small actions such options
 * ask for: writing the demo database, checking a report file, printing the usage and probing a
 * window. Parse neither prints nor quits; it leaves the sentence about the first mistake in error,
 * and ReportUsageError turns a sentence into output and a status. InitDatabase and VerifyReport
 * return their exit status directly. TakeScreenshot and ReportFirstPaint only arrange work for
 * later and end the application through QCoreApplication::exit, so they need a running event loop.
 */
#include "host/host_options.h"

#include "platform/base/exceptions.h"
#include "platform/db/demodatabase.h"
#include "platform/reportpack/reportproof.h"
#include "platform/screenbase/dtmdbgeral.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

HostOptions HostOptions::Parse(int argc, char** argv) {
  HostOptions o;
  // Takes the argument after the option as its value, whatever it looks like, and moves i onto it
  // so that the loop's ++i lands on the next option: for --settings at i = 1, i becomes 2 and the
  // loop goes on at 3. With nothing after the option, target keeps its value and error is set.
  auto value = [&](int& i, QString& target) {
    if (i + 1 >= argc) {
      o.error = QStringLiteral("falta o valor de %1.").arg(QString::fromLocal8Bit(argv[i]));
      return;
    }
    target = QString::fromLocal8Bit(argv[++i]);
  };
  for (int i = 1; i < argc && o.error.isEmpty(); ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    // Returns with what was read so far, leaving the rest unread, so screen options such as
    // --empresa are not refused here. They are when they stand before --batch. The checks between
    // options at the end are skipped too.
    if (arg == QLatin1String("--batch") || arg == QLatin1String("--list-reports")) {
      o.batch = true;
      return o;
    }
    if (arg == QLatin1String("--run-list")) {
      o.runList = true;
      return o;
    }
    if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
      o.help = true;
      return o;
    }
    if (arg == QLatin1String("--settings")) {
      value(i, o.settings);
    } else if (arg == QLatin1String("--open")) {
      value(i, o.open);
      // Asked only when a value was read; otherwise the sentence about the missing value would be
      // replaced by one about an unknown screen with an empty name.
      if (o.error.isEmpty() && o.open != QLatin1String("LRC47300")) {
        o.error = QStringLiteral("a tela '%1' não é conhecida (use LRC47300).").arg(o.open);
      }
    } else if (arg == QLatin1String("--init-db")) {
      o.initDbRequested = true;
      // FILE is optional: an argument starting with two dashes is the next option, so "--init-db
      // --settings x.ini" leaves initDb empty and still reads the settings.
      if (i + 1 < argc && !QString::fromLocal8Bit(argv[i + 1]).startsWith(QLatin1String("--")))
        o.initDb = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == QLatin1String("--report")) {
      value(i, o.report);
    } else if (arg == QLatin1String("--last-values")) {
      o.lastValues = true;
    } else if (arg == QLatin1String("--screenshot")) {
      value(i, o.screenshot);
    } else if (arg == QLatin1String("--first-paint")) {
      o.firstPaint = true;
    } else if (arg == QLatin1String("--high-contrast")) {
      o.highContrast = true;
    } else if (arg == QLatin1String("--verify")) {
      value(i, o.verify);
    } else if (arg == QLatin1String("--hoje")) {
      QString text;
      value(i, text);
      if (o.error.isEmpty()) o.today = ParseTodayOption(text, &o.error);
    } else if (!arg.startsWith(QLatin1String("-platform")) && arg.startsWith(QLatin1String("--"))) {
      // Only arguments with two dashes end here. Those with one dash and bare words, such as
      // "-platform offscreen", pass without an error.
      o.error = QStringLiteral("opção desconhecida: %1").arg(arg);
    }
  }
  // Checks between options wait until the loop is over, so the order on the command line does not
  // matter.
  if (o.error.isEmpty() && (!o.report.isEmpty() || o.lastValues) && o.open.isEmpty())
    o.error = QStringLiteral("--report e --last-values valem com --open LRC47300.");
  // Without FILE the database has to come from the settings file; with neither there is nothing to
  // write to.
  if (o.error.isEmpty() && o.initDbRequested && o.initDb.isEmpty() && o.settings.isEmpty())
    o.error = QStringLiteral("falta o valor de --init-db.");
  return o;
}

QDate ParseTodayOption(const QString& text, QString* error) {
  // An impossible day such as 31/02/2024 gives an invalid date. *error is written only in that
  // case, so the pointer must not be null and an earlier text in it survives a good date.
  const QDate date = QDate::fromString(text, QStringLiteral("dd/MM/yyyy"));
  if (!date.isValid())
    *error = QStringLiteral("--hoje '%1': informe uma data que exista, no formato dd/mm/aaaa.")
                 .arg(text);
  return date;
}

const char* UsageText() {
  return "uso: erp-host [--settings ARQUIVO] [--open LRC47300 [--report TÍTULO] [--last-values]]"
         " [--screenshot ARQUIVO.png] [--first-paint] [--high-contrast]\n"
         "               [--hoje DD/MM/AAAA]\n"
         "     erp-host --init-db ARQUIVO      (ARQUIVO.fdb: Firebird embutido; outro: SQLite)\n"
         "     erp-host --settings ARQUIVO.ini --init-db [ARQUIVO]   (o banco da configuração)\n"
         "     erp-host --batch --report TÍTULO [parâmetros do relatório] "
         "[--command print|preview|save|edit] [--out ARQUIVO] [--dump-params]\n"
         "               [--variant NOME] [--save-variant NOME] [--periodo REGRA] "
         "[--hoje DD/MM/AAAA]\n"
         "     erp-host --list-reports   (os títulos dos relatórios, um por linha)\n"
         "     erp-host --run-list LISTA.json [--out PASTA] [--jobs N] [--resume] "
         "[--hoje DD/MM/AAAA]\n"
         "               (os trabalhos da lista em paralelo; resumo.csv na PASTA)\n"
         "     erp-host --verify ARQUIVO   (confere o SHA-256 de um relatório em PDF, XLSX ou "
         "texto)\n"
         "     erp-host --help\n"
         "\n"
         "  --settings ARQUIVO       configurações (INI): grupos [database] e [server]; com elas,\n"
         "                           nunca o banco de demonstração\n"
         "  --open LRC47300          abre a tela ao iniciar; --report TÍTULO escolhe o relatório,\n"
         "                           --last-values traz os últimos valores\n"
         "  --screenshot ARQUIVO.png grava a imagem da janela e sai; --first-paint mede a partida\n"
         "  --high-contrast          cores de alto contraste\n"
         "  --hoje DD/MM/AAAA        a data de hoje das regras de período\n"
         "  --init-db [ARQUIVO]      grava o banco de demonstração e sai\n"
         "  --verify ARQUIVO         diz se o relatório (PDF, XLSX ou texto) está como foi gerado\n"
         "\n"
         "  Em lote (--batch), os parâmetros do relatório, como na tela:\n"
         "  --empresa CÓDIGO  --livro CÓDIGO  --imposto CÓDIGO  --inicio DD/MM/AAAA\n"
         "  --fim DD/MM/AAAA  --prodini CÓDIGO  --prodfin CÓDIGO  --nivel N  --regime 1|2|3\n"
         "  --filiais C1,C2,...  --tpoper C1,C2,...  --listar (listar produtos)\n"
         "  --command print|preview|save|edit (padrão print)  --out ARQUIVO (para save)\n"
         "  --dump-params  --variant NOME  --save-variant NOME  --periodo REGRA\n"
         "  --module ARQUIVO (o módulo da tela; padrão ao lado do programa)\n"
         "  Saída: 0 relatório feito; 1 outra falha (banco, servidor, arquivo); 2 linha de\n"
         "  comando errada; 3 uma verificação da tela falhou (a mensagem e o controle com foco).\n"
         "\n"
         "  Variáveis de ambiente:\n"
         "  LRC_DB_PASSWORD        a senha do banco (ou a variável de [database] passwordEnv);\n"
         "                         sem ela, num servidor de banco, a janela pede usuário e senha\n"
         "  LRC_DB_USER            o usuário do banco, no lugar de [database] user\n"
         "  FIREBIRD               a raiz do Firebird embutido (sem ela, uma do usuário que\n"
         "                         abre o arquivo em vários processos: ServerMode SuperClassic)\n"
         "  LRC_SERVER_TOKEN       o token de acesso ao servidor de aplicação (ou a de tokenEnv)\n"
         "  LRC_REPORTS_DIR        a pasta das definições de relatório\n"
         "  LRC_USER_REPORTS_DIR   a pasta dos relatórios editados pelo usuário\n"
         "  LRC_USER_VARIANTS_DIR  a pasta das variantes e últimos valores\n"
         "  QT_QPA_PLATFORM        a plataforma de janelas do Qt (em lote: offscreen)\n";
}

int ReportUsageError(const QString& message) {
  // The byte array made by toLocal8Bit lives until the end of this call, which is long enough for
  // constData(); a pointer kept for a later statement would dangle.
  std::fprintf(stderr, "erp-host: %s\n%s", message.toLocal8Bit().constData(), UsageText());
  return 2;
}

int InitDatabase(int argc, char** argv, const HostOptions& options) {
  QCoreApplication app(argc, argv);
  DatabaseSettings settings;
  try {
    if (!options.settings.isEmpty()) {
      // QSettings treats a missing file as an empty one without reporting an error, so the file is
      // checked first for the message to name it.
      if (!QFileInfo(options.settings).isFile())
        throw EDatabaseError(QStringLiteral("O arquivo de configuração '%1' não foi encontrado.")
                                 .arg(options.settings));
      QSettings ini(options.settings, QSettings::IniFormat);
      settings = DatabaseSettings::FromSettings(ini);
      // FILE replaces only the path; engine, host and user stay as the settings give them.
      if (!options.initDb.isEmpty()) settings.path = options.initDb;
    } else {
      // A Firebird file by its usual extension, opened by the embedded engine; else SQLite.
      settings.engine = options.initDb.endsWith(QLatin1String(".fdb"), Qt::CaseInsensitive)
                            ? DatabaseSettings::Engine::Firebird
                            : DatabaseSettings::Engine::SQLite;
      settings.path = options.initDb;
    }
    CreateDemoDatabase(settings);
  } catch (const Exception& e) {
    std::fprintf(stderr, "erp-host: %s\n", e.Message().toLocal8Bit().constData());
    return 1;
  }
  std::printf("Banco de demonstração criado em %s\n",
              settings.Describe().toLocal8Bit().constData());
  return 0;
}

int VerifyReport(const QString& path) {
  const ProofCheck check = VerifyReportFile(path);
  const bool intact = check.result == ProofCheck::Result::Intact;
  // The verdict goes to stdout only for an intact file, so a script that reads stdout gets nothing
  // for the other results.
  std::fprintf(intact ? stdout : stderr, "%s\n", check.message.toLocal8Bit().constData());
  return intact ? 0 : 1;
}

namespace {
// Event filter that reports the first paint of the widget it is installed on. It sees the event
// before the widget handles it, so the time is taken from a zero timer, which runs once control is
// back in the event loop.
class FirstPaint : public QObject {
public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !m_seen) {
      // Set before the timer fires: further paint events may arrive in between, and each would
      // otherwise print its own line.
      m_seen = true;
      // After this paint and the rest of the same update have reached the window.
      QTimer::singleShot(0, this, [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Seconds and nanoseconds become one number: 12 s and 345 ns print 12000000345. The cast
        // comes before the multiplication so that the product is computed in 64 bits.
        std::printf("first-paint %lld\n",
                    static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        // Output to a pipe is buffered; the flush hands the line to the reader before the shutdown
        // begins.
        std::fflush(stdout);
        QCoreApplication::exit(0);
      });
    }
    // The event is passed on, so the widget still paints normally.
    return QObject::eventFilter(watched, event);
  }

private:
  bool m_seen = false;
};
}  // namespace

void ReportFirstPaint(QWidget& widget) {
  // The widget is the filter's parent and deletes it. Install it before the widget is shown, or a
  // later paint is the one counted.
  widget.installEventFilter(new FirstPaint(&widget));
}

void TakeScreenshot(QWidget& window, const QString& path) {
  // Give the child windows time to be laid out and painted first.
  QTimer::singleShot(800, &window, [&window, path] {
    // save() picks the image format from the file's suffix and returns false when it cannot write,
    // which becomes exit status 1.
    const bool ok = window.grab().save(path);
    if (!ok)
      std::fprintf(stderr, "erp-host: não foi possível gravar %s\n",
                   path.toLocal8Bit().constData());
    QCoreApplication::exit(ok ? 0 : 1);
  });
}
