// The stored texts of the five lookup queries, line by line and byte for byte. The listing
// below is the reference form: a header line "query DIALECT", then numbered lines, each in
// double quotes exactly as stored.
#include "modules/lrc47300/datasources/lookup_queries.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// The closing quote on each line makes trailing blanks visible and protects them from editors that
// strip line ends: the last line of qryEmpresa ends in a blank for SQL_MSSQL and not for
// SQL_ORACLE. The texts differ per dialect on purpose, so a change in one is not to be copied
// blindly to the others: the SQL_IB ones name each parameter once, inside PARAM(...), and
// SQL_MSSQL joins strings with +.
const char* const kListing = R"LISTING(
qryEmpresa SQL_ORACLE
1. "SELECT CDEMPRESA, NMEMPRESA"
2. "  FROM EMPRESA"
3. " WHERE CDEMPRESA = :P_CDEMPRESA"
4. "    OR :P_CDEMPRESA = 'T'"
5. " ORDER BY CDEMPRESA"
qryEmpresa SQL_MSSQL
1. "SELECT CDEMPRESA, NMEMPRESA"
2. "  FROM EMPRESA"
3. " WHERE CDEMPRESA = :P_CDEMPRESA"
4. "    OR :P_CDEMPRESA = 'T'"
5. " ORDER BY CDEMPRESA "
qryEmpresa SQL_IB
1. "SELECT CDEMPRESA, NMEMPRESA"
2. "  FROM EMPRESA, PARAM(:P_CDEMPRESA) P_CDEMPRESA"
3. " WHERE CDEMPRESA = P_CDEMPRESA.PARAM"
4. "    OR P_CDEMPRESA.PARAM = 'T'"
5. " ORDER BY CDEMPRESA"
6. " "
7. " "
qryProduto SQL_ORACLE
1. "SELECT CDARVPROD, CDPRODUTO, NMPRODUTO, CDNVPRODUTO"
2. "  FROM PRODUTO"
3. " WHERE (CDARVPROD = :P_CDARVPROD OR :P_CDARVPROD IS NULL)"
4. "   AND ((:P_CDNVPRODUTO IS NOT NULL AND CDNVPRODUTO < (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)) OR"
5. "        (:P_CDNVPRODUTO IS NULL AND CDNVPRODUTO = (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)))"
6. " ORDER BY CDARVPROD "
qryProduto SQL_MSSQL
1. "SELECT CDARVPROD, CDPRODUTO, NMPRODUTO, CDNVPRODUTO"
2. "  FROM PRODUTO"
3. " WHERE (CDARVPROD = :P_CDARVPROD OR :P_CDARVPROD IS NULL)"
4. "   AND ((:P_CDNVPRODUTO IS NOT NULL AND CDNVPRODUTO < (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)) OR"
5. "        (:P_CDNVPRODUTO IS NULL AND CDNVPRODUTO = (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)))"
6. " ORDER BY CDARVPROD "
qryProduto SQL_IB
1. "SELECT CDARVPROD, CDPRODUTO, NMPRODUTO, CDNVPRODUTO"
2. "  FROM PRODUTO, PARAM(:P_CDARVPROD) P_CDARVPROD, PARAM(:P_CDNVPRODUTO) P_CDNVPRODUTO"
3. " WHERE (CDARVPROD = P_CDARVPROD.PARAM OR P_CDARVPROD.PARAM IS NULL)"
4. "   AND ((P_CDNVPRODUTO.PARAM IS NOT NULL AND CDNVPRODUTO < (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)) OR"
5. "        (P_CDNVPRODUTO.PARAM IS NULL AND CDNVPRODUTO = (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)))"
6. " ORDER BY CDARVPROD"
7. " "
qryFilial SQL_ORACLE
1. "SELECT CDFILIAL, NMFILIAL"
2. "  FROM FILIAL"
3. " WHERE CDEMPRESA = :CDEMPRESA"
4. " ORDER BY CDFILIAL"
qryFilial SQL_MSSQL
1. "SELECT CDFILIAL, NMFILIAL"
2. "  FROM FILIAL"
3. " WHERE CDEMPRESA = :CDEMPRESA"
4. " ORDER BY CDFILIAL"
qryFilial SQL_IB
1. "SELECT CDFILIAL, NMFILIAL"
2. "  FROM FILIAL, PARAM(:CDEMPRESA) P_CDEMPRESA"
3. " WHERE CDEMPRESA = P_CDEMPRESA.PARAM"
4. " ORDER BY CDFILIAL"
qryImposto SQL_ORACLE
1. "SELECT DISTINCT IM.CDIMPOSTONFE, IM.SGIMPOSTONFE"
2. "  FROM IMPOSTO I, IMPOSTONFE IM"
3. " WHERE I.CDIMPOSTONFE   = IM.CDIMPOSTONFE"
4. "   AND IM.CDIMPOSTONFE  IN ('50','60')"
5. "   AND (IM.CDIMPOSTONFE = :P_CDIMPOSTO OR :P_CDIMPOSTO IS NULL)"
6. " ORDER BY IM.CDIMPOSTONFE"
7. " "
qryImposto SQL_MSSQL
1. "SELECT DISTINCT IM.CDIMPOSTONFE, IM.SGIMPOSTONFE"
2. "  FROM IMPOSTO I, IMPOSTONFE IM"
3. " WHERE I.CDIMPOSTONFE   = IM.CDIMPOSTONFE"
4. "   AND IM.CDIMPOSTONFE  IN ('50','60')"
5. "   AND (IM.CDIMPOSTONFE = :P_CDIMPOSTO OR :P_CDIMPOSTO IS NULL)"
6. " ORDER BY IM.CDIMPOSTONFE"
7. " "
qryImposto SQL_IB
1. "SELECT DISTINCT IM.CDIMPOSTONFE, IM.SGIMPOSTONFE"
2. "  FROM IMPOSTO I, IMPOSTONFE IM, PARAM(:P_CDIMPOSTO) P_CDIMPOSTO"
3. " WHERE I.CDIMPOSTONFE = IM.CDIMPOSTONFE"
4. "   AND IM.CDIMPOSTONFE IN ('50','60')"
5. "   AND (IM.CDIMPOSTONFE = P_CDIMPOSTO.PARAM OR P_CDIMPOSTO.PARAM IS NULL)"
6. " ORDER BY IM.CDIMPOSTONFE"
7. " "
qryTpOper SQL_ORACLE
1. "SELECT IDENTRSAIDOP||CDTIPOOPER AS CHAVE,"
2. "       CDTIPOOPER, NMTIPOOPER, IDENTRSAIDOP"
3. "  FROM TIPOOPERAC"
4. " ORDER BY IDENTRSAIDOP, CDTIPOOPER"
qryTpOper SQL_MSSQL
1. "SELECT IDENTRSAIDOP+CDTIPOOPER AS CHAVE,"
2. "       CDTIPOOPER, NMTIPOOPER, IDENTRSAIDOP"
3. "  FROM TIPOOPERAC"
4. " ORDER BY IDENTRSAIDOP, CDTIPOOPER"
qryTpOper SQL_IB
1. "SELECT IDENTRSAIDOP||CDTIPOOPER AS CHAVE,"
2. "       CDTIPOOPER, NMTIPOOPER, IDENTRSAIDOP"
3. "  FROM TIPOOPERAC"
4. " ORDER BY IDENTRSAIDOP, CDTIPOOPER"
)LISTING";

