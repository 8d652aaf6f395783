#include "host/host_options.h"

#include "platform/base/exceptions.h"
#include "platform/db/demodatabase.h"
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
  auto value = [&](int& i, QString& target) {
    if (i + 1 >= argc) {
      o.error = QStringLiteral("falta o valor de %1.").arg(QString::fromLocal8Bit(argv[i]));
      return;
    }
    target = QString::fromLocal8Bit(argv[++i]);
  };
  for (int i = 1; i < argc && o.error.isEmpty(); ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == QLatin1String("--batch") || arg == QLatin1String("--list-reports")) {
      o.batch = true;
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
      if (o.error.isEmpty() && o.open != QLatin1String("LRC47300")) {
        o.error = QStringLiteral("a tela '%1' não é conhecida (use LRC47300).").arg(o.open);
      }
    } else if (arg == QLatin1String("--init-db")) {
      o.initDbRequested = true;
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
    } else if (arg == QLatin1String("--hoje")) {
      QString text;
      value(i, text);
      if (o.error.isEmpty()) o.today = ParseTodayOption(text, &o.error);
    } else if (!arg.startsWith(QLatin1String("-platform")) && arg.startsWith(QLatin1String("--"))) {
      o.error = QStringLiteral("opção desconhecida: %1").arg(arg);
    }
  }
  if (o.error.isEmpty() && (!o.report.isEmpty() || o.lastValues) && o.open.isEmpty())
    o.error = QStringLiteral("--report e --last-values valem com --open LRC47300.");
  if (o.error.isEmpty() && o.initDbRequested && o.initDb.isEmpty() && o.settings.isEmpty())
    o.error = QStringLiteral("falta o valor de --init-db.");
  return o;
}

QDate ParseTodayOption(const QString& text, QString* error) {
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
         "     erp-host --help\n";
}

int ReportUsageError(const QString& message) {
  std::fprintf(stderr, "erp-host: %s\n%s", message.toLocal8Bit().constData(), UsageText());
  return 2;
}

int InitDatabase(int argc, char** argv, const HostOptions& options) {
  QCoreApplication app(argc, argv);
  DatabaseSettings settings;
  try {
    if (!options.settings.isEmpty()) {
      if (!QFileInfo(options.settings).isFile())
        throw EDatabaseError(QStringLiteral("O arquivo de configuração '%1' não foi encontrado.")
                                 .arg(options.settings));
      QSettings ini(options.settings, QSettings::IniFormat);
      settings = DatabaseSettings::FromSettings(ini);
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

namespace {
class FirstPaint : public QObject {
public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !m_seen) {
      m_seen = true;
      // After this paint and the rest of the same update have reached the window.
      QTimer::singleShot(0, this, [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("first-paint %lld\n",
                    static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
        QCoreApplication::exit(0);
      });
    }
    return QObject::eventFilter(watched, event);
  }

private:
  bool m_seen = false;
};
}  // namespace

void ReportFirstPaint(QWidget& widget) {
  widget.installEventFilter(new FirstPaint(&widget));
}

void TakeScreenshot(QWidget& window, const QString& path) {
  // Give the child windows time to be laid out and painted first.
  QTimer::singleShot(800, &window, [&window, path] {
    const bool ok = window.grab().save(path);
    if (!ok)
      std::fprintf(stderr, "erp-host: não foi possível gravar %s\n",
                   path.toLocal8Bit().constData());
    QCoreApplication::exit(ok ? 0 : 1);
  });
}
