// The binding of the report query parameters, raised as the report pack raises it: through
// the screen's rpddPadrao, with the screen's controls set the way a user leaves them.
#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "platform/kit/testing/recording_interaction.h"
#include "platform/reportpack/reportdefinition.h"
#include "platform/reportpack/reportparams.h"

#include <QDate>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks how the screen's edits, combo boxes and two shared list strings become values of the
// report query parameters, and how the bound values are then described for the report heading. The
// path is the same in most tests: fill the screen, declare a TParams list, raise the
// BeforeGetQueryParams event on it, then read the values back. The description is built from the
// list after binding, so raise has to come before it. The two list strings live outside the form,
// so the fixture empties them around each test.
const QString kApuracao = QStringLiteral("Registro de Apuração Contribuições");
const QString kEntradasExcel =
    QStringLiteral("Registro de Entradas por Item - Contribuições (Excel)");

class ReportParamsTest : public ::testing::Test {
protected:
  // The recorder is installed before the form is built, so a message shown during construction is
  // already captured. The branch and operation-type strings outlive the form and are cleared here,
  // so a test that sets neither starts with both empty.
  void SetUp() override {
    SetUserInteraction(&recorder);
    form = std::make_unique<TfrmRegApurContrib>();
    form->cbbReportNames->SetItems({kApuracao, kEntradasExcel});
    stListaFili.clear();
    stListaTpOper.clear();
  }
  // The form goes first, while the recorder is still installed, so nothing it does on destruction
  // meets a missing interaction. The interaction pointer is reset last because the recorder it
  // points to dies with the fixture.
  void TearDown() override {
    form.reset();
    stListaFili.clear();
    stListaTpOper.clear();
    SetUserInteraction(nullptr);
  }

  // Every field filled, for an item report (all groups on).
  void fillItemReport() {
    // The report is chosen before the fields are filled because choosing one empties the groups it
    // has off. Filling first and then switching to a report with fewer groups would lose values,
    // which the test with the groups off relies on.
    form->cbbReportNames->SetText(kEntradasExcel);
    form->medCdEmpresa->SetText(QStringLiteral("01"));
    form->medLivroMag->SetText(QStringLiteral("0000000001"));
    form->medCdImposto->SetText(QStringLiteral("50"));
    form->depDataIni->SetDate(QDateTime(QDate(2025, 1, 1), QTime(0, 0)));
    form->depDataFin->SetDate(QDateTime(QDate(2025, 1, 31), QTime(0, 0)));
    form->medProdIni->SetText(QStringLiteral("101001"));
    form->medProdFin->SetText(QStringLiteral("201004"));
    form->medNvTot->SetText(QStringLiteral("2"));
    form->chkListaProd->SetChecked(true);
    // The regime is bound from the item index, not from the text: index 1 becomes "N".
    form->cbbRegime->SetItemIndex(1);
    stListaFili = QStringLiteral("0001,0003");
    stListaTpOper = QStringLiteral("E01,S02");
  }

  // Raises the event as the report pack does, for a list declaring these names; returns
  // the flag as the handler left it.
  bool raise(TParams& params, bool flag = false) {
    // The list is changed in place through the reference, while flag is this helper's own copy, so
    // the caller sees the handler's effect on it only through the return value.
    form->rpddPadrao->BeforeGetQueryParams(params, flag);
    return flag;
  }

  // Names starting with P_DT are declared as DateTime and the rest as String. The parameters start
  // null, so a non-null value after raise shows that the handler wrote it.
  static TParams declare(const QStringList& names) {
    TParams params;
    for (const QString& n : names)
      params.Add(n,
                 n.startsWith(QLatin1String("P_DT")) ? TFieldType::DateTime : TFieldType::String);
    return params;
  }

  // The name must be in the list, because the found parameter is dereferenced without a check.
  static QVariant value(TParams& params, const char* name) {
    return params.FindParam(QLatin1String(name))->Value();
  }

  RecordingInteraction recorder;
  std::unique_ptr<TfrmRegApurContrib> form;
};

