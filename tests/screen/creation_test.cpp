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
  // Equal minimum and maximum sizes are how Qt keeps a window from being resized, so this pair
  // pins the fixed size without repeating the numbers.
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

// The expected titles come from the report catalogue itself, so adding a report does not break
// this test. The comparison is of whole string lists, and so the order of the titles counts as
// well as their text.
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
    // TabStop is checked apart from Enabled: the button is disabled now, but keeps its place as a
    // stop for when its group is switched on.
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
  // The date edits are cast because a braced list in a range-for must deduce a single element
  // type; mixed with the plain mask edits they would not compile. Their mask keeps its literals in
  // the text, so an empty Text() here also means that no bare slashes are left in a blank date.
  for (TMaskEdit* e : {form->medCdEmpresa, form->medLivroMag, form->medCdImposto, form->medProdIni,
                       form->medProdFin, form->medNvTot, static_cast<TMaskEdit*>(form->depDataIni),
                       static_cast<TMaskEdit*>(form->depDataFin)}) {
    EXPECT_TRUE(e->Text().isEmpty()) << e->Name.toStdString();
  }
  // The list names its element type so that queries and client data sets convert to their common
  // base; deduction would fail on differing pointer types.
  for (TDataSet* d : std::initializer_list<TDataSet*>{
           form->qryEmpresa, form->qryProduto, form->qryFilial, form->qryTpOper, form->qryImposto,
           form->cdsLivroMag, form->cdsDataIni, form->cdsDataFin}) {
    EXPECT_FALSE(d->Active()) << d->Name.toStdString();
  }
}

TEST_F(ScreenTest, RegimeOffersItsThreeItemsWithoutSelectionOrTyping) {
  EXPECT_EQ(form->cbbRegime->Items(), (QStringList{"1 - Não Cumulativo", "2 - Cumulativo",
                                                   "3 - Não Cumulativo e Cumulativo"}));
  // Index -1 means no item is selected, unlike the report list, which starts on item 0. A regime
  // therefore has to be picked and is not assumed.
  EXPECT_EQ(form->cbbRegime->ItemIndex(), -1);
  EXPECT_FALSE(form->cbbRegime->isEditable());
  EXPECT_EQ(form->cbbRegime->ItemHeight, 13);
}

// A mask has three parts split by semicolons: the picture, whether literals are kept in the text
// (0 no, 1 yes), and the character shown for a blank. With "9.99.999;0; " the code shown as
// 1.01.001 is held as 101001, while the date mask, with 1, keeps its slashes.
TEST_F(ScreenTest, MasksAndLengths) {
  const QString picture = DBPict(TPictType::Produto);
  // Pinned with an ASSERT because the product cases below compare against this variable. Were it
  // wrong, those comparisons could still agree with each other and prove little.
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
    // A length of -1 marks a case whose maximum length is not checked, as for the product and date
    // edits. The level edit is the reverse: it has no mask, and its length of 1 is what limits it
    // to one character.
    if (c.maxLength > 0) {
      EXPECT_EQ(c.edit->MaxLength(), c.maxLength) << c.edit->Name.toStdString();
    }
  }
  // The query's product code field must carry the same picture as the two product edits, or one
  // code would be shown in two forms.
  EXPECT_EQ(form->qryProdutoCDARVPROD->EditMask, picture);
}

TEST_F(ScreenTest, PictureLevelCountIsTakenAtCreation) {
  // The first check ties the stored count to the picture, the second pins its value. The picture
  // 9.99.999 has three groups of digits, hence three levels; a change of picture has to be
  // followed by both.
  EXPECT_EQ(lrc47300::PictureLevelCount(), TDBPicture(DBPict(TPictType::Produto)).GetTtNiveis());
  EXPECT_EQ(lrc47300::PictureLevelCount(), 3);
  EXPECT_EQ(lrc47300::PictureLevelCountText(), QStringLiteral("3"));
}

TEST_F(ScreenTest, ServerConnectionTakesHostAndPortFromTheEnvironmentAtConnect) {
  EXPECT_EQ(form->netRegApurContrib->ServerName, QStringLiteral("LRC47300.rdmRegApurContrib"));
  EXPECT_FALSE(form->netRegApurContrib->ThrowException);
  // Disconnecting first makes the SetConnected(true) below a real change of state. The settings
  // are altered in between, so the values found afterwards can only have been taken at connect
  // time and not when the form was created.
  form->netRegApurContrib->SetConnected(false);
  // A copy, since Environment() gives access to settings shared with the form. The checks that
  // follow are EXPECTs, which do not leave the function on failure, so the restoring assignment at
  // the end still runs and later tests do not inherit this host and port.
  const EnvironmentSettings saved = Environment();
  Environment().webUrl = QStringLiteral("127.0.0.9");
  Environment().webPort = 4242;
  form->netRegApurContrib->SetConnected(true);
  EXPECT_EQ(form->netRegApurContrib->Host, QStringLiteral("127.0.0.9"));
  EXPECT_EQ(form->netRegApurContrib->Port, 4242);
  Environment() = saved;
}

