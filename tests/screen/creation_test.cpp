// The screen as its description and its creation leave it, before the first activation.

#include "platform/kit/dbpicture.h"
#include "platform/reportpack/reportcommands.h"
#include "tests/screen/screen_testing.h"

#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>

namespace {

TEST_F(ScreenTest, FormSettings) {
  EXPECT_EQ(form->Caption(), QStringLiteral("Registro de Apuração Contribuições"));
  EXPECT_EQ(form->size(), QSize(551, 327));
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_EQ(form->Left, 757);
  EXPECT_EQ(form->Top, 175);
  EXPECT_EQ(form->FormStyle, TFormStyle::MDIChild);
  EXPECT_TRUE(form->VisibleAtCreation);
  EXPECT_EQ(form->lblCodTela->Caption(), QStringLiteral("LRC47300"));
  EXPECT_EQ(form->lblCodRel->Caption(), QStringLiteral("LRC473"));
  EXPECT_EQ(form->lblCodRel->width(), 34);
  EXPECT_EQ(form->panMenu->width(), 551);
  EXPECT_EQ(form->grbDadosRel->size(), QSize(551, 300));
  EXPECT_EQ(form->bvlSeparator->width(), 547);
  EXPECT_EQ(form->panRelat->width(), 547);
  EXPECT_EQ(form->cbbReportNames->width(), 393);
}

TEST_F(ScreenTest, CreationFillsTheReportListAndSelectsTheFirstTitle) {
  EXPECT_EQ(form->cbbReportNames->Items(), ReportTitles(QStringLiteral("LRC473")));
  EXPECT_EQ(form->cbbReportNames->ItemIndex(), 0);
  EXPECT_EQ(form->cbbReportNames->Style(), TComboBoxStyle::DropDownList);
}

TEST_F(ScreenTest, BeforeTheFirstActivationTaxPageShowsAndListGroupsAreOff) {
  EXPECT_EQ(form->nbkLivroImp->PageIndex(), 1);
  EXPECT_EQ(form->nbkLivroImp->Pages(), (QStringList{"Livro", "Imposto"}));
  for (TGroupBox* g : {form->grbFilial, form->grbTpOper}) EXPECT_FALSE(g->Enabled());
  for (TRadioButton* r : {form->rdbTodosFili, form->rdbTodosTpOp}) {
    EXPECT_TRUE(r->Checked());
    EXPECT_FALSE(r->Enabled());
    EXPECT_TRUE(r->TabStop);
  }
  for (TRadioButton* r : {form->rdbListaFili, form->rdbListaTpOp}) {
    EXPECT_FALSE(r->Checked());
    EXPECT_FALSE(r->Enabled());
  }
  EXPECT_FALSE(form->btnFilial->Enabled());
  EXPECT_FALSE(form->btnTpOper->Enabled());
  EXPECT_FALSE(form->chkListaProd->Checked());
  EXPECT_TRUE(stListaFili.isEmpty());
  EXPECT_TRUE(stListaTpOper.isEmpty());
}

TEST_F(ScreenTest, EditsStartEmptyAndDataSetsClosed) {
  for (TMaskEdit* e : {form->medCdEmpresa, form->medLivroMag, form->medCdImposto, form->medProdIni,
                       form->medProdFin, form->medNvTot, static_cast<TMaskEdit*>(form->depDataIni),
                       static_cast<TMaskEdit*>(form->depDataFin)}) {
    EXPECT_TRUE(e->Text().isEmpty()) << e->Name.toStdString();
  }
  for (TDataSet* d : std::initializer_list<TDataSet*>{
           form->qryEmpresa, form->qryProduto, form->qryFilial, form->qryTpOper, form->qryImposto,
           form->cdsLivroMag, form->cdsDataIni, form->cdsDataFin}) {
    EXPECT_FALSE(d->Active()) << d->Name.toStdString();
  }
}

TEST_F(ScreenTest, RegimeOffersItsThreeItemsWithoutSelectionOrTyping) {
  EXPECT_EQ(form->cbbRegime->Items(), (QStringList{"1 - Não Cumulativo", "2 - Cumulativo",
                                                   "3 - Não Cumulativo e Cumulativo"}));
  EXPECT_EQ(form->cbbRegime->ItemIndex(), -1);
  EXPECT_FALSE(form->cbbRegime->isEditable());
  EXPECT_EQ(form->cbbRegime->ItemHeight, 13);
}

TEST_F(ScreenTest, MasksAndLengths) {
  const QString picture = DBPict(TPictType::Produto);
  ASSERT_EQ(picture, QStringLiteral("9.99.999;0; "));
  struct {
    TMaskEdit* edit;
    QString mask;
    int maxLength;
  } const cases[] = {
      {form->medCdEmpresa, QStringLiteral("99;0; "), 2},
      {form->medLivroMag, QStringLiteral("9999999999;0; "), 10},
      {form->medCdImposto, QStringLiteral("99;0; "), 2},
      {form->medNvTot, QString(), 1},
      {form->medProdIni, picture, -1},
      {form->medProdFin, picture, -1},
      {form->depDataIni, QStringLiteral("99/99/9999;1;_"), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.edit->EditMask(), c.mask) << c.edit->Name.toStdString();
    if (c.maxLength > 0) {
      EXPECT_EQ(c.edit->MaxLength(), c.maxLength) << c.edit->Name.toStdString();
    }
  }
  EXPECT_EQ(form->qryProdutoCDARVPROD->EditMask, picture);
}

TEST_F(ScreenTest, PictureLevelCountIsTakenAtCreation) {
  EXPECT_EQ(lrc47300::PictureLevelCount(), TDBPicture(DBPict(TPictType::Produto)).GetTtNiveis());
  EXPECT_EQ(lrc47300::PictureLevelCount(), 3);
  EXPECT_EQ(lrc47300::PictureLevelCountText(), QStringLiteral("3"));
}

TEST_F(ScreenTest, ServerConnectionTakesHostAndPortFromTheEnvironmentAtConnect) {
  EXPECT_EQ(form->netRegApurContrib->ServerName, QStringLiteral("LRC47300.rdmRegApurContrib"));
  EXPECT_FALSE(form->netRegApurContrib->ThrowException);
  form->netRegApurContrib->SetConnected(false);
  const EnvironmentSettings saved = Environment();
  Environment().webUrl = QStringLiteral("127.0.0.9");
  Environment().webPort = 4242;
  form->netRegApurContrib->SetConnected(true);
  EXPECT_EQ(form->netRegApurContrib->Host, QStringLiteral("127.0.0.9"));
  EXPECT_EQ(form->netRegApurContrib->Port, 4242);
  Environment() = saved;
}

// Every visual control: parent, position, caption.
struct Placement {
  QWidget* widget;
  QWidget* parent;
  QRect rect;
  const char* caption;
};

TEST_F(ScreenTest, ControlsStandWhereTheDescriptionPutsThem) {
  TfrmRegApurContrib& f = *form;
  QWidget* g = f.grbDadosRel;
  QWidget* livro = f.nbkLivroImp->Page(0);
  QWidget* imposto = f.nbkLivroImp->Page(1);
  const Placement cases[] = {
      {f.lblEmpresa, g, {6, 54, 94, 13}, "Empresa"},
      {f.medCdEmpresa, g, {102, 51, 25, 21}, nullptr},
      {f.btnEmpresa, g, {130, 51, 21, 21}, nullptr},
      {f.edtNmEmpresa, g, {156, 51, 306, 21}, nullptr},
      {f.nbkLivroImp, g, {3, 72, 469, 28}, nullptr},
      {f.lblLivroMag, livro, {2, 6, 94, 21}, "Livro Magnético"},
      {f.medLivroMag, livro, {98, 3, 96, 21}, nullptr},
      {f.btnLivroMag, livro, {198, 3, 21, 21}, nullptr},
      {f.edtNmLivroMag, livro, {222, 3, 167, 21}, nullptr},
      {f.lblImposto, imposto, {3, 6, 94, 13}, "Imposto"},
      {f.medCdImposto, imposto, {99, 3, 25, 21}, nullptr},
      {f.btnImposto, imposto, {127, 3, 21, 21}, nullptr},
      {f.edtNmImposto, imposto, {153, 3, 306, 21}, nullptr},
      {f.lblDtIni, g, {6, 104, 94, 13}, "Data Inicial"},
      {f.depDataIni, g, {102, 101, 121, 21}, nullptr},
      {f.btnDataIni, g, {225, 101, 21, 21}, nullptr},
      {f.lblDtFin, g, {6, 129, 94, 13}, "Data Final"},
      {f.depDataFin, g, {102, 126, 121, 21}, nullptr},
      {f.btnDataFin, g, {225, 126, 21, 21}, nullptr},
      {f.lblProdIni, g, {6, 154, 94, 13}, "Produto Inicial"},
      {f.medProdIni, g, {102, 151, 121, 21}, nullptr},
      {f.btnProdIni, g, {225, 151, 21, 21}, nullptr},
      {f.edtNmProdIni, g, {250, 151, 213, 21}, nullptr},
      {f.lblProdFin, g, {6, 179, 94, 13}, "Produto Final"},
      {f.medProdFin, g, {102, 176, 121, 21}, nullptr},
      {f.btnProdFin, g, {225, 176, 21, 21}, nullptr},
      {f.edtNmProdFin, g, {250, 176, 213, 21}, nullptr},
      {f.lblNvTot, g, {6, 204, 93, 13}, "Nível Totaliz."},
      {f.medNvTot, g, {102, 201, 37, 21}, nullptr},
      {f.chkListaProd, g, {177, 202, 108, 17}, "Listar produtos"},
      {f.lblRegime, g, {6, 229, 93, 13}, "Regime Apuraç."},
      {f.cbbRegime, g, {102, 226, 282, 21}, nullptr},
      {f.grbTpOper, g, {206, 250, 179, 40}, "Tipo de Operação"},
      {f.rdbTodosTpOp, f.grbTpOper, {7, 16, 58, 16}, "Todos"},
      {f.rdbListaTpOp, f.grbTpOper, {79, 16, 51, 13}, "Lista"},
      {f.btnTpOper, f.grbTpOper, {137, 12, 21, 21}, nullptr},
      {f.grbFilial, g, {6, 250, 179, 40}, "Filial"},
      {f.rdbTodosFili, f.grbFilial, {6, 16, 58, 17}, "Todos"},
      {f.rdbListaFili, f.grbFilial, {70, 16, 50, 17}, "Lista"},
      {f.btnFilial, f.grbFilial, {125, 12, 21, 21}, nullptr},
  };
  for (const Placement& c : cases) {
    const std::string name = TControl::Of(c.widget)->Name.toStdString();
    EXPECT_EQ(c.widget->parentWidget(), c.parent) << name;
    EXPECT_EQ(c.widget->geometry(), c.rect) << name;
    if (!c.caption) continue;
    QString caption;
    if (auto* l = qobject_cast<QLabel*>(c.widget)) caption = l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(c.widget)) caption = b->text();
    if (auto* gb = qobject_cast<QGroupBox*>(c.widget)) caption = gb->title();
    EXPECT_EQ(caption, QString::fromUtf8(c.caption)) << name;
  }
}

