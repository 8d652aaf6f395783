/*
 * Edits one report definition through widgets that hold a single query of it at a time.
 * m_definition is the working copy and m_shown the index of the query on screen: showQuery fills
 * the widgets from it and keepQuery writes them back, which has to happen before a test, a save or
 * a change of query. m_saved keeps the JSON of the last loaded or saved state, and unsaved edits
 * are found by comparing against it. Handlers that can fail run inside RunHandler and use its
 * false result to stay on the current state.
 */
#include "platform/reportpack/reportdesigner.h"

#include "platform/base/exceptions.h"
#include "platform/db/connection.h"
#include "platform/kit/interaction.h"
#include "platform/reportpack/reportengine.h"
#include "platform/reportpack/reportparams.h"
#include "platform/reportpack/reportsink.h"
#include "platform/reportpack/reportsql.h"
#include "platform/ui/dispatch.h"
#include "platform/ui/look.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <optional>

namespace {

// The order must match the header labels set in the constructor; kColumnCount stays last because
// it is the number of grid columns.
enum ColumnCol { kField, kTitle, kWidth, kAlign, kFormat, kColumnCount };

const std::pair<ReportAlign, const char*> kAlignNames[] = {{ReportAlign::Left, "Esquerda"},
                                                           {ReportAlign::Right, "Direita"},
                                                           {ReportAlign::Center, "Centro"}};
const std::pair<ReportFormat, const char*> kFormatNames[] = {
    {ReportFormat::Text, "Texto"},
    {ReportFormat::Date, "Data"},
    {ReportFormat::Money, "Valor"},
    {ReportFormat::Rate, "Alíquota"},
    {ReportFormat::Quantity, "Quantidade"},
    {ReportFormat::Integer, "Inteiro"},
    {ReportFormat::Product, "Código de produto"},
    {ReportFormat::Document, "CNPJ/CPF"}};

template <class E, std::size_t N>
QComboBox* choiceBox(const std::pair<E, const char*> (&names)[N], E current) {
  // An empty combo selects its first item by itself, so a value with no entry in the table shows
  // the first name.
  auto* box = new QComboBox;
  for (const auto& [value, name] : names) {
    // The enum's number travels as item data and keepQuery casts it back, so the order of the
    // names need not follow the enum.
    box->addItem(QString::fromUtf8(name), int(value));
    if (value == current) box->setCurrentIndex(box->count() - 1);
  }
  return box;
}

// Reverses the join in showQuery: blank lines are kept, and an empty editor gives one empty line
// rather than an empty list.
QStringList linesOf(const QPlainTextEdit* edit) {
  return edit->toPlainText().split(QLatin1Char('\n'));
}

}  // namespace

