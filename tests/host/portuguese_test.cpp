// The host in Portuguese on a system whose language is not: run by CTest under a C and an
// English locale. The host's set-up runs as in erp-host; then the calendar of the date edit,
// the save dialog and a failed spreadsheet speak Portuguese.

#include "host/qt_translation.h"
#include "platform/base/exceptions.h"
#include "platform/kit/dateeditplus.h"
#include "platform/kit/filedialog.h"
#include "platform/reportpack/reportsink.h"
#include "tests/platform/ui_testing.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QCalendarWidget>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// QLocale::system() reports the environment's language, while QLocale() is the default that the
// set-up changes. The first must differ from Portuguese and the second must be pt_BR, otherwise
// the other tests could pass without the set-up doing anything.
TEST(Portuguese, TheSystemLocaleIsNotPortuguese) {
  // What the other tests prove holds only if the system speaks something else.
  EXPECT_NE(QLocale::system().language(), QLocale::Portuguese)
      << QLocale::system().name().toStdString();
  EXPECT_EQ(QLocale().name(), QStringLiteral("pt_BR")) << "the host's default locale";
}

TEST(Portuguese, CalendarShowsTheWeekdayNamesOfTheEditAndPortugueseMonths) {
  TDateEditPlus edit;
  edit.NomeSemana = {QStringLiteral("Domingo"), QStringLiteral("Segunda"), QStringLiteral("Terça"),
                     QStringLiteral("Quarta"),  QStringLiteral("Quinta"),  QStringLiteral("Sexta"),
                     QStringLiteral("Sábado")};
  edit.SetDate(QDateTime(QDate(2026, 3, 10), QTime(0, 0)));
  edit.show();
  edit.DropDown();
  QCalendarWidget* calendar = edit.Calendar();
  ASSERT_NE(calendar, nullptr);
  // The button and view names are those Qt gives the inner parts of QCalendarWidget. findChild
  // returns null if one is not found, hence an assertion before each use.
  auto* month = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
  ASSERT_NE(month, nullptr);
  EXPECT_EQ(month->text(), QStringLiteral("março"));
  auto* previous = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_prevmonth"));
  ASSERT_NE(previous, nullptr);
  EXPECT_EQ(previous->toolTip(), QStringLiteral("Mês anterior"));
  auto* cells = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
  ASSERT_NE(cells, nullptr);
  auto* row = dynamic_cast<TWeekdayRowDelegate*>(cells->itemDelegate());
  ASSERT_NE(row, nullptr) << "the weekday row is drawn with the edit's names";
  QStringList names;
  // Column 0 is Sunday, the first entry of NomeSemana, and each name is cut to three letters:
  // "Terça" gives "Ter" and "Sábado" gives "Sáb".
  for (int column = 0; column < 7; ++column) names << row->WeekdayName(column);
  EXPECT_EQ(names, (QStringList{"Dom", "Seg", "Ter", "Qua", "Qui", "Sex", "Sáb"}));
  calendar->hide();
}

TEST(Portuguese, SaveDialogLabelsTypesAndDates) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Relatórios")));
  QFile file(dir.filePath(QStringLiteral("vendas.xlsx")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // 1536 bytes are 1.5 times 1024, which the size column must show as "1,5 kB" with a decimal
  // comma. The file is closed before the dialog opens, so the full size is on disk when the folder
  // is listed.
  file.write(QByteArray(1536, 'x'));
  file.close();

  const auto dialog = MakeSaveFileDialog(nullptr, QStringLiteral("Salvar relatório"),
                                         dir.filePath(QStringLiteral("novo.xlsx")),
                                         QStringLiteral("Planilha Excel (*.xlsx)"));
  // show() returns at once, so the test can inspect the dialog; exec() would block until someone
  // closed it.
  dialog->show();
  QStringList labels;
  for (QLabel* l : dialog->findChildren<QLabel*>()) labels << l->text();
  for (const char* text : {"Procurar em:", "&Nome do arquivo:", "Arquivos do tipo:"})
    EXPECT_TRUE(labels.contains(QString::fromUtf8(text))) << text;
  QStringList buttons;
  for (QPushButton* b : dialog->findChildren<QPushButton*>()) buttons << b->text();
  EXPECT_TRUE(buttons.contains(QStringLiteral("&Salvar"))) << buttons.join('|').toStdString();
  EXPECT_TRUE(buttons.contains(QStringLiteral("Cancelar"))) << buttons.join('|').toStdString();

  // The list of the folder: the model the views show is the dialog's own over Qt's files.
  ASSERT_NE(dialog->proxyModel(), nullptr);
  auto* files = qobject_cast<QFileSystemModel*>(dialog->proxyModel()->sourceModel());
  ASSERT_NE(files, nullptr);
  // Finds the entry by path in Qt's file model, then maps it through the proxy, so the text is
  // what the views show and not Qt's own wording. Columns are 1 for size, 2 for type and 3 for
  // date.
  auto cell = [&](const QString& name, int column) {
    const QModelIndex source = files->index(dir.filePath(name), column);
    return dialog->proxyModel()->mapFromSource(source).data().toString();
  };
  // QFileSystemModel gathers file details in the background, so a valid index may not have its
  // details yet. Waiting for a filled date column keeps the checks below from reading an
  // unfinished row.
  ASSERT_TRUE(WaitFor([&] {
    return files->index(dir.filePath(QStringLiteral("vendas.xlsx"))).isValid() &&
           !cell(QStringLiteral("vendas.xlsx"), 3).isEmpty();
  }));
  EXPECT_EQ(cell(QStringLiteral("Relatórios"), 2), QStringLiteral("Pasta"));
  EXPECT_EQ(cell(QStringLiteral("vendas.xlsx"), 2), QStringLiteral("Arquivo XLSX"));
  EXPECT_EQ(cell(QStringLiteral("vendas.xlsx"), 1), QStringLiteral("1,5 kB"));
  // The expected text is built from the file's own time with a fixed pattern, so it depends on
  // neither the locale nor the moment the test runs.
  const QString date = QFileInfo(file).lastModified().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
  EXPECT_EQ(cell(QStringLiteral("vendas.xlsx"), 3), date);
  // The same words where Qt's own dialogs ask its icon provider (the print dialog's file).
  EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder"),
            QStringLiteral("Pasta"));
  dialog->reject();
}

TEST(Portuguese, AFailedSpreadsheetIsReportedInPortugueseWithFileAndCause) {
  QTemporaryDir dir;
  // The subfolder is never created inside the fresh temporary directory, which makes the missing
  // folder the cause of the failure. Its space and accent must also come through intact in the
  // message.
  const QString path = dir.filePath(QStringLiteral("não existe/vendas.xlsx"));
  try {
    // Any of the three calls may raise; the test does not fix which. ADD_FAILURE is reached only
    // when none of them does.
    const std::unique_ptr<ReportSink> sink = MakeXlsxSink(path);
    sink->Begin(ReportHeading{});
    sink->End();
    ADD_FAILURE() << "the spreadsheet was written into a folder that is not there";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              QStringLiteral("O arquivo '%1' não pôde ser criado: a pasta '%2' não existe.")
                  .arg(path, QFileInfo(path).absolutePath()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Qt reads this variable while QApplication is constructed, so it must be set first. A value
  // already given is kept, and an empty or unset one becomes "offscreen".
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  // Must come before the tests run, as they all rely on the default locale and translations it
  // sets up.
  SetUpPortuguese(app);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