TEST_F(ScreenTest, AppearanceOfLabelsEditsAndNameDisplays) {
  TfrmRegApurContrib& f = *form;
  for (QWidget* w :
       std::initializer_list<QWidget*>{f.lblEmpresa, f.lblLivroMag, f.lblImposto, f.lblDtIni,
                                       f.lblNvTot, f.chkListaProd, f.grbFilial, f.grbTpOper}) {
    EXPECT_TRUE(w->font().bold()) << TControl::Of(w)->Name.toStdString();
    EXPECT_EQ(w->font().pixelSize(), 11);
  }
  EXPECT_TRUE(f.rdbTodosFili->font().bold());  // takes the font of its group box
  EXPECT_FALSE(f.cbbRegime->font().bold());
  for (TMaskEdit* e :
       {f.medCdEmpresa, f.medLivroMag, f.medCdImposto, f.medProdIni, f.medProdFin, f.medNvTot,
        static_cast<TMaskEdit*>(f.depDataIni), static_cast<TMaskEdit*>(f.depDataFin)}) {
    EXPECT_EQ(e->Color(), TColorKind::Info) << e->Name.toStdString();
  }
  for (TEdit* e :
       {f.edtNmEmpresa, f.edtNmLivroMag, f.edtNmImposto, f.edtNmProdIni, f.edtNmProdFin}) {
    EXPECT_EQ(e->Color(), TColorKind::ButtonFace) << e->Name.toStdString();
    EXPECT_FALSE(e->Enabled()) << e->Name.toStdString();
    EXPECT_EQ(e->focusPolicy(), Qt::NoFocus) << e->Name.toStdString();
  }
  for (TDateEditPlus* d : {f.depDataIni, f.depDataFin}) {
    EXPECT_EQ(d->ValidDateColor, QColor(Qt::blue));
    EXPECT_EQ(d->NomeSemana,
              (QStringList{"Domingo", "Segunda", "Terça", "Quarta", "Quinta", "Sexta", "Sábado"}));
    EXPECT_FALSE(d->SaveTime);
  }
}

