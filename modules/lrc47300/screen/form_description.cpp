// The form description of TfrmRegApurContrib: the settings of the form, the changes to the
// report form's members, every control with its settings and tab order, the data sets and
// the binding of every event to its handler.

#include "modules/lrc47300/datasources/lookup_queries.h"
#include "modules/lrc47300/datasources/server_calls.h"
#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "modules/lrc47300/screen/message_table.h"

#include <QMenu>

namespace {

// Builders of the controls the description uses; each takes the settings of one control.

template <class T, class... Args>
T* control(QWidget* parent, const QString& name, int left, int top, int width, int height,
           int tab = -1, Args... args) {
  // The extra arguments go on to the control's constructor, which is how the regime box gets its
  // style. The control is made as a child of parent, and by Qt's rules the parent deletes it; the
  // pointers the form keeps must not be deleted by hand.
  auto* c = new T(parent, args...);
  c->Name = name;
  c->SetBounds(left, top, width, height);
  // Labels and lookup buttons pass no position and so get -1.
  c->TabOrder = tab;
  return c;
}

TLabel* label(QWidget* parent, const QString& name, const QString& caption, int left, int top,
              int width, int height) {
  auto* l = control<TLabel>(parent, name, left, top, width, height);
  l->SetCaption(caption);
  return l;
}

// An input edit: the info colour, a mask in the three-field syntax, a length limit.
template <class T = TMaskEdit>
T* inputEdit(QWidget* parent, const QString& name, int left, int top, int width, int tab,
             const QString& mask = QString(), int maxLength = 0) {
  auto* e = control<T>(parent, name, left, top, width, 21, tab);
  e->SetColor(TColorKind::Info);
  // An empty mask or a zero limit leaves the control's own setting alone. The product edits get
  // neither here, while the level edit gets a limit only.
  if (!mask.isEmpty()) e->SetEditMask(mask);
  if (maxLength > 0) e->SetMaxLength(maxLength);
  return e;
}

// A name display: shows text, takes neither focus nor input.
TEdit* nameDisplay(QWidget* parent, const QString& name, int left, int top, int width, int tab) {
  auto* e = control<TEdit>(parent, name, left, top, width, 21, tab);
  e->SetColor(TColorKind::ButtonFace);
  e->setFocusPolicy(Qt::NoFocus);
  e->SetEnabled(false);
  return e;
}

TBtnPesquisa* lookupButton(QWidget* parent, const QString& name, int left, int top,
                           QWidget* associate) {
  // The associate is the control the button serves: an edit for the codes and dates, the "Lista"
  // radio button for the two list groups. It has to be made before its button.
  auto* b = control<TBtnPesquisa>(parent, name, left, top, 21, 21);
  b->SetHint(QStringLiteral("Pesquisar"));
  b->NumGlyphs = 2;
  b->SetAssociate(associate);
  return b;
}

// Used for the buttons that search a data source. The buttons of the two list groups get none of
// these settings and work through OnClick instead.
void searchSettings(TBtnPesquisa* b, const QString& title, TDataSource* dataSource,
                    const QString& emptyError) {
  b->Title = title;
  b->DataSource = dataSource;
  b->EmptyError = emptyError;
}

TDateEditPlus* dateEdit(QWidget* parent, const QString& name, int top, int tab) {
  // Both dates share the left edge 102 and the width 121, so that they line up with the product
  // edits below them.
  auto* d = control<TDateEditPlus>(parent, name, 102, top, 121, 21, tab);
  d->SetColor(TColorKind::Info);
  d->ValidDateColor = Qt::blue;
  d->NomeSemana = {QStringLiteral("Domingo"), QStringLiteral("Segunda"), QStringLiteral("Terça"),
                   QStringLiteral("Quarta"),  QStringLiteral("Quinta"),  QStringLiteral("Sexta"),
                   QStringLiteral("Sábado")};
  d->SaveTime = false;
  return d;
}

TRadioButton* radio(QWidget* parent, const QString& name, const QString& caption, int left, int top,
                    int width, int height, int tab, bool checked) {
  auto* r = control<TRadioButton>(parent, name, left, top, width, height, tab);
  r->SetCaption(caption);
  // The form binds OnClick at the end of its constructor, so setting the initial choice here runs
  // none of its handlers.
  r->setChecked(checked);
  r->TabStop = checked;
  r->SetEnabled(false);
  return r;
}

TDataSource* dataSource(TForm* form, const QString& name, TDataSet* dataSet) {
  // The data set goes in as a constructor argument, so a query or client data set must be made
  // before its data source.
  auto* d = form->MakeComponent<TDataSource>(dataSet);
  d->Name = name;
  return d;
}

}  // namespace