// What a person sees of the description's placement: every control wholly inside its parent,
// no two controls of one parent over each other, each row read left to right (the label, its
// edit, the edit's lookup button, the name the lookup fills in) on one line, and the captions.
TEST_F(ScreenTest, ControlsStandInsideTheirParentsApartAndInRows) {
  TfrmRegApurContrib& f = *form;
  // Keeps the named controls of the screen. Widgets that Qt creates inside a control are not
  // TControl or have no name, and would falsely count as overlapping; the direct children of the
  // form and of the command bar are left out too.
  std::vector<QWidget*> controls;
  for (QWidget* w : f.findChildren<QWidget*>())
    if (auto* c = dynamic_cast<TControl*>(w);
        c && !c->Name.isEmpty() && w->parentWidget() != &f && w->parentWidget() != f.panMenu)
      controls.push_back(w);
  // A notebook page takes its notebook's size when shown.
  auto room = [&](QWidget* parent) {
    // A page not yet shown may still have a stale size, so both pages are measured by the
    // notebook's size, with the origin at 0,0 as rect() has it.
    return parent == f.nbkLivroImp->Page(0) || parent == f.nbkLivroImp->Page(1)
               ? QRect(QPoint(), f.nbkLivroImp->size())
               : parent->rect();
  };
  // Guards the loops below: if the filter above dropped too much, they would pass without having
  // compared anything.
  ASSERT_GT(controls.size(), 30u);
  for (QWidget* w : controls) {
    const std::string name = TControl::Of(w)->Name.toStdString();
    EXPECT_TRUE(room(w->parentWidget()).contains(w->geometry())) << name << " is cut off";
    for (QWidget* other : controls) {
      // geometry() is relative to the parent, so only siblings can be compared. Each pair is met
      // from both sides, and one overlap is therefore reported twice.
      if (other == w || other->parentWidget() != w->parentWidget()) continue;
      EXPECT_FALSE(w->geometry().intersects(other->geometry()))
          << name << " lies over " << TControl::Of(other)->Name.toStdString();
    }
  }

  const std::vector<std::vector<QWidget*>> rows{
      {f.lblEmpresa, f.medCdEmpresa, f.btnEmpresa, f.edtNmEmpresa},
      {f.lblLivroMag, f.medLivroMag, f.btnLivroMag, f.edtNmLivroMag},
      {f.lblImposto, f.medCdImposto, f.btnImposto, f.edtNmImposto},
      {f.lblDtIni, f.depDataIni, f.btnDataIni},
      {f.lblDtFin, f.depDataFin, f.btnDataFin},
      {f.lblProdIni, f.medProdIni, f.btnProdIni, f.edtNmProdIni},
      {f.lblProdFin, f.medProdFin, f.btnProdFin, f.edtNmProdFin},
      {f.lblNvTot, f.medNvTot, f.chkListaProd},
      {f.lblRegime, f.cbbRegime},
      {f.rdbTodosTpOp, f.rdbListaTpOp, f.btnTpOper},
      {f.rdbTodosFili, f.rdbListaFili, f.btnFilial},
  };
  for (const auto& row : rows) {
    const std::string first = TControl::Of(row[0])->Name.toStdString();
    for (std::size_t i = 1; i < row.size(); ++i) {
      const QRect left = row[i - 1]->geometry(), right = row[i]->geometry();
      EXPECT_EQ(row[i]->parentWidget(), row[0]->parentWidget()) << first;
      // QRect::right() is left + width - 1, the last column inside the rectangle. A control at 0
      // with width 21 ends at 20, so a neighbour starting at 21 touches it and still passes; one
      // starting at 20 fails.
      EXPECT_LT(left.right(), right.left()) << first << ": item " << i << " not to the right";
      // On one line: the middle of the one within the height of the other.
      EXPECT_TRUE(right.top() <= left.center().y() && left.center().y() <= right.bottom())
          << first << ": item " << i << " not on the line";
    }
  }
  // The period under the company, the products under the period, the lists at the bottom.
  EXPECT_LT(f.medCdEmpresa->geometry().bottom(), f.depDataIni->geometry().top());
  EXPECT_LT(f.depDataIni->geometry().bottom(), f.depDataFin->geometry().top());
  EXPECT_LT(f.depDataFin->geometry().bottom(), f.medProdIni->geometry().top());
  EXPECT_LT(f.medProdIni->geometry().bottom(), f.medProdFin->geometry().top());
  EXPECT_LT(f.cbbRegime->geometry().bottom(), f.grbFilial->geometry().top());
  EXPECT_LT(f.grbFilial->geometry().right(), f.grbTpOper->geometry().left());

  const std::pair<QWidget*, const char*> captions[] = {
      {f.lblEmpresa, "Empresa"},           {f.lblLivroMag, "Livro Magnético"},
      {f.lblImposto, "Imposto"},           {f.lblDtIni, "Data Inicial"},
      {f.lblDtFin, "Data Final"},          {f.lblProdIni, "Produto Inicial"},
      {f.lblProdFin, "Produto Final"},     {f.lblNvTot, "Nível Totaliz."},
      {f.chkListaProd, "Listar produtos"}, {f.lblRegime, "Regime Apuraç."},
      {f.grbTpOper, "Tipo de Operação"},   {f.rdbTodosTpOp, "Todos"},
      {f.rdbListaTpOp, "Lista"},           {f.grbFilial, "Filial"},
      {f.rdbTodosFili, "Todos"},           {f.rdbListaFili, "Lista"},
  };
  for (const auto& [widget, expected] : captions) {
    // The caption lives in a different Qt property for labels, buttons and group boxes. A widget
    // of none of these kinds leaves it empty and fails, because no expected caption is empty.
    QString caption;
    if (auto* l = qobject_cast<QLabel*>(widget)) caption = l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(widget)) caption = b->text();
    if (auto* gb = qobject_cast<QGroupBox*>(widget)) caption = gb->title();
    EXPECT_EQ(caption, QString::fromUtf8(expected)) << TControl::Of(widget)->Name.toStdString();
  }
}