struct ButtonSettings {
  TBtnPesquisa* button;
  QWidget* associate;
  const char* title;
  TDataSource* source;
  const char* emptyError;
};

TEST_F(ScreenTest, LookupButtonSettings) {
  TfrmRegApurContrib& f = *form;
  const ButtonSettings cases[] = {
      {f.btnEmpresa, f.medCdEmpresa, "Empresa", f.dtsEmpresa, "Não há empresa cadastrada."},
      {f.btnLivroMag, f.medLivroMag, "Livro Magnético", f.dtsLivroMag,
       "Não há livro magnético cadastrado"},
      {f.btnImposto, f.medCdImposto, "Imposto", f.dtsImposto, "Não há imposto cadastrado"},
      {f.btnDataIni, f.depDataIni, "Data Inicial", f.dtsDataIni, "Não há data inicial cadastrada."},
      {f.btnDataFin, f.depDataFin, "Data Final", f.dtsDataFin, "Não há data final cadastrada."},
      {f.btnProdIni, f.medProdIni, "Produto", f.dtsProduto, "Não há produto cadastrado."},
      {f.btnProdFin, f.medProdFin, "Produto", f.dtsProduto, "Não há produto cadastrado."},
      {f.btnTpOper, f.rdbListaTpOp, "", nullptr, ""},
      {f.btnFilial, f.rdbListaFili, "", nullptr, ""},
  };
  for (const ButtonSettings& c : cases) {
    const std::string name = c.button->Name.toStdString();
    EXPECT_EQ(c.button->Associate(), c.associate) << name;
    EXPECT_EQ(c.button->Title, QString::fromUtf8(c.title)) << name;
    EXPECT_EQ(c.button->DataSource, c.source) << name;
    EXPECT_EQ(c.button->EmptyError, QString::fromUtf8(c.emptyError)) << name;
    EXPECT_EQ(c.button->Hint(), QStringLiteral("Pesquisar")) << name;
    EXPECT_EQ(c.button->focusPolicy(), Qt::NoFocus) << name;
    EXPECT_EQ(c.button->size(), QSize(21, 21)) << name;
    EXPECT_EQ(c.button->NumGlyphs, 2) << name;
    const bool product = c.button == f.btnProdIni || c.button == f.btnProdFin;
    EXPECT_EQ(c.button->FieldNivel, product ? QStringLiteral("CDNVPRODUTO") : QString()) << name;
    EXPECT_EQ(c.button->FieldCodigo, product ? QStringLiteral("CDPRODUTO") : QString()) << name;
    EXPECT_EQ(c.button->FieldNome, product ? QStringLiteral("NMPRODUTO") : QString()) << name;
  }
  EXPECT_EQ(f.dtsEmpresa->DataSet, f.qryEmpresa);
  EXPECT_EQ(f.dtsLivroMag->DataSet, f.cdsLivroMag);
  EXPECT_EQ(f.dtsImposto->DataSet, f.qryImposto);
  EXPECT_EQ(f.dtsProduto->DataSet, f.qryProduto);
  EXPECT_EQ(f.dtsFilial->DataSet, f.qryFilial);
  EXPECT_EQ(f.dtsTpOper->DataSet, f.qryTpOper);
}