// The dialog is held by reference and must outlive this window. The definition is moved into
// m_definition, so the body reads the member and not the emptied argument.
TReportDesignerWindow::TReportDesignerWindow(ReportDefinition definition,
                                             TReportDesignerDialog& dialog, ReportLibrary library,
                                             QWidget* parent)
    : QDialog(parent),
      m_definition(std::move(definition)),
      m_dialog(dialog),
      m_library(std::move(library)) {
  setObjectName(QStringLiteral("TReportDesignerWindow"));
  setWindowTitle(QStringLiteral("Editar relatório - %1").arg(m_definition.title));
  ResizeWithinScreen(this, QSize(980, 700));

  // The label shows rich text, so a title with "<" or "&" has to be escaped to appear as written.
  auto* title = new QLabel(QStringLiteral("<b>%1</b>").arg(m_definition.title.toHtmlEscaped()));
  m_origin = new QLabel;
  m_origin->setTextInteractionFlags(Qt::TextSelectableByMouse);

  cbbQuery = new QComboBox;
  // One entry per query in the same order, so a combo index is also an index into
  // m_definition.queries. The combo is filled before its signal is connected, and the first query
  // is therefore shown by the explicit call at the end.
  for (const ReportQuery& q : m_definition.queries)
    cbbQuery->addItem(q.title.isEmpty() ? q.name : q.title);

  const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  tabSql = new QTabWidget;
  edtOracle = new QPlainTextEdit;
  edtMsSql = new QPlainTextEdit;
  edtIb = new QPlainTextEdit;
  for (QPlainTextEdit* e : {edtOracle, edtMsSql, edtIb}) {
    e->setFont(mono);
    e->setLineWrapMode(QPlainTextEdit::NoWrap);
  }
  tabSql->addTab(edtOracle, QStringLiteral("Oracle / SQLite"));
  tabSql->addTab(edtMsSql, QStringLiteral("SQL Server"));
  tabSql->addTab(edtIb, QStringLiteral("InterBase / Firebird"));

  tblColumns = new QTableWidget(0, kColumnCount);
  tblColumns->setHorizontalHeaderLabels({QStringLiteral("Campo"), QStringLiteral("Título"),
                                         QStringLiteral("Largura"), QStringLiteral("Alinhamento"),
                                         QStringLiteral("Formato")});
  tblColumns->horizontalHeader()->setSectionResizeMode(kTitle, QHeaderView::Stretch);
  tblColumns->verticalHeader()->setVisible(false);
  btnAddColumn = new QPushButton(QStringLiteral("Incluir coluna"));
  btnRemoveColumn = new QPushButton(QStringLiteral("Excluir coluna"));
  edtTotals = new QLineEdit;
  edtTotals->setPlaceholderText(QStringLiteral("Campos totalizados, separados por vírgula"));

  tblResult = new QTableWidget(0, 0);
  tblResult->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lblStatus = new QLabel;
  lblStatus->setWordWrap(true);

  btnTry = new QPushButton(QStringLiteral("Testar"));
  btnSave = new QPushButton(QStringLiteral("Salvar"));
  btnRestore = new QPushButton(QStringLiteral("Restaurar original"));
  btnClose = new QPushButton(QStringLiteral("Fechar"));

  auto* queryRow = new QHBoxLayout;
  queryRow->addWidget(new QLabel(QStringLiteral("Consulta:")));
  queryRow->addWidget(cbbQuery, 1);

  auto* columnButtons = new QHBoxLayout;
  columnButtons->addWidget(btnAddColumn);
  columnButtons->addWidget(btnRemoveColumn);
  columnButtons->addStretch();
  columnButtons->addWidget(new QLabel(QStringLiteral("Totais:")));
  columnButtons->addWidget(edtTotals, 2);

  auto* columnsBox = new QWidget;
  auto* columnsLayout = new QVBoxLayout(columnsBox);
  columnsLayout->setContentsMargins(0, 0, 0, 0);
  columnsLayout->addWidget(tblColumns);
  columnsLayout->addLayout(columnButtons);

  auto* resultBox = new QWidget;
  auto* resultLayout = new QVBoxLayout(resultBox);
  resultLayout->setContentsMargins(0, 0, 0, 0);
  resultLayout->addWidget(lblStatus);
  resultLayout->addWidget(tblResult);

  auto* split = new QSplitter(Qt::Vertical);
  split->addWidget(tabSql);
  split->addWidget(columnsBox);
  split->addWidget(resultBox);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnTry);
  buttons->addStretch();
  buttons->addWidget(btnRestore);
  buttons->addWidget(btnSave);
  buttons->addWidget(btnClose);

  // Widgets created above without a parent get one when their layouts and the splitter are placed
  // under this dialog, which then deletes them with itself.
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title);
  layout->addWidget(m_origin);
  layout->addLayout(queryRow);
  layout->addWidget(split, 1);
  layout->addLayout(buttons);

  connect(cbbQuery, &QComboBox::currentIndexChanged, this, [this](int index) {
    // An invalid edit keeps the query on screen, so nothing typed is lost.
    if (!RunHandler([&] { keepQuery(m_shown); })) {
      // m_shown still names the old query, as only showQuery changes it. Moving the combo back
      // would emit currentIndexChanged and enter this handler again, so the signal is blocked
      // meanwhile.
      const QSignalBlocker block(cbbQuery);
      cbbQuery->setCurrentIndex(m_shown);
      return;
    }
    showQuery(index);
  });
  connect(btnAddColumn, &QPushButton::clicked, this, [this] {
    // The new row exists only in the grid until keepQuery reads it; the field name is a
    // placeholder to type over.
    ReportColumn c;
    c.field = QStringLiteral("CAMPO");
    addColumnRow(c);
  });
  connect(btnRemoveColumn, &QPushButton::clicked, this, [this] {
    const int row = tblColumns->currentRow();
    // currentRow is -1 when no cell is current.
    if (row >= 0) tblColumns->removeRow(row);
  });
  connect(btnTry, &QPushButton::clicked, this, [this] {
    // Replaces the "Executando a consulta..." text that a failure halfway through would leave
    // behind.
    if (!RunHandler([&] { TryQuery(); }))
      lblStatus->setText(QStringLiteral("A consulta não foi executada."));
  });
  connect(btnSave, &QPushButton::clicked, this, [this] {
    RunHandler([&] {
      const QString path = SaveUserCopy();
      UserInteraction().ShowInfo(QStringLiteral("Definição do relatório salva em '%1'.").arg(path));
    });
  });
  connect(btnRestore, &QPushButton::clicked, this, [this] {
    RunHandler([&] {
      const std::optional<int> answer = UserInteraction().Ask(
          QStringLiteral("Restaurar a definição original do relatório '%1'? A cópia salva em "
                         "'%2' será excluída%3.")
              .arg(m_definition.title, m_definition.sourcePath,
                   IsModified() ? QStringLiteral(" e as alterações não salvas serão perdidas")
                                : QString()),
          {QStringLiteral("Restaurar"), QStringLiteral("Cancelar")});
      // A question closed without a choice gives an empty optional, which also differs from 0, so
      // only the first button restores.
      if (answer != 0) return;
      if (RestoreOriginal())
        UserInteraction().ShowInfo(QStringLiteral("A definição original foi restaurada."));
    });
  });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);

  refreshOrigin();
  showQuery(m_definition.queries.empty() ? -1 : 0);
  markSaved();
}