TEST_F(ReportParamsTest, AllTwelveAreBoundFromTheScreenAndAForeignNameIsLeftAlone) {
  fillItemReport();
  TParams params = declare(ReportParamNames());
  params.Add(QStringLiteral("P_OUTRO")).SetAsString(QStringLiteral("intocado"));
  // Both flag values are tried, since a handler that forced the flag to one constant would still
  // pass one of the two checks. The second raise binds the same list again and must give the same
  // values.
  EXPECT_TRUE(raise(params, true)) << "the flag is left as it came";
  EXPECT_FALSE(raise(params, false));

  EXPECT_EQ(value(params, "P_CDEMPRESA"), QVariant(QStringLiteral("01")));
  EXPECT_EQ(value(params, "P_CDLIVROMAG"), QVariant(QStringLiteral("0000000001")));
  EXPECT_EQ(value(params, "P_CDIMPOSTO"), QVariant(QStringLiteral("50")));
  EXPECT_EQ(value(params, "P_DTINICIO"), QVariant(QDate(2025, 1, 1)));
  EXPECT_EQ(value(params, "P_DTFINAL"), QVariant(QDate(2025, 1, 31)));
  // The parameter was declared DateTime and the edit holds a QDateTime at midnight, yet the bound
  // value is a plain QDate with no time part.
  EXPECT_EQ(value(params, "P_DTINICIO").metaType(), QMetaType::fromType<QDate>())
      << "a date value, not the text of the edit";
  EXPECT_EQ(value(params, "P_PRODUTOINI"), QVariant(QStringLiteral("101001")));
  EXPECT_EQ(value(params, "P_PRODUTOFIN"), QVariant(QStringLiteral("201004")));
  EXPECT_EQ(value(params, "P_NVTOT"), QVariant(QStringLiteral("2")));
  EXPECT_EQ(value(params, "P_LISTAPROD"), QVariant(QStringLiteral("S")));
  EXPECT_EQ(value(params, "P_REGIME"), QVariant(QStringLiteral("N")));
  EXPECT_EQ(value(params, "P_CDFILIAL"), QVariant(QStringLiteral("0001,0003")));
  EXPECT_EQ(value(params, "P_CDTIPOOPER"), QVariant(QStringLiteral("E01,S02")));
  EXPECT_EQ(value(params, "P_OUTRO"), QVariant(QStringLiteral("intocado")));
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(ReportParamsTest, AListWithNoneOfTheTwelveIsLeftExactlyAsItWas) {
  fillItemReport();
  // Names are matched exactly: a different case is another name.
  TParams params = declare(
      {QStringLiteral("CDEMPRESA"), QStringLiteral("p_cdempresa"), QStringLiteral("P_DTINICIO_X")});
  // A value set beforehand shows that an unmatched parameter is not overwritten; the other two
  // stay null to show that they are not filled either.
  params[0].SetAsString(QStringLiteral("zz"));
  raise(params);
  EXPECT_EQ(params[0].Value(), QVariant(QStringLiteral("zz")));
  EXPECT_TRUE(params[1].IsNull());
  EXPECT_TRUE(params[2].IsNull());
}

TEST_F(ReportParamsTest, OnlyTheDeclaredNamesAreTouched) {
  fillItemReport();
  TParams params = declare({QStringLiteral("P_CDFILIAL"), QStringLiteral("P_DTINICIO")});
  raise(params);
  ASSERT_EQ(params.Count(), 2) << "nothing is added to the list";
  EXPECT_EQ(params[0].Value(), QVariant(QStringLiteral("0001,0003")));
  EXPECT_EQ(params[1].Value(), QVariant(QDate(2025, 1, 1)));
}

TEST_F(ReportParamsTest, AReportWithItsGroupsOffSendsEmptyAndNegativeValues) {
  fillItemReport();
  form->cbbReportNames->SetText(kApuracao);  // the catalogue empties the groups that are off
  TParams params =
      declare({QStringLiteral("P_PRODUTOINI"), QStringLiteral("P_PRODUTOFIN"),
               QStringLiteral("P_NVTOT"), QStringLiteral("P_LISTAPROD"), QStringLiteral("P_REGIME"),
               QStringLiteral("P_CDFILIAL"), QStringLiteral("P_CDIMPOSTO")});
  raise(params);
  // Indexes 0 to 2 are the two product codes and the level, in the order declared above. They were
  // filled with 101001, 201004 and 2, so the empty texts come from the switch of report.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(params[i].IsNull()) << params[i].Name.toStdString();
    EXPECT_EQ(params[i].Value(), QVariant(QString())) << params[i].Name.toStdString();
  }
  EXPECT_EQ(params[3].Value(), QVariant(QStringLiteral("N")));
  EXPECT_EQ(params[4].Value(), QVariant(QString()));
  // Checked apart from the value because a null QString and an empty one compare equal.
  EXPECT_FALSE(params[4].IsNull());
  EXPECT_EQ(params[5].Value(), QVariant(QStringLiteral("0001,0003")))
      << "the branch list stays in force when its group is off";
  EXPECT_EQ(params[6].Value(), QVariant(QStringLiteral("50"))) << "the hidden tax code too";
}