TEST_F(ScreenTest, AppearanceOfLabelsEditsAndNameDisplays) {
  TfrmRegApurContrib& f = *form;
  for (QWidget* w :
       std::initializer_list<QWidget*>{f.lblEmpresa, f.lblLivroMag, f.lblImposto, f.lblDtIni,
                                       f.lblNvTot, f.chkListaProd, f.grbFilial, f.grbTpOper}) {
    EXPECT_TRUE(w->font().bold()) << TControl::Of(w)->Name.toStdString();
    // pixelSize() returns -1 for a font set in points, so this also requires a font given in
    // pixels, whose size does not follow the screen's resolution.
    EXPECT_EQ(w->font().pixelSize(), 11);
  }
  EXPECT_TRUE(f.rdbTodosFili->font().bold());  // takes the font of its group box
  EXPECT_FALSE(f.cbbRegime->font().bold());
  for (TMaskEdit* e :
       {f.medCdEmpresa, f.medLivroMag, f.medCdImposto, f.medProdIni, f.medProdFin, f.medNvTot,
        static_cast<TMaskEdit*>(f.depDataIni), static_cast<TMaskEdit*>(f.depDataFin)}) {
    // The two background colours tell the user where to type: Info for the edits that take input,
    // ButtonFace for the name displays, which are disabled and refuse focus.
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
    // The week starts with Sunday at index 0, while QDate::dayOfWeek() counts Monday as 1 and
    // Sunday as 7. Taken modulo 7 the two agree: Sunday gives 0, "Domingo", and Wednesday gives 3,
    // "Quarta".
    EXPECT_EQ(d->NomeSemana,
              (QStringList{"Domingo", "Segunda", "Terça", "Quarta", "Quinta", "Sexta", "Sábado"}));
    EXPECT_FALSE(d->SaveTime);
  }
}