TReportDesignerWindow::~TReportDesignerWindow() = default;

// Takes its snapshot from m_definition and not from the widgets, so it belongs after the
// definition has reached the state that counts as saved.
void TReportDesignerWindow::markSaved() {
  m_saved = m_definition.ToJson();
}

// Compares content rather than keystrokes: a width retyped as 080 for 80 reads as the same number
// and is no change by itself. Asking has a side effect, since valid edits on screen are written
// into m_definition; m_saved is untouched, so they still count as unsaved.
bool TReportDesignerWindow::IsModified() {
  try {
    return EditedDefinition().ToJson() != m_saved;
  } catch (const Exception&) {
    return true;
  }
}

void TReportDesignerWindow::reject() {
  if (IsModified()) {
    const std::optional<int> answer = UserInteraction().Ask(
        QStringLiteral("A definição do relatório '%1' foi alterada. Deseja salvar as "
                       "alterações antes de fechar?")
            .arg(m_definition.title),
        {QStringLiteral("Salvar"), QStringLiteral("Descartar"), QStringLiteral("Cancelar")});
    // Cancelling, or closing the question without an answer, keeps the window open.
    if (!answer || *answer == 2) return;
    // A save that fails keeps the window open with its edits; "Descartar" (1) goes straight on to
    // the close.
    if (*answer == 0 && !RunHandler([&] { SaveUserCopy(); })) return;
  }
  QDialog::reject();
}

void TReportDesignerWindow::refreshOrigin() {
  m_origin->setText(m_definition.userCopy
                        ? QStringLiteral("Cópia do usuário: %1").arg(m_definition.sourcePath)
                        : QStringLiteral("Definição original: %1").arg(m_definition.sourcePath));
  // Without a user copy there is nothing to remove, so restoring is offered only while one is in
  // use.
  btnRestore->setEnabled(m_definition.userCopy);
}

// Rows must be added through here: keepQuery uses the two combos of each row without checking that
// they exist. The table owns the items and combos and deletes them with the row.
void TReportDesignerWindow::addColumnRow(const ReportColumn& c) {
  const int row = tblColumns->rowCount();
  tblColumns->insertRow(row);
  tblColumns->setItem(row, kField, new QTableWidgetItem(c.field));
  tblColumns->setItem(row, kTitle, new QTableWidgetItem(c.title));
  tblColumns->setItem(row, kWidth, new QTableWidgetItem(QString::number(c.width)));
  tblColumns->setCellWidget(row, kAlign, choiceBox(kAlignNames, c.align));
  tblColumns->setCellWidget(row, kFormat, choiceBox(kFormatNames, c.format));
}

// Overwrites the widgets without storing them, so a caller that wants to keep the edits calls
// keepQuery first. An index outside the list, such as -1 for a definition with no queries, loads
// nothing.
void TReportDesignerWindow::showQuery(int index) {
  m_shown = index;
  // addColumnRow appends, so rows of the previous query would otherwise stay above the new ones.
  tblColumns->setRowCount(0);
  if (index < 0 || index >= int(m_definition.queries.size())) return;
  const ReportQuery& q = m_definition.queries[std::size_t(index)];
  edtOracle->setPlainText(q.oracle.join(QLatin1Char('\n')));
  edtMsSql->setPlainText(q.mssql.join(QLatin1Char('\n')));
  edtIb->setPlainText(q.ib.join(QLatin1Char('\n')));
  for (const ReportColumn& c : q.columns) addColumnRow(c);
  edtTotals->setText(q.totals.join(QStringLiteral(", ")));
}