using Texts = std::map<QString, QStringList>;  // "qryX SQL_Y" -> lines

// Walks the listing once, with current holding the last header seen; numbered lines are added to
// that entry. The checks inside report a bad listing as a test failure, and parsing goes on.
Texts parseListing() {
  Texts texts;
  QString current;
  const QRegularExpression numbered(QStringLiteral("^(\\d+)\\. \"(.*)\"$"));
  for (const QString& line : QString::fromUtf8(kListing).split(QLatin1Char('\n'))) {
    // The raw literal starts and ends with a line break, which gives an empty piece at each end. A
    // stored blank line is not lost here, because it is written as 6. " " and so is not empty.
    if (line.isEmpty()) continue;
    const auto m = numbered.match(line);
    // Anything that is not a numbered line counts as a header. A mistyped numbered line therefore
    // becomes an extra entry, which the check for 15 texts notices.
    if (!m.hasMatch()) {
      current = line;
      // Indexing creates the entry at once, so a header without lines still counts as a text, an
      // empty one.
      texts[current];
      continue;
    }
    // The number must be one more than the lines collected so far, so a skipped or repeated line
    // shows up. So does a header used twice, since its numbering restarts at 1 while the list
    // already has lines.
    EXPECT_EQ(m.captured(1).toInt(), texts[current].size() + 1) << line.toStdString();
    texts[current] << m.captured(2);
  }
  return texts;
}

