/*
 * Builds the base report screen, a command bar above a box of parameters with the report list, and
 * runs its print, preview, save and edit commands. A shortcut clicks its button, and the button's
 * handler calls RunReportCommand, which fills a request from the form and runs it before
 * returning. Meanwhile m_commandRunning is set, and FormClose turns a close away instead of hiding
 * the form. EndCommandForClose then asks the user where work would be lost and ends the command's
 * modal window. Once the command has returned, the guard in RunReportCommand queues the close that
 * was put off.
 */
#include "platform/screenbase/frmdadosgerrel.h"

#include "platform/kit/environment.h"
#include "platform/kit/interaction.h"
#include "platform/reportpack/reportdesigner.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/dispatch.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressDialog>

#include <utility>

namespace {

// One picture per command. The switch in commandIcon has no default, so a value added here without
// a case there gives a fully transparent icon.
enum class Glyph { Print, Preview, SaveAs, Edit };

QIcon commandIcon(Glyph glyph) {
  QPixmap pm(16, 16);
  // A new pixmap has undefined content, so it is cleared before the painter draws on it.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink(50, 50, 60);
  p.setPen(QPen(ink, 1));
  switch (glyph) {
    case Glyph::Print:
      p.setBrush(Qt::white);
      // The half coordinates keep the lines sharp under antialiasing: a pen 1 wide centred on x =
      // 4.5 covers exactly the pixel column from 4 to 5.
      p.drawRect(QRectF(4.5, 1.5, 7, 5));
      p.setBrush(QColor(170, 170, 180));
      p.drawRoundedRect(QRectF(1.5, 6.5, 13, 6), 1.5, 1.5);
      p.setBrush(Qt::white);
      // Drawn after the body, which reaches down to 12.5, so this sheet, starting at 10.5, lies
      // over its lower edge.
      p.drawRect(QRectF(4.5, 10.5, 7, 4));
      p.fillRect(QRectF(11.5, 8, 1.5, 1.5), QColor(40, 160, 60));
      break;
    case Glyph::Preview:
      p.setBrush(Qt::white);
      p.drawRect(QRectF(1.5, 1.5, 9, 12));
      p.setPen(QPen(QColor(30, 60, 120), 1.4));
      p.setBrush(QColor(170, 210, 245));
      p.drawEllipse(QRectF(6.5, 6.5, 6, 6));
      p.setPen(QPen(QColor(90, 60, 30), 2.2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(12, 12), QPointF(14.5, 14.5));
      break;
    case Glyph::SaveAs:
      p.setBrush(QColor(60, 90, 160));
      p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 1.5, 1.5);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(4.5, 1.5, 7, 5));
      p.setBrush(QColor(200, 200, 210));
      p.drawRect(QRectF(4.5, 9.5, 7, 5));
      break;
    case Glyph::Edit: {
      p.setBrush(QColor(240, 200, 80));
      QPainterPath pencil;
      pencil.moveTo(3, 13);
      pencil.lineTo(4, 10);
      pencil.lineTo(11.5, 2.5);
      pencil.lineTo(13.5, 4.5);
      pencil.lineTo(6, 12);
      pencil.closeSubpath();
      p.drawPath(pencil);
      p.drawLine(QPointF(2, 15), QPointF(14, 15));
      break;
    }
  }
  return QIcon(pm);
}

// A command button placed right of the one before (left: where the next one goes).
TSpeedButton* commandButton(QWidget* parent, const QString& name, const QString& caption,
                            Glyph glyph, int& left) {
  auto* b = new TSpeedButton(parent);
  b->Name = name;
  b->SetCaption(caption);
  b->setIcon(commandIcon(glyph));
  b->setIconSize(QSize(16, 16));
  // Measured once the caption and the icon are set, since both count in the width. With left at 2
  // and a width of 80, the next button starts at 83, leaving a gap of one pixel.
  const int width = b->sizeHint().width();
  b->SetBounds(left, 2, width, 23);
  left += width + 1;
  return b;
}

// The tooltip of a command: its name, its shortcut and its mnemonic ("Imprimir (Ctrl+P,
// Alt+I)").
QString commandTip(const QString& caption, const QKeySequence& shortcut) {
  QStringList keys;
  if (!shortcut.isEmpty()) keys << shortcut.toString(QKeySequence::NativeText);
  // Empty for a caption without an ampersand, and the tip then leaves the mnemonic out.
  // "&Visualizar" with F8 gives "Visualizar (F8, Alt+V)".
  const QKeySequence mnemonic = QKeySequence::mnemonic(caption);
  if (!mnemonic.isEmpty()) keys << mnemonic.toString(QKeySequence::NativeText);
  QString name = caption;
  name.remove(QLatin1Char('&'));
  return keys.isEmpty() ? name
                        : QStringLiteral("%1 (%2)").arg(name, keys.join(QStringLiteral(", ")));
}

}  // namespace