void TReportDesignerWindow::keepQuery(int index) {
  if (index < 0 || index >= int(m_definition.queries.size())) return;
  ReportQuery& q = m_definition.queries[std::size_t(index)];
  q.oracle = linesOf(edtOracle);
  q.mssql = linesOf(edtMsSql);
  q.ib = linesOf(edtIb);
  // Columns are gathered aside and moved in after the last row has been read, so a bad width in
  // row 3 does not leave the query with only the first two columns.
  std::vector<ReportColumn> columns;
  for (int row = 0; row < tblColumns->rowCount(); ++row) {
    ReportColumn c;
    auto text = [&](int col) {
      const QTableWidgetItem* item = tblColumns->item(row, col);
      return item ? item->text().trimmed() : QString();
    };
    c.field = text(kField);
    c.title = text(kTitle);
    bool ok = false;
    c.width = text(kWidth).toInt(&ok);
    // An empty cell fails here as well, as does "12,5": a width has to be a whole number.
    if (!ok)
      throw Exception(QStringLiteral("A largura da coluna '%1' deve ser um número.").arg(c.field));
    c.align = ReportAlign(
        qobject_cast<QComboBox*>(tblColumns->cellWidget(row, kAlign))->currentData().toInt());
    c.format = ReportFormat(
        qobject_cast<QComboBox*>(tblColumns->cellWidget(row, kFormat))->currentData().toInt());
    columns.push_back(std::move(c));
  }
  q.columns = std::move(columns);
  q.totals.clear();
  // SkipEmptyParts drops only pieces with no characters, and the trim test drops the blank ones:
  // "VALOR, , BASE" gives VALOR and BASE.
  for (const QString& t : edtTotals->text().split(QLatin1Char(','), Qt::SkipEmptyParts))
    if (!t.trimmed().isEmpty()) q.totals << t.trimmed();
}

// Returns a copy, so what a caller does to it does not reach m_definition.
ReportDefinition TReportDesignerWindow::EditedDefinition() {
  keepQuery(m_shown);
  return m_definition;
}