TEST_F(ScreenTest, EveryEventOfTheDescriptionIsBound) {
  TfrmRegApurContrib& f = *form;
  EXPECT_TRUE(f.OnCreate && f.OnActivate && f.OnClose);
  EXPECT_TRUE(f.netRegApurContrib->BeforeConnect);
  EXPECT_TRUE(f.cbbReportNames->OnChange);
  EXPECT_TRUE(f.rpddPadrao->BeforeGetQueryParams);
  for (TSpeedButton* b : {f.sbtPrint, f.sbtPreview, f.sbtSalvarComo, f.sbtReportEdit})
    EXPECT_TRUE(b->OnClick) << b->Name.toStdString();
  for (TMaskEdit* e : {f.medCdEmpresa, f.medLivroMag, f.medCdImposto, f.medProdIni, f.medProdFin}) {
    EXPECT_TRUE(e->OnChange) << e->Name.toStdString();
    EXPECT_TRUE(e->OnExit) << e->Name.toStdString();
  }
  EXPECT_TRUE(f.medNvTot->OnExit && f.medNvTot->OnKeyPress);
  EXPECT_FALSE(f.medNvTot->OnChange);
  EXPECT_TRUE(f.depDataIni->OnExit && f.depDataFin->OnExit);
  EXPECT_FALSE(f.depDataIni->OnChange || f.depDataFin->OnChange);
  for (TBtnPesquisa* b : {f.btnEmpresa, f.btnLivroMag, f.btnImposto, f.btnDataIni, f.btnDataFin,
                          f.btnProdIni, f.btnProdFin}) {
    EXPECT_TRUE(b->OnBeforePesq && b->OnAfterPesq) << b->Name.toStdString();
    EXPECT_FALSE(b->OnClick) << b->Name.toStdString();
  }
  for (TBtnPesquisa* b : {f.btnFilial, f.btnTpOper}) EXPECT_TRUE(b->OnClick);
  for (TRadioButton* r : {f.rdbTodosFili, f.rdbListaFili, f.rdbTodosTpOp, f.rdbListaTpOp})
    EXPECT_TRUE(r->OnClick) << r->Name.toStdString();
  EXPECT_TRUE(f.qryTpOperIDENTRSAIDOP->OnGetText);
}