TfrmDadosGerRel::TfrmDadosGerRel(QWidget* parent) : TForm(parent) {
  Name = QStringLiteral("frmDadosGerRel");
  // The bar and the parameter box fill this height exactly: 27 + 300 = 327. A change to one of the
  // three needs the others adjusted.
  SetClientSize(551, 327);

  panMenu = new TPanel(this);
  panMenu->Name = QStringLiteral("panMenu");
  panMenu->SetBounds(0, 0, 551, 27);
  // The parameter box has order 0, so the keyboard reaches the parameters before the commands,
  // although the bar lies above them.
  panMenu->TabOrder = 1;
  int left = 2;
  sbtPrint = commandButton(panMenu, QStringLiteral("sbtPrint"), QStringLiteral("&Imprimir"),
                           Glyph::Print, left);
  sbtPreview = commandButton(panMenu, QStringLiteral("sbtPreview"), QStringLiteral("&Visualizar"),
                             Glyph::Preview, left);
  sbtSalvarComo = commandButton(panMenu, QStringLiteral("sbtSalvarComo"),
                                QStringLiteral("&Salvar como"), Glyph::SaveAs, left);
  sbtReportEdit = commandButton(panMenu, QStringLiteral("sbtReportEdit"),
                                QStringLiteral("&Editar relatório"), Glyph::Edit, left);
  int order = 0;
  for (TSpeedButton* b : {sbtPrint, sbtPreview, sbtSalvarComo, sbtReportEdit})
    b->TabOrder = order++;
  lblCodRel = new TLabel(panMenu);
  lblCodRel->Name = QStringLiteral("lblCodRel");
  lblCodRel->SetBounds(420, 7, 50, 13);
  lblCodRel->setAlignment(Qt::AlignRight | Qt::AlignTop);
  lblCodTela = new TLabel(panMenu);
  lblCodTela->Name = QStringLiteral("lblCodTela");
  lblCodTela->SetBounds(496, 7, 50, 13);
  lblCodTela->setAlignment(Qt::AlignRight | Qt::AlignTop);
  // The codes are a discreet note beside the commands.
  QFont codeFont = ControlFont(TFontKind::Form);
  codeFont.setPixelSize(10);
  for (TLabel* code : {lblCodRel, lblCodTela}) {
    code->setFont(codeFont);
    code->setForegroundRole(QPalette::PlaceholderText);
  }
  // These labels show bare codes with no caption beside them; the description tells a screen
  // reader which code is which.
  lblCodRel->setAccessibleDescription(QStringLiteral("Código do relatório"));
  lblCodTela->setAccessibleDescription(QStringLiteral("Código da tela"));

  grbDadosRel = new TGroupBox(this);
  grbDadosRel->Name = QStringLiteral("grbDadosRel");
  grbDadosRel->SetBounds(0, 27, 551, 300);
  grbDadosRel->TabOrder = 0;
  // The parameter controls draw the form's font unless they set their own.
  grbDadosRel->setFont(ControlFont(TFontKind::Form));

  panRelat = new TPanel(grbDadosRel);
  panRelat->Name = QStringLiteral("panRelat");
  panRelat->SetBounds(2, 12, 547, 32);
  panRelat->TabOrder = 0;
  panRelat->setFrameStyle(QFrame::NoFrame);
  lblRelatorio = new TLabel(panRelat);
  lblRelatorio->Name = QStringLiteral("lblRelatorio");
  lblRelatorio->SetCaption(QStringLiteral("Relatório"));
  lblRelatorio->SetBounds(4, 9, 94, 13);
  cbbReportNames = new TComboBox(panRelat, TComboBoxStyle::DropDownList);
  cbbReportNames->Name = QStringLiteral("cbbReportNames");
  cbbReportNames->SetBounds(100, 6, 440, 21);
  cbbReportNames->TabOrder = 0;
  LabelControl(lblRelatorio, cbbReportNames);

  bvlSeparator = new TBevel(grbDadosRel);
  bvlSeparator->Name = QStringLiteral("bvlSeparator");
  bvlSeparator->SetBounds(2, 45, 547, 2);

  msgPadrao = MakeComponent<TMessages>();
  msgPadrao->Name = QStringLiteral("msgPadrao");
  msgPadrao->Messages = FormMessages();
  rpddPadrao = MakeComponent<TReportDesignerDialog>();
  rpddPadrao->Name = QStringLiteral("rpddPadrao");

  // The commands' shortcuts click their buttons, whose OnClick the derived form may bind
  // again: the handler in force is the one that runs.
  auto command = [this](TSpeedButton* button, const QKeySequence& shortcut) {
    // The action takes the button's name with its three-letter prefix replaced: sbtPrint gives
    // actPrint.
    QAction* a =
        MakeCommand(QStringLiteral("act") + button->Name.mid(3), button->Caption(), shortcut);
    // With the button as context object, the connection ends when the button is destroyed, so the
    // captured pointer is not used after that.
    connect(a, &QAction::triggered, button, [button] { button->click(); });
    button->setToolTip(commandTip(button->Caption(), shortcut));
    AddCommand(a);
    return a;
  };
  actPrint = command(sbtPrint, QKeySequence(Qt::CTRL | Qt::Key_P));
  actPreview = command(sbtPreview, QKeySequence(Qt::Key_F8));
  actSalvarComo = command(sbtSalvarComo, QKeySequence(Qt::CTRL | Qt::Key_S));
  actReportEdit = command(sbtReportEdit, QKeySequence(Qt::CTRL | Qt::Key_E));

  // Bound here but raised later: Adopt runs OnCreate after the derived constructor has finished,
  // so that constructor can still bind its own handlers, and FormCreate asks ReportCode of a
  // complete object.
  OnCreate = Bind(this, &TfrmDadosGerRel::FormCreate);
  OnActivate = Bind(this, &TfrmDadosGerRel::FormActivate);
  OnClose = Bind(this, &TfrmDadosGerRel::FormClose);
  sbtPrint->OnClick = Bind(this, &TfrmDadosGerRel::sbtPrintClick);
  sbtPreview->OnClick = Bind(this, &TfrmDadosGerRel::sbtPreviewClick);
  sbtSalvarComo->OnClick = Bind(this, &TfrmDadosGerRel::sbtSalvarComoClick);
  sbtReportEdit->OnClick = Bind(this, &TfrmDadosGerRel::sbtReportEditClick);
}