// The name serves twice: it is the Name the definition must give the query, and the first half of
// the listing key, as in "qryEmpresa SQL_IB".
struct Defined {
  QString name;
  std::function<void(TADOIBQuery&)> define;
};

const std::vector<Defined>& definitions() {
  // The list is built on the first call and shared by the tests, which each define a fresh query
  // from it, so no test sees changes another made to a query.
  static const std::vector<Defined> defs{
      {"qryEmpresa", [](TADOIBQuery& q) { DefineQryEmpresa(q); }},
      {"qryProduto", [](TADOIBQuery& q) { DefineQryProduto(q); }},
      {"qryFilial", [](TADOIBQuery& q) { DefineQryFilial(q); }},
      {"qryTpOper", [](TADOIBQuery& q) { DefineQryTpOper(q); }},
      {"qryImposto", [](TADOIBQuery& q) { DefineQryImposto(q); }},
  };
  return defs;
}

void expectLines(const QStringList& actual, const QStringList& expected, const QString& what) {
  // A fatal check leaves this function, so the loop below does not index past the shorter list.
  // The caller goes on, and the remaining texts are still compared.
  ASSERT_EQ(actual.size(), expected.size()) << what.toStdString();
  for (int i = 0; i < actual.size(); ++i)
    EXPECT_EQ(actual[i].toUtf8().toStdString(), expected[i].toUtf8().toStdString())
        << what.toStdString() << " line " << (i + 1);
}

}  // namespace

TEST(LookupQueryTexts, EveryDialectTextIsStoredByteForByte) {
  const Texts texts = parseListing();
  // Five queries with three dialects each give 15 texts. A missing or surplus header stops the
  // test here, before the lookups by key.
  ASSERT_EQ(texts.size(), 15u);
  for (const Defined& def : definitions()) {
    TADOIBQuery q;
    def.define(q);
    EXPECT_EQ(q.Name, def.name);
    expectLines(q.SQL_ORACLE, texts.at(def.name + " SQL_ORACLE"), def.name + " SQL_ORACLE");
    expectLines(q.SQL_MSSQL, texts.at(def.name + " SQL_MSSQL"), def.name + " SQL_MSSQL");
    expectLines(q.SQL_IB, texts.at(def.name + " SQL_IB"), def.name + " SQL_IB");
  }
}

TEST(LookupQueryTexts, GenericTextHoldsBlankLinesForProductAndTaxOnly) {
  for (const Defined& def : definitions()) {
    TADOIBQuery q;
    def.define(q);
    // Blank lines are not the same as no text: for these two queries the generic SQL list has
    // entries, each made of nothing but white space, while for the others the list itself is
    // empty.
    const bool blankLines = def.name == "qryProduto" || def.name == "qryImposto";
    if (blankLines) {
      EXPECT_FALSE(q.SQL.isEmpty()) << def.name.toStdString();
      for (const QString& line : q.SQL) EXPECT_TRUE(line.trimmed().isEmpty());
    } else {
      EXPECT_TRUE(q.SQL.isEmpty()) << def.name.toStdString();
    }
  }
}

TEST(LookupQueryTexts, ParametersAreTheNamesOfTheTextsWithTheirDeclaredTypes) {
  struct Expected {
    QString query;
    // A name stands here once even where the text uses it more than once: the Oracle text of
    // qryEmpresa has :P_CDEMPRESA in two places, yet the query has one parameter, and setting it
    // once serves both.
    std::vector<std::pair<QString, bool>> params;  // name, declared with a type
  };
  const std::vector<Expected> cases{
      {"qryEmpresa", {{"P_CDEMPRESA", true}}},
      {"qryProduto", {{"P_CDARVPROD", true}, {"P_CDNVPRODUTO", true}}},
      {"qryFilial", {{"CDEMPRESA", false}}},
      {"qryTpOper", {}},
      {"qryImposto", {{"P_CDIMPOSTO", false}}},
  };
  for (const Expected& c : cases) {
    TADOIBQuery q;
    for (const Defined& def : definitions())
      if (def.name == c.query) def.define(q);
    // The count is a fatal check because the loop below indexes the query's parameters by the
    // positions of the expected ones.
    ASSERT_EQ(q.Params().Count(), static_cast<int>(c.params.size())) << c.query.toStdString();
    for (std::size_t i = 0; i < c.params.size(); ++i) {
      const TParam& p = q.Params()[static_cast<int>(i)];
      EXPECT_EQ(p.Name, c.params[i].first);
      EXPECT_EQ(p.Typed, c.params[i].second) << p.Name.toStdString();
      // The type is String for typed and untyped parameters alike, so Typed is what tells the two
      // kinds apart.
      EXPECT_EQ(p.DataType, TFieldType::String);
      // A lookup opened without setting its parameters relies on this: qryProduto then lists the
      // products, and qryFilial would find no branch.
      EXPECT_TRUE(p.IsNull()) << "a parameter starts as SQL NULL";
    }
  }
}