// The parameters (grbDadosRel, tab 0), then the command bar (panMenu, tab 1).
TEST_F(ScreenTest, TabOrderRunsFromTheReportListToTheBranchGroupThenTheCommands) {
  QStringList names;
  for (QWidget* w : form->ApplyTabOrder()) names << TControl::Of(w)->Name;
  EXPECT_EQ(names,
            (QStringList{"cbbReportNames", "medCdEmpresa",  "medLivroMag",   "medCdImposto",
                         "depDataIni",     "depDataFin",    "medProdIni",    "medProdFin",
                         "medNvTot",       "chkListaProd",  "cbbRegime",     "rdbTodosTpOp",
                         "rdbListaTpOp",   "rdbTodosFili",  "rdbListaFili",  "sbtPrint",
                         "sbtPreview",     "sbtSalvarComo", "sbtReportEdit", "sbtVariantes"}));
}

TEST_F(ScreenTest, TabKeyWalksTheUsableControlsInThatOrder) {
  // A report that uses every group but the listing box.
  form->cbbReportNames->SetText(
      QStringLiteral("Registro de Entradas por Item - Contribuições (Excel)"));
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  form->cbbReportNames->setFocus();
  QStringList walk;
  for (int i = 0; i < 17; ++i) {
    walk << TControl::Of(QApplication::focusWidget())->Name;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(walk,
            (QStringList{"cbbReportNames", "medCdEmpresa", "medCdImposto", "depDataIni",
                         "depDataFin", "medProdIni", "medProdFin", "medNvTot", "cbbRegime",
                         "rdbTodosTpOp", "rdbTodosFili", "sbtPrint", "sbtPreview", "sbtSalvarComo",
                         "sbtReportEdit", "sbtVariantes", "cbbReportNames"}));
}

TEST_F(ScreenTest, NameDisplaysCanBeNeitherFocusedNorTypedInto) {
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  form->edtNmEmpresa->setFocus();
  EXPECT_FALSE(form->edtNmEmpresa->hasFocus());
  QTest::keyClicks(form->edtNmEmpresa, QStringLiteral("abc"));
  EXPECT_TRUE(form->edtNmEmpresa->Text().isEmpty());
  QTest::mouseClick(form->edtNmEmpresa, Qt::LeftButton);
  EXPECT_FALSE(form->edtNmEmpresa->hasFocus());
}

TEST(ScreenInHost, ChildWindowHasTheClientAreaFixedAndNoMaximise) {
  OpenDemoDatabase();
  QMainWindow main;
  auto* area = new QMdiArea(&main);
  main.setCentralWidget(area);
  main.resize(1000, 700);
  Application().SetMdiArea(area);
  TfrmRegApurContrib* form = nullptr;
  Application().CreateForm(form);
  ASSERT_NE(form, nullptr);
  QMdiSubWindow* sub = form->SubWindow();
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(form->size(), QSize(551, 327));
  EXPECT_EQ(sub->minimumSize(), sub->maximumSize());
  EXPECT_FALSE(sub->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(sub->windowTitle(), QStringLiteral("Registro de Apuração Contribuições"));
  delete sub;
  Application().SetMdiArea(nullptr);
}

}  // namespace
