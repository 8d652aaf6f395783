/*
 * Puts Brazilian Portuguese over the texts Qt shows by itself. Two translators are installed, a
 * small built-in table and Qt's own qtbase file; Qt asks the one installed last first, so the
 * table answers for what the file leaves out. The rest sets state of the whole process: the
 * default locale, the choice of dialogs and the C library's number format.
 */
#include "host/qt_translation.h"

#include <QCoreApplication>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <clocale>

namespace {

// Texts of Qt that its pt_BR translation does not hold.
class MissingQtTexts final : public QTranslator {
public:
  using QTranslator::QTranslator;

  // No translation file is loaded into this object, so the base class would report it as empty.
  bool isEmpty() const override { return false; }

  QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                    int /*n*/) const override {
    static const QHash<QByteArray, QString> texts = {
        {"QAbstractFileIconProvider|Drive", QStringLiteral("Unidade")},
        {"QAbstractFileIconProvider|Folder", QStringLiteral("Pasta")},
        {"QAbstractFileIconProvider|File", QStringLiteral("Arquivo")},
        {"QAbstractFileIconProvider|%1 File", QStringLiteral("Arquivo %1")},
        {"QAbstractFileIconProvider|Shortcut", QStringLiteral("Atalho")},
        {"QFileDialog|Cancel", QStringLiteral("Cancelar")},
        {"QCalendarWidget|Previous Month", QStringLiteral("Mês anterior")},
        {"QCalendarWidget|Next Month", QStringLiteral("Próximo mês")},
        {"QCalendarWidget|Today", QStringLiteral("Hoje")},
        {"QCalendarWidget|Week", QStringLiteral("Semana")},
        {"QPrintDialog|File exists", QStringLiteral("O arquivo já existe")},
        {"QPrintDialog|<qt>Do you want to overwrite it?</qt>",
         QStringLiteral("<qt>Deseja substituí-lo?</qt>")},
        {"QUnixPrintWidget|Print To File ...", QStringLiteral("Imprimir para arquivo...")},
        {"QPrintPreviewDialog|Export to PostScript", QStringLiteral("Exportar como PostScript")},
        {"QPrintPreviewDialog|Close", QStringLiteral("Fechar")},
    };
    // Context and source text make one key: "QFileDialog" and "Cancel" look up
    // "QFileDialog|Cancel" and give "Cancelar".
    const auto it = texts.constFind(QByteArray(context) + '|' + source);
    // A null QString means "not translated here", and Qt then goes on to the next translator.
    return it == texts.constEnd() ? QString() : *it;
  }
};

}  // namespace

QTranslator* InstallQtTranslation(QCoreApplication& app) {
  auto* translator = new QTranslator(&app);
  if (!translator->load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    // Deleted at once; otherwise an unused translator would stay with app until it ends.
    delete translator;
    return nullptr;
  }
  return translator;
}

void SetUpPortuguese(QCoreApplication& app) {
  // Asked after Qt's translation, which answers first for what it holds.
  QCoreApplication::installTranslator(new MissingQtTexts(&app));
  InstallQtTranslation(app);
  QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  // QCoreApplication took the system's locale for the C library; numbers stay C.
  std::setlocale(LC_NUMERIC, "C");
}