TEST(LookupQueryFields, ResultFieldsInColumnOrderWithLabelWidthAndVisibility) {
  struct F {
    const char* name;
    const char* label;
    int size;
    bool visible;
    bool required;
  };
  // Fields are listed in the order of the SELECT columns, as they are compared by position. An
  // empty label means that none was declared. kUnsetStringFieldSize stands for CDARVPROD, the one
  // field here without a width of its own.
  const std::map<QString, std::vector<F>> expected{
      {"qryEmpresa",
       {{"CDEMPRESA", "Código", 2, true, false}, {"NMEMPRESA", "Nome", 40, true, false}}},
      {"qryProduto",
       {{"CDARVPROD", "Código", kUnsetStringFieldSize, true, false},
        {"CDPRODUTO", "", 10, false, true},
        {"NMPRODUTO", "Nome", 50, true, false},
        {"CDNVPRODUTO", "", 1, false, false}}},
      {"qryFilial",
       {{"CDFILIAL", "Código", 4, true, false}, {"NMFILIAL", "Nome", 30, true, false}}},
      {"qryTpOper",
       {{"CHAVE", "", 3, false, false},
        {"CDTIPOOPER", "Código", 2, true, false},
        {"NMTIPOOPER", "Nome", 30, true, false},
        {"IDENTRSAIDOP", "Entrada/Saída", 1, true, false}}},
      {"qryImposto",
       {{"CDIMPOSTONFE", "Código", 2, true, false}, {"SGIMPOSTONFE", "Sigla", 10, true, false}}},
  };
  for (const Defined& def : definitions()) {
    TADOIBQuery q;
    def.define(q);
    const auto& want = expected.at(def.name);
    // Position i is used in both lists, so differing lengths have to stop the test before the
    // loop.
    ASSERT_EQ(q.Fields().size(), want.size()) << def.name.toStdString();
    for (std::size_t i = 0; i < want.size(); ++i) {
      const TField* f = q.Fields()[i];
      SCOPED_TRACE(want[i].name);
      // The fields are held as TField pointers, and the cast checks the concrete class behind each
      // one.
      EXPECT_NE(dynamic_cast<const TADOIBStringField*>(f), nullptr);
      EXPECT_EQ(f->FieldName, QString::fromUtf8(want[i].name));
      EXPECT_EQ(f->DisplayLabel, QString::fromUtf8(want[i].label));
      // Label() falls back to the field name when no display label was declared: CDPRODUTO has an
      // empty DisplayLabel and a Label() of "CDPRODUTO", while NMPRODUTO gives "Nome" for both.
      EXPECT_EQ(f->Label(), QString::fromUtf8(*want[i].label ? want[i].label : want[i].name));
      EXPECT_EQ(f->Size, want[i].size);
      EXPECT_EQ(f->Visible, want[i].visible);
      EXPECT_EQ(f->Required, want[i].required);
      EXPECT_EQ(f->DataType(), TFieldType::String);
    }
  }
}

TEST(LookupQueryFields, DefineReturnsTheFieldsItDeclared) {
  TADOIBQuery q;
  const ProdutoFields f = DefineQryProduto(q);
  // Pointers are compared, not values: the struct must refer to the very objects the query holds,
  // or reading through it would not follow the current row.
  EXPECT_EQ(f.CDARVPROD, q.FindField("CDARVPROD"));
  EXPECT_EQ(f.CDPRODUTO, q.FindField("CDPRODUTO"));
  EXPECT_EQ(f.NMPRODUTO, q.FindField("NMPRODUTO"));
  EXPECT_EQ(f.CDNVPRODUTO, q.FindField("CDNVPRODUTO"));
  TADOIBQuery t;
  const TpOperFields o = DefineQryTpOper(t);
  // Here the members are checked against positions instead of names: CHAVE is the first column of
  // the SELECT and IDENTRSAIDOP the fourth, at index 3.
  EXPECT_EQ(o.CHAVE, t.Fields()[0]);
  EXPECT_EQ(o.IDENTRSAIDOP, t.Fields()[3]);
}