TEST_F(ReportParamsTest, RegimeByItemIndex) {
  // Index 0 gives "S" and 1 gives "N". Both 2 and -1, which is no selection, give an empty text
  // and not a null.
  const std::pair<int, const char*> cases[] = {{0, "S"}, {1, "N"}, {2, ""}, {-1, ""}};
  for (const auto& [index, expected] : cases) {
    form->cbbRegime->SetItemIndex(index);
    TParams params = declare({QStringLiteral("P_REGIME")});
    raise(params);
    EXPECT_FALSE(params[0].IsNull()) << index;
    EXPECT_EQ(params[0].Value(), QVariant(QString::fromLatin1(expected))) << index;
  }
}

TEST_F(ReportParamsTest, BlankListStringsAndAnEmptyScreenGiveEmptyTextsNeverNull) {
  const QString blanks[] = {QString(), QStringLiteral(""), QStringLiteral("   "),
                            QStringLiteral("\t ")};
  // Nothing is filled on the form here, so the five edit-based names test an untouched screen
  // while the two list names test the blank string. A list of only spaces or tabs must count as no
  // list, not as a code made of blanks.
  for (const QString& blank : blanks) {
    stListaFili = blank;
    stListaTpOper = blank;
    TParams params = declare(ReportParamNames());
    raise(params);
    for (const char* n : {"P_CDFILIAL", "P_CDTIPOOPER", "P_CDEMPRESA", "P_CDLIVROMAG",
                          "P_CDIMPOSTO", "P_PRODUTOINI", "P_NVTOT"}) {
      EXPECT_FALSE(value(params, n).isNull()) << n;
      EXPECT_EQ(value(params, n), QVariant(QString()))
          << n << " for '" << blank.toStdString() << "'";
    }
  }
}

TEST_F(ReportParamsTest, AnEmptyDateEditGivesTheKitsEmptyDate) {
  // Only the edit-report command gets here with an empty period.
  TParams params = declare({QStringLiteral("P_DTINICIO"), QStringLiteral("P_DTFINAL")});
  raise(params);
  // The empty date is a real value, day zero of Delphi's TDateTime, so code that looks for a
  // missing period has to compare with this date and cannot rely on null.
  EXPECT_EQ(params[0].Value(), QVariant(QDate(1899, 12, 30)));
  EXPECT_EQ(params[1].Value(), QVariant(QDate(1899, 12, 30)));
}

TEST_F(ReportParamsTest, BookAndTaxEachTakeTheirOwnEditWhicheverPageShows) {
  form->cbbReportNames->SetText(kEntradasExcel);  // tax page
  form->medCdImposto->SetText(QStringLiteral("60"));
  TParams params = declare({QStringLiteral("P_CDLIVROMAG"), QStringLiteral("P_CDIMPOSTO")});
  raise(params);
  // The book edit gives its own empty text and does not borrow the "60" of the tax edit, although
  // the tax page is the one showing.
  EXPECT_EQ(params[0].Value(), QVariant(QString())) << "never filled: the empty text";
  EXPECT_EQ(params[1].Value(), QVariant(QStringLiteral("60")));
}

}  // namespace