// Builds the whole screen in an order that matters. The base constructor has already made the
// report form's members that are resized here. Parents come before their children, edits before
// their buttons, data sets before their data sources, and those before the search settings. Events
// are bound after the initial values, so that setting a value calls none of the form's handlers.
// What depends on the connection or the product picture is left to FormCreate.
TfrmRegApurContrib::TfrmRegApurContrib(QWidget* parent) : TfrmDadosGerRel(parent) {
  // The form.
  Name = QStringLiteral("frmRegApurContrib");
  SetCaption(QStringLiteral("Registro de Apuração Contribuições"));
  BorderStyle = TBorderStyle::Single;
  FormStyle = TFormStyle::MDIChild;
  SetClientSize(551, 327);
  Left = 757;
  Top = 175;
  VisibleAtCreation = true;

  // Members of the report form.
  lblCodTela->SetCaption(QStringLiteral("LRC47300"));
  // Only the sizes given as numbers change; position and the remaining sizes are read back from
  // the report form, so a change made there carries over to this screen.
  grbDadosRel->SetBounds(grbDadosRel->x(), grbDadosRel->y(), 551, 300);
  bvlSeparator->SetBounds(bvlSeparator->x(), bvlSeparator->y(), 547, bvlSeparator->height());
  panRelat->SetBounds(panRelat->x(), panRelat->y(), 547, panRelat->height());
  cbbReportNames->SetBounds(cbbReportNames->x(), cbbReportNames->y(), 393,
                            cbbReportNames->height());
  panMenu->SetBounds(panMenu->x(), panMenu->y(), 551, panMenu->height());
  // Places the 34 pixel label so that it ends 6 pixels before lblCodTela. With that label at x =
  // 500, this one starts at 500 - 34 - 6 = 460 and ends at 494.
  lblCodRel->SetBounds(lblCodTela->x() - 34 - 6, lblCodRel->y(), 34, lblCodRel->height());
  lblCodRel->SetCaption(QStringLiteral("LRC473"));
  msgPadrao->Messages = lrc47300::MessageTable();
  DeclareReportParams();

  // Controls made on g are placed relative to the corner of grbDadosRel. Those in the notebook
  // pages and the two radio groups count from their own parent instead.
  QWidget* const g = grbDadosRel;

  // Server connection.
  netRegApurContrib = MakeComponent<TNetConnection>();
  netRegApurContrib->Name = QStringLiteral("netRegApurContrib");
  // Host and port are not set here: netRegApurContribBeforeConnect fills them in from WebURL and
  // WebPort.
  netRegApurContrib->ServerName = QStringLiteral("LRC47300.rdmRegApurContrib");
  netRegApurContrib->ThrowException = false;

  // Labels.
  lblEmpresa = label(g, QStringLiteral("lblEmpresa"), QStringLiteral("Empresa"), 6, 54, 94, 13);
  // Rows are 25 pixels apart, and a label stands 3 below the top of its edit: 104 here, beside the
  // date edit at 101. The row between 54 and 104 belongs to the notebook, which has its own
  // labels.
  lblDtIni = label(g, QStringLiteral("lblDtIni"), QStringLiteral("Data Inicial"), 6, 104, 94, 13);
  lblProdFin =
      label(g, QStringLiteral("lblProdFin"), QStringLiteral("Produto Final"), 6, 179, 94, 13);
  lblDtFin = label(g, QStringLiteral("lblDtFin"), QStringLiteral("Data Final"), 6, 129, 94, 13);
  lblProdIni =
      label(g, QStringLiteral("lblProdIni"), QStringLiteral("Produto Inicial"), 6, 154, 94, 13);

  // Company, period and product edits. The product masks come from the product picture
  // when the screen is created.
  medCdEmpresa =
      inputEdit(g, QStringLiteral("medCdEmpresa"), 102, 51, 25, 1, QStringLiteral("99;0; "), 2);
  // Tab position 2 is left out on purpose of the order: the notebook, made further down, takes it,
  // so Tab goes from the company to the book or tax and then to the dates.
  depDataIni = dateEdit(g, QStringLiteral("depDataIni"), 101, 3);
  depDataFin = dateEdit(g, QStringLiteral("depDataFin"), 126, 4);
  medProdIni = inputEdit(g, QStringLiteral("medProdIni"), 102, 151, 121, 5);
  medProdFin = inputEdit(g, QStringLiteral("medProdFin"), 102, 176, 121, 6);

  btnEmpresa = lookupButton(g, QStringLiteral("btnEmpresa"), 130, 51, medCdEmpresa);
  btnDataIni = lookupButton(g, QStringLiteral("btnDataIni"), 225, 101, depDataIni);
  btnDataFin = lookupButton(g, QStringLiteral("btnDataFin"), 225, 126, depDataFin);
  btnDataFin->SetOpenAtTextOf(depDataIni);
  btnProdIni = lookupButton(g, QStringLiteral("btnProdIni"), 225, 151, medProdIni);
  btnProdFin = lookupButton(g, QStringLiteral("btnProdFin"), 225, 176, medProdFin);

  edtNmEmpresa = nameDisplay(g, QStringLiteral("edtNmEmpresa"), 156, 51, 306, 12);
  edtNmProdIni = nameDisplay(g, QStringLiteral("edtNmProdIni"), 250, 151, 213, 13);
  edtNmProdFin = nameDisplay(g, QStringLiteral("edtNmProdFin"), 250, 176, 213, 14);

  // Company query.
  qryEmpresa = MakeComponent<TADOIBQuery>();
  dtsEmpresa = dataSource(this, QStringLiteral("dtsEmpresa"), qryEmpresa->Query());
  // The define function sets up the query and hands back its fields, which the form keeps in
  // members of its own. The other data sets below follow the same pattern, and those members may
  // be used only after this step.
  const EmpresaFields empresa = DefineQryEmpresa(*qryEmpresa);
  qryEmpresaCDEMPRESA = empresa.CDEMPRESA;
  qryEmpresaNMEMPRESA = empresa.NMEMPRESA;

  // Magnetic books and calculation maps, filled by the application server.
  cdsLivroMag = MakeComponent<TClientDataSet>();
  cdsLivroMag->Name = QStringLiteral("cdsLivroMag");
  dtsLivroMag = dataSource(this, QStringLiteral("dtsLivroMag"), cdsLivroMag);
  const LivroMagFields livros = DefineCdsLivroMag(*cdsLivroMag);
  cdsLivroMagCDLIVROMAG = livros.CDLIVROMAG;
  cdsLivroMagNMLIVROMAG = livros.NMLIVROMAG;
  cdsDataIni = MakeComponent<TClientDataSet>();
  cdsDataIni->Name = QStringLiteral("cdsDataIni");
  cdsDataFin = MakeComponent<TClientDataSet>();
  cdsDataFin->Name = QStringLiteral("cdsDataFin");
  dtsDataIni = dataSource(this, QStringLiteral("dtsDataIni"), cdsDataIni);
  dtsDataFin = dataSource(this, QStringLiteral("dtsDataFin"), cdsDataFin);
  // The two dates share one field layout, but each has a data set of its own, so a lookup for one
  // does not move the rows of the other. The two groups of field members must therefore not be
  // mixed.
  const MapaFields mapasIni = DefineCdsMapa(*cdsDataIni);
  const MapaFields mapasFin = DefineCdsMapa(*cdsDataFin);
  cdsDataIniNMMAPAAPUR = mapasIni.NMMAPAAPUR;
  cdsDataIniDTINIPERIODO = mapasIni.DTINIPERIODO;
  cdsDataIniDTFIMPERIODO = mapasIni.DTFIMPERIODO;
  cdsDataFinNMMAPAAPUR = mapasFin.NMMAPAAPUR;
  cdsDataFinDTINIPERIODO = mapasFin.DTINIPERIODO;
  cdsDataFinDTFIMPERIODO = mapasFin.DTFIMPERIODO;

  // Product query.
  qryProduto = MakeComponent<TADOIBQuery>();
  // One query and one data source serve both product buttons, unlike the dates. Anything done to
  // its rows or its filter for the initial product is also seen by the final one.
  const ProdutoFields produto = DefineQryProduto(*qryProduto);
  qryProdutoCDARVPROD = produto.CDARVPROD;
  qryProdutoCDPRODUTO = produto.CDPRODUTO;
  qryProdutoNMPRODUTO = produto.NMPRODUTO;
  qryProdutoCDNVPRODUTO = produto.CDNVPRODUTO;
  dtsProduto = dataSource(this, QStringLiteral("dtsProduto"), qryProduto->Query());

  // Level, product listing box and regime.
  lblNvTot = label(g, QStringLiteral("lblNvTot"), QStringLiteral("Nível Totaliz."), 6, 204, 93, 13);
  // The empty mask is passed only to reach the last argument, the limit of one character.
  medNvTot = inputEdit(g, QStringLiteral("medNvTot"), 102, 201, 37, 15, QString(), 1);
  chkListaProd = control<TCheckBox>(g, QStringLiteral("chkListaProd"), 177, 202, 108, 17, 16);
  chkListaProd->SetCaption(QStringLiteral("Listar produtos"));
  chkListaProd->SetFontKind(TFontKind::Bold);
  chkListaProd->SetChecked(false);
  lblRegime =
      label(g, QStringLiteral("lblRegime"), QStringLiteral("Regime Apuraç."), 6, 229, 93, 13);
  cbbRegime = control<TComboBox>(g, QStringLiteral("cbbRegime"), 102, 226, 282, 21, 17,
                                 TComboBoxStyle::DropDownList);
  cbbRegime->ItemHeight = 13;
  // The item index is one less than the number in the text: index 0 is "1 - Não Cumulativo", index
  // 2 is "3 - Não Cumulativo e Cumulativo". A new item also changes the length that BatchOptions
  // reports.
  cbbRegime->SetItems({QStringLiteral("1 - Não Cumulativo"), QStringLiteral("2 - Cumulativo"),
                       QStringLiteral("3 - Não Cumulativo e Cumulativo")});
  // -1 means that no regime is chosen. cbbReportNamesChange goes back to it when the chosen report
  // has no regime.
  cbbRegime->SetItemIndex(-1);

  // Operation-type group.
  grbTpOper = control<TGroupBox>(g, QStringLiteral("grbTpOper"), 206, 250, 179, 40, 18);
  grbTpOper->SetCaption(QStringLiteral("Tipo de Operação"));
  grbTpOper->SetFontKind(TFontKind::Bold);
  // The group starts switched off together with its radio buttons and its lookup button.
  // cbbReportNamesChange switches it on for a report that uses it, and the lookup button then only
  // if "Lista" is checked. The branch group works the same way.
  grbTpOper->SetEnabled(false);
  rdbTodosTpOp = radio(grbTpOper, QStringLiteral("rdbTodosTpOp"), QStringLiteral("Todos"), 7, 16,
                       58, 16, 0, true);
  rdbListaTpOp = radio(grbTpOper, QStringLiteral("rdbListaTpOp"), QStringLiteral("Lista"), 79, 16,
                       51, 13, 1, false);
  btnTpOper = lookupButton(grbTpOper, QStringLiteral("btnTpOper"), 137, 12, rdbListaTpOp);
  btnTpOper->SetEnabled(false);

  // Branch group.
  grbFilial = control<TGroupBox>(g, QStringLiteral("grbFilial"), 6, 250, 179, 40, 19);
  grbFilial->SetCaption(QStringLiteral("Filial"));
  grbFilial->SetFontKind(TFontKind::Bold);
  grbFilial->SetEnabled(false);
  rdbTodosFili = radio(grbFilial, QStringLiteral("rdbTodosFili"), QStringLiteral("Todos"), 6, 16,
                       58, 17, 0, true);
  rdbListaFili = radio(grbFilial, QStringLiteral("rdbListaFili"), QStringLiteral("Lista"), 70, 16,
                       50, 17, 1, false);
  btnFilial = lookupButton(grbFilial, QStringLiteral("btnFilial"), 125, 12, rdbListaFili);
  btnFilial->SetEnabled(false);

  // Branch and operation-type queries.
  qryFilial = MakeComponent<TADOIBQuery>();
  const FilialFields filial = DefineQryFilial(*qryFilial);
  qryFilialCDFILIAL = filial.CDFILIAL;
  qryFilialNMFILIAL = filial.NMFILIAL;
  dtsFilial = dataSource(this, QStringLiteral("dtsFilial"), qryFilial->Query());
  qryTpOper = MakeComponent<TADOIBQuery>();
  const TpOperFields tpOper = DefineQryTpOper(*qryTpOper);
  qryTpOperCHAVE = tpOper.CHAVE;
  qryTpOperCDTIPOOPER = tpOper.CDTIPOOPER;
  qryTpOperNMTIPOOPER = tpOper.NMTIPOOPER;
  qryTpOperIDENTRSAIDOP = tpOper.IDENTRSAIDOP;
  dtsTpOper = dataSource(this, QStringLiteral("dtsTpOper"), qryTpOper->Query());

  // What each list group has chosen, beside the two groups.
  lblResumoFili = control<TLabel>(g, QStringLiteral("lblResumoFili"), 389, 250, 158, 26);
  // The two labels are stacked beside the groups: the branch one runs from 250 to 276, this one
  // from 277 to 290, where the groups end too (250 + 40). Neither gets a caption here.
  lblResumoTpOp = control<TLabel>(g, QStringLiteral("lblResumoTpOp"), 389, 277, 158, 13);
  for (TLabel* l : {lblResumoFili, lblResumoTpOp}) {
    l->SetFontKind(TFontKind::Form);
    // With bottom alignment, a single line in the taller branch label stands right above the other
    // label.
    l->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  }

  // Book/tax notebook: page 0 the magnetic book, page 1 the tax.
  nbkLivroImp = control<TNotebook>(g, QStringLiteral("nbkLivroImp"), 3, 72, 469, 28, 2);
  // The index of a page is the order in which it was added. cbbReportNamesChange selects pages by
  // these numbers, so swapping the two calls would show the tax for a report on books.
  QWidget* const livro = nbkLivroImp->AddPage(QStringLiteral("Livro"));
  QWidget* const imposto = nbkLivroImp->AddPage(QStringLiteral("Imposto"));
  // The tax page shows only until the layout rule runs on activation and picks the page of the
  // chosen report.
  nbkLivroImp->SetPageIndex(1);
  lblLivroMag =
      label(livro, QStringLiteral("lblLivroMag"), QStringLiteral("Livro Magnético"), 2, 6, 94, 21);
  // Tab positions start again from 0 inside a page. The limit of 10 equals the ten digits of the
  // mask; the two must be changed together.
  medLivroMag = inputEdit(livro, QStringLiteral("medLivroMag"), 98, 3, 96, 0,
                          QStringLiteral("9999999999;0; "), 10);
  btnLivroMag = lookupButton(livro, QStringLiteral("btnLivroMag"), 198, 3, medLivroMag);
  edtNmLivroMag = nameDisplay(livro, QStringLiteral("edtNmLivroMag"), 222, 3, 167, 2);
  lblImposto =
      label(imposto, QStringLiteral("lblImposto"), QStringLiteral("Imposto"), 3, 6, 94, 13);
  // The left edge 99 plus the notebook's own 3 gives 102, in line with the edits above and below.
  medCdImposto =
      inputEdit(imposto, QStringLiteral("medCdImposto"), 99, 3, 25, 0, QStringLiteral("99;0; "), 2);
  btnImposto = lookupButton(imposto, QStringLiteral("btnImposto"), 127, 3, medCdImposto);
  edtNmImposto = nameDisplay(imposto, QStringLiteral("edtNmImposto"), 153, 3, 306, 2);

  // Tax query.
  qryImposto = MakeComponent<TADOIBQuery>();
  const ImpostoFields impostoFields = DefineQryImposto(*qryImposto);
  qryImpostoCDIMPOSTONFE = impostoFields.CDIMPOSTONFE;
  qryImpostoSGIMPOSTONFE = impostoFields.SGIMPOSTONFE;
  dtsImposto = dataSource(this, QStringLiteral("dtsImposto"), qryImposto->Query());

  // Lookup buttons over data sources.
  searchSettings(btnEmpresa, QStringLiteral("Empresa"), dtsEmpresa,
                 QStringLiteral("Não há empresa cadastrada."));
  // These calls hand over the data source pointers as they are now, so they have to stay after the
  // last data source is made.
  searchSettings(btnLivroMag, QStringLiteral("Livro Magnético"), dtsLivroMag,
                 QStringLiteral("Não há livro magnético cadastrado"));
  searchSettings(btnImposto, QStringLiteral("Imposto"), dtsImposto,
                 QStringLiteral("Não há imposto cadastrado"));
  searchSettings(btnDataIni, QStringLiteral("Data Inicial"), dtsDataIni,
                 QStringLiteral("Não há data inicial cadastrada."));
  searchSettings(btnDataFin, QStringLiteral("Data Final"), dtsDataFin,
                 QStringLiteral("Não há data final cadastrada."));
  for (TBtnPesquisa* b : {btnProdIni, btnProdFin}) {
    searchSettings(b, QStringLiteral("Produto"), dtsProduto,
                   QStringLiteral("Não há produto cadastrado."));
    // Only the product buttons name a level, a code and a name column. The names are those of
    // fields that DefineQryProduto returns, and a field renamed there has to be renamed here.
    b->FieldNivel = QStringLiteral("CDNVPRODUTO");
    b->FieldCodigo = QStringLiteral("CDPRODUTO");
    b->FieldNome = QStringLiteral("NMPRODUTO");
  }

  // Saved parameter sets: a menu button after the report form's commands, and its three
  // commands in the host's menu.
  sbtVariantes = new TSpeedButton(panMenu);
  sbtVariantes->Name = QStringLiteral("sbtVariantes");
  // The mark before the "a" gives the Alt+A that the tooltip mentions, so the two belong together.
  sbtVariantes->SetCaption(QStringLiteral("V&ariantes"));
  // InstantPopup opens the menu at the press of the button, without triggering an action of its
  // own, so no OnClick is bound for it.
  sbtVariantes->setPopupMode(QToolButton::InstantPopup);
  sbtVariantes->setToolTip(QStringLiteral("Variantes dos parâmetros deste relatório (Alt+A)"));
  // In Qt, right() is x + width - 1, so adding 2 leaves a gap of one pixel: a button at 100 with
  // width 50 has right() 149, and this one starts at 151. The width comes from the size hint, so
  // the caption must be set before.
  sbtVariantes->SetBounds(sbtReportEdit->geometry().right() + 2, 2,
                          sbtVariantes->sizeHint().width(), 23);
  sbtVariantes->TabOrder = sbtReportEdit->TabOrder + 1;
  // The menu is made as a child of the button because setMenu does not take ownership; this way it
  // goes when the button goes.
  auto* variantes = new QMenu(sbtVariantes);
  sbtVariantes->setMenu(variantes);
  actSalvarVariante =
      MakeCommand(QStringLiteral("actSalvarVariante"), QStringLiteral("&Salvar variante…"),
                  QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  actVariantes = MakeCommand(QStringLiteral("actVariantes"), QStringLiteral("&Variantes…"),
                             QKeySequence(Qt::CTRL | Qt::Key_O));
  actUltimosValores =
      MakeCommand(QStringLiteral("actUltimosValores"), QStringLiteral("Últimos va&lores"),
                  QKeySequence(Qt::CTRL | Qt::Key_L));
  // The separator goes into the host's commands only, ahead of the three, and not into the
  // button's menu.
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  AddCommand(separator);
  // The same action objects serve the button's menu and the host's, so switching one off or
  // renaming it shows in both. The order of this list is the order in the button's menu.
  for (QAction* a : {actSalvarVariante, actVariantes, actUltimosValores}) {
    variantes->addAction(a);
    AddCommand(a);
  }

  // Events.
  OnCreate = Bind(this, &TfrmRegApurContrib::FormCreate);
  // The handlers for creation, activation and closing each call the TfrmDadosGerRel version first,
  // so the report form's own work still takes place. A new handler bound here has to do the same.
  OnActivate = Bind(this, &TfrmRegApurContrib::FormActivate);
  OnClose = Bind(this, &TfrmRegApurContrib::FormClose);
  // Has to be bound before FormCreate connects, or the connection would be opened without host and
  // port.
  netRegApurContrib->BeforeConnect =
      Bind(this, &TfrmRegApurContrib::netRegApurContribBeforeConnect);
  // FormActivate also calls this handler directly, so the layout is brought up to date even when
  // the title has not changed.
  cbbReportNames->OnChange = Bind(this, &TfrmRegApurContrib::cbbReportNamesChange);
  rpddPadrao->BeforeGetQueryParams =
      Bind(this, &TfrmRegApurContrib::rpddPadraoBeforeGetQueryParams);
  // A lambda that passes the handler's result back to the caller. It holds a bare this, so it may
  // be called only while the form exists.
  rpddPadrao->DescribeParams = [this](const TParams& params) {
    return rpddPadraoDescribeParams(params);
  };
  sbtPrint->OnClick = Bind(this, &TfrmRegApurContrib::sbtPrintClick);
  sbtPreview->OnClick = Bind(this, &TfrmRegApurContrib::sbtPreviewClick);
  sbtSalvarComo->OnClick = Bind(this, &TfrmRegApurContrib::sbtSalvarComoClick);
  sbtReportEdit->OnClick = Bind(this, &TfrmRegApurContrib::sbtReportEditClick);

  // A code field has four bindings: change and exit on the edit, before and after the search on
  // its button. A new code field needs the same set.
  medCdEmpresa->OnChange = Bind(this, &TfrmRegApurContrib::medCdEmpresaChange);
  medCdEmpresa->OnExit = Bind(this, &TfrmRegApurContrib::medCdEmpresaExit);
  btnEmpresa->OnBeforePesq = Bind(this, &TfrmRegApurContrib::btnEmpresaBeforePesq);
  btnEmpresa->OnAfterPesq = Bind(this, &TfrmRegApurContrib::btnEmpresaAfterPesq);
  // The book code gets the change and exit handlers the company and tax codes have.
  medLivroMag->OnChange = Bind(this, &TfrmRegApurContrib::medLivroMagChange);
  medLivroMag->OnExit = Bind(this, &TfrmRegApurContrib::medLivroMagExit);
  btnLivroMag->OnBeforePesq = Bind(this, &TfrmRegApurContrib::btnLivroMagBeforePesq);
  btnLivroMag->OnAfterPesq = Bind(this, &TfrmRegApurContrib::btnLivroMagAfterPesq);
  medCdImposto->OnChange = Bind(this, &TfrmRegApurContrib::medCdImpostoChange);
  medCdImposto->OnExit = Bind(this, &TfrmRegApurContrib::medCdImpostoExit);
  btnImposto->OnBeforePesq = Bind(this, &TfrmRegApurContrib::btnImpostoBeforePesq);
  btnImposto->OnAfterPesq = Bind(this, &TfrmRegApurContrib::btnImpostoAfterPesq);

  // The dates have no change handler, unlike the codes: the form acts when the edit is left or
  // around a search.
  depDataIni->OnExit = Bind(this, &TfrmRegApurContrib::depDataIniExit);
  depDataFin->OnExit = Bind(this, &TfrmRegApurContrib::depDataFinExit);
  btnDataIni->OnBeforePesq = Bind(this, &TfrmRegApurContrib::btnDataIniBeforePesq);
  btnDataIni->OnAfterPesq = Bind(this, &TfrmRegApurContrib::btnDataIniAfterPesq);
  btnDataFin->OnBeforePesq = Bind(this, &TfrmRegApurContrib::btnDataFinBeforePesq);
  btnDataFin->OnAfterPesq = Bind(this, &TfrmRegApurContrib::btnDataFinAfterPesq);

  medProdIni->OnChange = Bind(this, &TfrmRegApurContrib::medProdIniChange);
  medProdIni->OnExit = Bind(this, &TfrmRegApurContrib::medProdIniExit);
  medProdFin->OnChange = Bind(this, &TfrmRegApurContrib::medProdFinChange);
  medProdFin->OnExit = Bind(this, &TfrmRegApurContrib::medProdFinExit);
  btnProdIni->OnBeforePesq = Bind(this, &TfrmRegApurContrib::btnProdIniBeforePesq);
  btnProdIni->OnAfterPesq = Bind(this, &TfrmRegApurContrib::btnProdIniAfterPesq);
  btnProdFin->OnBeforePesq = Bind(this, &TfrmRegApurContrib::btnProdFinBeforePesq);
  btnProdFin->OnAfterPesq = Bind(this, &TfrmRegApurContrib::btnProdFinAfterPesq);

  // The level has no lookup button, so its typed character is handled on the key press and again
  // on exit.
  medNvTot->OnExit = Bind(this, &TfrmRegApurContrib::medNvTotExit);
  medNvTot->OnKeyPress = Bind(this, &TfrmRegApurContrib::medNvTotKeyPress);

  rdbTodosTpOp->OnClick = Bind(this, &TfrmRegApurContrib::rdbTodosTpOpClick);
  rdbListaTpOp->OnClick = Bind(this, &TfrmRegApurContrib::rdbListaTpOpClick);
  // This button has no data source and no search events; its click handler does the work, as does
  // the one of btnFilial.
  btnTpOper->OnClick = Bind(this, &TfrmRegApurContrib::btnTpOperClick);
  rdbTodosFili->OnClick = Bind(this, &TfrmRegApurContrib::rdbTodosFiliClick);
  rdbListaFili->OnClick = Bind(this, &TfrmRegApurContrib::rdbListaFiliClick);
  btnFilial->OnClick = Bind(this, &TfrmRegApurContrib::btnFilialClick);
  // This event belongs to a field and not to a control, so the pointer must have been set from
  // DefineQryTpOper above.
  qryTpOperIDENTRSAIDOP->OnGetText = Bind(this, &TfrmRegApurContrib::qryTpOperIDENTRSAIDOPGetText);
  BindCommand(actSalvarVariante, Bind(this, &TfrmRegApurContrib::actSalvarVarianteExecute));
  BindCommand(actVariantes, Bind(this, &TfrmRegApurContrib::actVariantesExecute));
  BindCommand(actUltimosValores, Bind(this, &TfrmRegApurContrib::actUltimosValoresExecute));

  DescribeForReaders();
}