TfrmDadosGerRel::~TfrmDadosGerRel() = default;

// Adds a connection and replaces none: binding the same action twice runs both handlers. The
// handler receives the action as its sender, and the connection ends with the form or the action.
void TfrmDadosGerRel::BindCommand(QAction* action, TNotifyEvent handler) {
  connect(action, &QAction::triggered, this,
          [action, handler = std::move(handler)] { RunHandler([&] { handler(action); }); });
}

QAction* TfrmDadosGerRel::MakeCommand(const QString& name, const QString& text,
                                      const QKeySequence& shortcut) {
  auto* a = new QAction(text, this);
  a->setObjectName(name);
  a->setShortcut(shortcut);
  // Within the host's MDI area a window shortcut acts only in the active child window.
  a->setShortcutContext(Qt::WindowShortcut);
  // A shortcut works only for an action that belongs to a widget; being a child of the form gives
  // the action an owner but does not do this.
  addAction(a);
  return a;
}

void TfrmDadosGerRel::FormCreate(QObject*) {
  // Each screen reads the code pictures anew: a picture changed in the company database
  // reaches the next screen created, and stays the same while that screen lives.
  ResetPictures();
  cbbReportNames->SetItems(ReportTitles(ReportCode()));
  // The first report is preselected, so a command has a title without the user choosing one. An
  // empty list leaves the selection alone.
  if (!cbbReportNames->Items().isEmpty()) cbbReportNames->SetItemIndex(0);
}

void TfrmDadosGerRel::FormActivate(QObject*) {}

// An idle form is hidden, not destroyed. With a command running the close is refused for now; if
// the command may be ended, the close comes again later, finds m_commandRunning false and hides
// the form.
void TfrmDadosGerRel::FormClose(QObject*, TCloseAction& action) {
  action = caHide;
  if (!m_commandRunning) return;
  // The command's modal window is on the stack under this close: the form goes once the
  // command has returned.
  action = caNone;
  // When the user prefers to continue, the flag is not set and this close is simply dropped.
  if (EndCommandForClose()) m_closeWhenEnded = true;
}