namespace {

// The report pack knows the twelve names only because the screen registered them for its
// report code, and describes the parameters in the screen's words.
TEST_F(ReportParamsTest, TheScreenRegistersItsTwelveParametersWithTheReportPack) {
  QStringList names;
  for (const ReportParamSpec& s : ReportParamsOf(QStringLiteral("LRC473"))) names << s.name;
  // The comparison includes the order, so registering the same names in another sequence fails
  // here.
  EXPECT_EQ(names, (QStringList{"P_CDEMPRESA", "P_CDLIVROMAG", "P_CDIMPOSTO", "P_DTINICIO",
                                "P_DTFINAL", "P_PRODUTOINI", "P_PRODUTOFIN", "P_NVTOT",
                                "P_LISTAPROD", "P_REGIME", "P_CDFILIAL", "P_CDTIPOOPER"}));
  EXPECT_TRUE(IsReportParam(QStringLiteral("LRC473"), QStringLiteral("P_NVTOT")));
  EXPECT_FALSE(IsReportParam(QStringLiteral("LRC473"), QStringLiteral("P_OUTRO")));
  // A code no screen registered takes any name.
  EXPECT_TRUE(IsReportParam(QStringLiteral("XYZ999"), QStringLiteral("P_OUTRO")));
  EXPECT_TRUE(IsDateParam(QStringLiteral("LRC473"), QStringLiteral("P_DTFINAL")));
  EXPECT_FALSE(IsDateParam(QStringLiteral("LRC473"), QStringLiteral("P_CDFILIAL")));

  fillItemReport();
  TParams params = declare(ReportParamNames());
  raise(params);
  // Twelve parameters give nine lines: the two dates share one, the two product codes share
  // another, and P_LISTAPROD gets none although it is bound to "S". The regime is put into words,
  // "N" becoming "cumulativo", and 101001 is shown as 1.01.001.
  EXPECT_EQ(
      DescribeParams(QStringLiteral("LRC473"), params),
      (QStringList{"Empresa: 01", "Livro: 0000000001", "Imposto: 50",
                   "Período: 01/01/2025 a 31/01/2025", "Produtos: 1.01.001 a 2.01.004", "Nível: 2",
                   "Regime: cumulativo", "Filiais: 0001,0003", "Tipos de operação: E01,S02"}));
}

// The heading's parameter block shows the product codes as the edits show them, with the
// product picture's literals.
TEST_F(ReportParamsTest, TheHeadingShowsTheProductCodesWithThePicture) {
  fillItemReport();
  TParams params = declare({QStringLiteral("P_PRODUTOINI"), QStringLiteral("P_PRODUTOFIN")});
  raise(params);
  // Stays empty when the block has no line with that label, so a missing line fails the comparison
  // below.
  QString products;
  for (const ReportBlockLine& l : form->rpddPadraoDescribeParams(params).lines)
    if (l.label == QLatin1String("Produtos")) products = l.value;
  EXPECT_EQ(products, QStringLiteral("1.01.001 a 2.01.004"));
}

}  // namespace

namespace {

// The branch and operation-type lists reach the block as lists, their codes as items (the
// layout summarises a long one on the first page and gives it whole after the report); no
// list is "Todas" / "Todos", a plain value.
TEST_F(ReportParamsTest, TheHeadingGivesTheChosenListsWithTheirCodes) {
  fillItemReport();
  // Only these two names are declared, and the block then holds just their two lines although the
  // whole screen is filled.
  TParams params = declare({QStringLiteral("P_CDFILIAL"), QStringLiteral("P_CDTIPOOPER")});
  raise(params);
  std::vector<ReportBlockLine> lines = form->rpddPadraoDescribeParams(params).lines;
  EXPECT_EQ(lines,
            (std::vector<ReportBlockLine>{
                ReportBlockLine::List(QStringLiteral("Filiais"), {"0001", "0003"}),
                ReportBlockLine::List(QStringLiteral("Tipos de operação"), {"E01", "S02"})}));
  // The text of a list line is its codes joined with a comma and a space, unlike the bound
  // parameter "0001,0003", which has no space.
  EXPECT_EQ(lines[0].value, QStringLiteral("0001, 0003"));

  stListaFili.clear();
  stListaTpOper.clear();
  // Raising again on the same list replaces the earlier codes with empty texts; without it the
  // parameters would still hold the old lists.
  raise(params);
  lines = form->rpddPadraoDescribeParams(params).lines;
  EXPECT_EQ(lines, (std::vector<ReportBlockLine>{
                       {QStringLiteral("Filiais"), QStringLiteral("Todas")},
                       {QStringLiteral("Tipos de operação"), QStringLiteral("Todos")}}));
}

}  // namespace