// Tests the text as it stands in the editors, saved or not. The count covers the whole result, and
// with no query on screen it is 0.
qint64 TReportDesignerWindow::TryQuery() {
  keepQuery(m_shown);
  if (m_shown < 0) return 0;
  const ReportQuery& q = m_definition.queries[std::size_t(m_shown)];
  // A database server that was down at a lookup, or a SQLite file put in another's place:
  // the connection opened again before the report reads.
  RefreshConnection(SharedConnectionName(), true);
  if (!SharedConnectionOpen())
    throw Exception(QStringLiteral("O banco de dados da empresa não está aberto."));
  ReportRunContext ctx;
  ctx.dialog = &m_dialog;
  ctx.db = ReportConnection();
  // Only the text for the connected database's dialect is run; the other tabs are not exercised by
  // this test.
  const QString text = q.Text(DialectOfDatabase(ctx.db));
  // Names are checked before anything is bound or executed, so a mistyped parameter is reported by
  // its name.
  for (const QString& p : DeclaredParamNames(text))
    if (!IsReportParam(m_definition.code, p))
      throw Exception(
          QStringLiteral("O parâmetro '%1' não é um dos parâmetros dos relatórios.").arg(p));
  lblStatus->setText(QStringLiteral("Executando a consulta..."));
  // The old result goes before the query runs, so a failure in binding or execution does not leave
  // earlier rows under the new status.
  tblResult->setRowCount(0);
  tblResult->setColumnCount(0);
  // The same binding a report run uses: it also adds the parameters that only the layout's
  // conditions or the heading read.
  const TParams params = BindQueryParams(m_definition.code, q, ctx);
  ReportCursor cursor(ctx.db, text, params);
  tblResult->setColumnCount(int(cursor.ColumnNames().size()));
  tblResult->setHorizontalHeaderLabels(cursor.ColumnNames());
  // Values are shown as the reports write them: a column of the layout in its format; any
  // other date value or DT... field as dd/MM/yyyy, a number pt-BR; an empty value empty.
  std::vector<std::optional<ReportFormat>> formats;
  // Gives one entry per result column, in cursor order, so the row loop can index by column. An
  // empty entry means the format is chosen from each value's type.
  for (const QString& name : cursor.ColumnNames()) {
    const int col = q.ColumnIndex(name);
    if (col >= 0)
      formats.emplace_back(q.columns[std::size_t(col)].format);
    else if (name.startsWith(QLatin1String("DT"), Qt::CaseInsensitive))
      formats.emplace_back(ReportFormat::Date);
    else
      formats.emplace_back();
  }
  const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
  auto shown = [&](const QVariant& v, const std::optional<ReportFormat>& format) {
    if (format) return FormatCell(v, *format);
    switch (v.metaType().id()) {
      case QMetaType::QDate:
      case QMetaType::QDateTime:
        return FormatCell(v, ReportFormat::Date);
      case QMetaType::Double:
      case QMetaType::Float: {
        // Up to ten decimals, without the binary noise ("0,3", not "0,30000000000000004").
        QString t = brazil.toString(v.toDouble(), 'f', 10);
        while (t.endsWith(QLatin1Char('0'))) t.chop(1);
        // Ten fixed decimals put a comma in the text of a finite number, so the zeros of the whole
        // part are never stripped: 1500 is "1.500,0000000000", then "1.500,", and here "1.500".
        if (t.endsWith(QLatin1Char(','))) t.chop(1);
        return t;
      }
      default:
        return v.isNull() ? QString() : v.toString();
    }
  };
  qint64 rows = 0;
  while (cursor.Next()) {
    // Rows past the limit are still fetched and counted: a result of 1350 rows fills 200 grid rows
    // and returns 1350. Below the limit, rows is also the index of the next grid row.
    if (rows < kShownRows) {
      tblResult->insertRow(int(rows));
      for (int c = 0; c < cursor.ColumnNames().size(); ++c) {
        QTableWidgetItem* item =
            new QTableWidgetItem(shown(cursor.Value(c), formats[std::size_t(c)]));
        // A column without a chosen format counts as text here and keeps the default alignment,
        // even when its values are numbers.
        const ReportFormat f = formats[std::size_t(c)].value_or(ReportFormat::Text);
        if (f == ReportFormat::Money || f == ReportFormat::Rate || f == ReportFormat::Quantity ||
            f == ReportFormat::Integer)
          item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        tblResult->setItem(int(rows), c, item);
      }
    }
    ++rows;
    // Lets the window repaint while a long result is read; results under 1000 rows never get here.
    if (rows % 1000 == 0) QCoreApplication::processEvents();
  }
  // A report run throws on a layout column the result lacks; the test lists such columns in the
  // status and still shows the rows.
  QStringList missing;
  for (const ReportColumn& c : q.columns)
    if (cursor.ColumnOf(c.field) < 0) missing << c.field;
  QString status = QStringLiteral("%1 registro(s) com os parâmetros da tela (%2).")
                       .arg(rows)
                       .arg(DescribeParams(m_definition.code, params).join(QStringLiteral("; ")));
  if (!missing.isEmpty())
    status += QStringLiteral(" Campos das colunas ausentes do resultado: %1.")
                  .arg(missing.join(QStringLiteral(", ")));
  lblStatus->setText(status);
  return rows;
}

QString TReportDesignerWindow::SaveUserCopy() {
  // The library works on a copy, so if saving throws, m_definition keeps its source path and its
  // user copy flag.
  ReportDefinition d = EditedDefinition();
  const QString path = m_library.SaveUserCopy(d);
  // The path is read back from the copy after the save, then refreshOrigin shows it and enables
  // the restore button.
  m_definition.sourcePath = d.sourcePath;
  m_definition.userCopy = true;
  refreshOrigin();
  markSaved();
  return path;
}

bool TReportDesignerWindow::RestoreOriginal() {
  if (!m_library.RemoveUserCopy(m_definition)) return false;
  // The lookup comes after the removal, so that the user's copy is no longer there to be found.
  std::optional<ReportDefinition> shipped = m_library.Find(m_definition.code, m_definition.title);
  if (!shipped) return false;
  m_definition = std::move(*shipped);
  refreshOrigin();
  // Called without keepQuery, which would write the old widgets into the restored definition. The
  // original may have fewer queries: with index 3 shown and two queries restored, min(3, 1) shows
  // index 1, and with none it gives -1.
  showQuery(std::min(m_shown, int(m_definition.queries.size()) - 1));
  markSaved();
  return true;
}