// True means the form may close, at once or when the command returns; false means the user chose
// to go on.
bool TfrmDadosGerRel::EndCommandForClose() {
  if (!m_commandRunning) return true;
  // The command's window: the modal window of this form on top (the progress of a run over
  // a preview, say).
  QWidget* modal = QApplication::activeModalWidget();
  // Climbs from the modal window to its ancestors. A progress dialog over a preview of this form
  // reaches the form and is kept; a dialog of another window ends at a parentless widget and is
  // set to nullptr, so it is left alone.
  for (QWidget* w = modal; w; w = w->parentWidget())
    if (w == this)
      break;
    else if (!w->parentWidget())
      modal = nullptr;
  auto* progress = qobject_cast<QProgressDialog*>(modal);
  auto* designer = qobject_cast<TReportDesignerWindow*>(modal);
  const QString title = cbbReportNames->Text();
  QString question;
  if (progress)
    question = QStringLiteral(
                   "O relatório '%1' está sendo gerado. Deseja cancelar a geração e "
                   "fechar a tela?")
                   .arg(title);
  else if (designer && designer->IsModified())
    question = QStringLiteral(
                   "A definição do relatório '%1' tem alterações não salvas. Deseja "
                   "descartá-las e fechar a tela?")
                   .arg(title);
  // No question for an unmodified designer or another kind of dialog: these are closed directly.
  if (!question.isEmpty()) {
    const std::optional<int> answer = UserInteraction().Ask(
        question, {QStringLiteral("Continuar"), QStringLiteral("Fechar a tela")});
    // The answer is the index of the choice, 1 being "Fechar a tela". A question left without an
    // answer also differs from 1, so the form stays open.
    if (answer != 1) return false;
  }
  // Cancelling, unlike merely closing, makes wasCanceled() true for the code that shows the
  // progress.
  if (progress)
    progress->cancel();
  else if (auto* dialog = qobject_cast<QDialog*>(modal))
    dialog->done(QDialog::Rejected);  // past the designer's own question, already asked
  // Also reached when no modal window of this form was found; the close then waits for the command
  // to return by itself.
  return true;
}

void TfrmDadosGerRel::sbtPrintClick(QObject*) {
  RunReportCommand(*this, ReportCommand::Print);
}
void TfrmDadosGerRel::sbtPreviewClick(QObject*) {
  RunReportCommand(*this, ReportCommand::Preview);
}
void TfrmDadosGerRel::sbtSalvarComoClick(QObject*) {
  RunReportCommand(*this, ReportCommand::SaveAs);
}
void TfrmDadosGerRel::sbtReportEditClick(QObject*) {
  RunReportCommand(*this, ReportCommand::Edit);
}

void RunReportCommand(TfrmDadosGerRel& form, ReportCommand command) {
  // Marks the command under way, and at its end (also by an exception) tells so and closes
  // the form when a close was asked meanwhile, once the caller's handler has returned.
  struct Running {
    TfrmDadosGerRel& form;
    explicit Running(TfrmDadosGerRel& f) : form(f) { form.m_commandRunning = true; }
    ~Running() {
      // Cleared before the close is queued and CommandEnded is emitted, so that both find the form
      // idle.
      form.m_commandRunning = false;
      // Reading and resetting in one step makes one postponed close lead to a single Close.
      if (std::exchange(form.m_closeWhenEnded, false))
        QMetaObject::invokeMethod(
            &form,
            [f = QPointer<TfrmDadosGerRel>(&form)] {
              // The form may be destroyed before the queued call runs; the pointer is then null.
              if (f) f->Close();
            },
            Qt::QueuedConnection);
      emit form.CommandEnded();
    }
  } running(form);
  // Built after the guard, so an exception while filling the request also clears the running mark.
  ReportRequest request;
  request.code = form.ReportCode();
  request.title = form.cbbReportNames->Text();
  request.command = command;
  request.dialog = form.rpddPadrao;
  request.parent = &form;
  request.notFoundText = form.msgPadrao->Msg(QStringLiteral("Arq_Rel_Err"));
  RunReportRequest(request);
}

std::vector<TBatchOption> TfrmDadosGerRel::BatchOptions() const {
  return {};
}

// Each entry is a key, a bar and the text. RunReportCommand looks up Arq_Rel_Err by that key, and
// its two %s stand for the report code and then the directory, so their order matters.
QStringList TfrmDadosGerRel::FormMessages() {
  return {
      QStringLiteral("Arq_Rel_Err|O arquivo contendo a definição do relatório de código '%s' "
                     "não foi encontrado no diretório '%s'."),
      QStringLiteral("NovoCaption|Título do relatório"),
      QStringLiteral("NovoPrompt|Informe o título do relatório:"),
      QStringLiteral("VD_TRAD|Validando tradução de relatórios"),
      QStringLiteral("Ger_Rel|Gerando relatório no servidor..."),
  };
}