// The expected settings of one lookup button. The associate is a plain QWidget because it is an
// edit for the lookups but a radio button for the two list buttons, which also have no source
// (null) and empty texts. The texts are UTF-8 and must be compared through fromUtf8 for their
// accents.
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
    // Only the two product buttons name level, code and name fields. The others are required to
    // have them empty, so a setting copied to the wrong button fails here: btnProdIni expects
    // "CDNVPRODUTO", btnEmpresa an empty string.
    const bool product = c.button == f.btnProdIni || c.button == f.btnProdFin;
    EXPECT_EQ(c.button->FieldNivel, product ? QStringLiteral("CDNVPRODUTO") : QString()) << name;
    EXPECT_EQ(c.button->FieldCodigo, product ? QStringLiteral("CDPRODUTO") : QString()) << name;
    EXPECT_EQ(c.button->FieldNome, product ? QStringLiteral("NMPRODUTO") : QString()) << name;
  }
  // The second half of the chain from button to source to data set. Both product buttons share
  // dtsProduto and so one query, which means that a change made to it for one of them is seen by
  // the other.
  EXPECT_EQ(f.dtsEmpresa->DataSet, f.qryEmpresa);
  EXPECT_EQ(f.dtsLivroMag->DataSet, f.cdsLivroMag);
  EXPECT_EQ(f.dtsImposto->DataSet, f.qryImposto);
  EXPECT_EQ(f.dtsProduto->DataSet, f.qryProduto);
  EXPECT_EQ(f.dtsFilial->DataSet, f.qryFilial);
  EXPECT_EQ(f.dtsTpOper->DataSet, f.qryTpOper);
}

// Checks only that handlers are attached, not what they do. The negative checks matter as much: a
// handler added where none is expected would run code at moments the screen does not count on.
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
  // The level edit and the two dates have handlers for leaving the field but none for a change, so
  // what is typed there is not acted on until the edit is left.
  EXPECT_FALSE(f.medNvTot->OnChange);
  EXPECT_TRUE(f.depDataIni->OnExit && f.depDataFin->OnExit);
  EXPECT_FALSE(f.depDataIni->OnChange || f.depDataFin->OnChange);
  for (TBtnPesquisa* b : {f.btnEmpresa, f.btnLivroMag, f.btnImposto, f.btnDataIni, f.btnDataFin,
                          f.btnProdIni, f.btnProdFin}) {
    // Lookup buttons work through the pair of events around the search and have no click handler
    // of their own; the branch and operation buttons below are the opposite case and rely on
    // OnClick.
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
  // ApplyTabOrder() hands back the controls in the order it sets, disabled ones included, so this
  // list is the full order of twenty; the next test shows which of them the key really stops at.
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
  // The keys below go to the application's focus widget, which is null while no window is active;
  // the ASSERT stops the test before that pointer would be used.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  form->cbbReportNames->setFocus();
  QStringList walk;
  // Seventeen names for sixteen stops: each name is taken before Tab is pressed, and the last one
  // must be the report list again, which proves that the walk wraps round.
  for (int i = 0; i < 17; ++i) {
    walk << TControl::Of(QApplication::focusWidget())->Name;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  // Four of the twenty controls in the tab order are missing: medLivroMag and chkListaProd, which
  // this report does not use, and the two "Lista" radio buttons, since Tab stops only at the
  // checked button of each group.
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
  // QTest sends these keys straight to the widget, whether or not it has the focus, so the check
  // covers the refusal of input and not merely the refusal of focus.
  QTest::keyClicks(form->edtNmEmpresa, QStringLiteral("abc"));
  EXPECT_TRUE(form->edtNmEmpresa->Text().isEmpty());
  QTest::mouseClick(form->edtNmEmpresa, Qt::LeftButton);
  EXPECT_FALSE(form->edtNmEmpresa->hasFocus());
}

// A plain TEST, because the form has to be created with an MDI area already in place; it therefore
// opens the demo database itself.
TEST(ScreenInHost, ChildWindowHasTheClientAreaFixedAndNoMaximise) {
  OpenDemoDatabase();
  QMainWindow main;
  auto* area = new QMdiArea(&main);
  main.setCentralWidget(area);
  main.resize(1000, 700);
  // Must come before CreateForm, which needs to know the area to give the form its sub-window.
  Application().SetMdiArea(area);
  TfrmRegApurContrib* form = nullptr;
  Application().CreateForm(form);
  ASSERT_NE(form, nullptr);
  QMdiSubWindow* sub = form->SubWindow();
  ASSERT_NE(sub, nullptr);
  // The size belongs to the form inside the frame, so it must equal that of the form without a
  // host; the sub-window's own size is only required to be fixed.
  EXPECT_EQ(form->size(), QSize(551, 327));
  EXPECT_EQ(sub->minimumSize(), sub->maximumSize());
  EXPECT_FALSE(sub->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(sub->windowTitle(), QStringLiteral("Registro de Apuração Contribuições"));
  delete sub;
  // The area is a child of the main window and dies with it at the end of this test. Without the
  // reset the application would keep a dangling pointer for the next form created.
  Application().SetMdiArea(nullptr);
}

}  // namespace
