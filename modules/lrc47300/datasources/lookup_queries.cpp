#include "modules/lrc47300/datasources/lookup_queries.h"

// The texts are kept exactly as the form stores them: blanks at line ends and lines holding
// one blank carry no meaning for the databases, but they are part of the stored form.

namespace {

void storedSettings(TADOIBQuery& q, const QString& name) {
  q.Name = name;
  q.ParamCheck = true;
  q.ReadOnly = true;
  q.CursorLocation = TADOIBQuery::TCursorLocation::Client;
  q.CursorType = TADOIBQuery::TCursorType::Keyset;
  q.CacheSize = 1;
  q.MaxRecords = 0;
  q.Prepared = false;
  q.CachedUpdates = false;
}

// Parameters come from the texts (ParamCheck); the form adds only their declared types.
void declareParam(TADOIBQuery& q, const QString& name, bool typed) {
  TParam& p = q.Params().Add(name, TFieldType::String, typed);
  p.DataType = TFieldType::String;
  p.Typed = typed;
  p.Clear();
}

TADOIBStringField* field(TADOIBQuery& q, const QString& name, const QString& label, int size,
                         bool visible, bool required) {
  auto* f = q.AddField<TADOIBStringField>(name, TFieldType::String, size);
  f->DisplayLabel = label;
  f->Visible = visible;
  f->Required = required;
  return f;
}

const QString kCodigo = QStringLiteral("Código");
const QString kNome = QStringLiteral("Nome");

}  // namespace

// The texts stay one stored line per source line, however long.
// clang-format off
EmpresaFields DefineQryEmpresa(TADOIBQuery& q) {
  storedSettings(q, QStringLiteral("qryEmpresa"));
  q.SQL = QStringList{};
  q.SQL_ORACLE = QStringList{
      QStringLiteral("SELECT CDEMPRESA, NMEMPRESA"),
      QStringLiteral("  FROM EMPRESA"),
      QStringLiteral(" WHERE CDEMPRESA = :P_CDEMPRESA"),
      QStringLiteral("    OR :P_CDEMPRESA = 'T'"),
      QStringLiteral(" ORDER BY CDEMPRESA"),
  };
  q.SQL_MSSQL = q.SQL_ORACLE;
  q.SQL_MSSQL.last() = QStringLiteral(" ORDER BY CDEMPRESA ");  // stored with a trailing blank
  q.SQL_IB = QStringList{
      QStringLiteral("SELECT CDEMPRESA, NMEMPRESA"),
      QStringLiteral("  FROM EMPRESA, PARAM(:P_CDEMPRESA) P_CDEMPRESA"),
      QStringLiteral(" WHERE CDEMPRESA = P_CDEMPRESA.PARAM"),
      QStringLiteral("    OR P_CDEMPRESA.PARAM = 'T'"),
      QStringLiteral(" ORDER BY CDEMPRESA"),
      QStringLiteral(" "),
      QStringLiteral(" "),
  };
  declareParam(q, QStringLiteral("P_CDEMPRESA"), true);
  EmpresaFields f;
  f.CDEMPRESA = field(q, QStringLiteral("CDEMPRESA"), kCodigo, 2, true, false);
  f.NMEMPRESA = field(q, QStringLiteral("NMEMPRESA"), kNome, 40, true, false);
  return f;
}

ProdutoFields DefineQryProduto(TADOIBQuery& q) {
  storedSettings(q, QStringLiteral("qryProduto"));
  q.SQL = QStringList{QStringLiteral(""), QStringLiteral("")};  // blank lines only
  q.SQL_ORACLE = QStringList{
      QStringLiteral("SELECT CDARVPROD, CDPRODUTO, NMPRODUTO, CDNVPRODUTO"),
      QStringLiteral("  FROM PRODUTO"),
      QStringLiteral(" WHERE (CDARVPROD = :P_CDARVPROD OR :P_CDARVPROD IS NULL)"),
      QStringLiteral("   AND ((:P_CDNVPRODUTO IS NOT NULL AND CDNVPRODUTO < (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)) OR"),
      QStringLiteral("        (:P_CDNVPRODUTO IS NULL AND CDNVPRODUTO = (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)))"),
      QStringLiteral(" ORDER BY CDARVPROD "),
  };
  q.SQL_MSSQL = q.SQL_ORACLE;  // the same text
  // SQLite: the stored text split by the nullness of its parameters into three disjoint
  // selects, each on an index: a code (the checks) on the tree code's; the family lookup on
  // the level's, apart (LIMIT -1) so that it is not read in code order; the product lookup
  // in the tree code's order, its level test kept off the level's index (+).
  q.SQL_SQLITE = QStringList{
      QStringLiteral("SELECT CDARVPROD, CDPRODUTO, NMPRODUTO, CDNVPRODUTO"),
      QStringLiteral("  FROM PRODUTO"),
      QStringLiteral(" WHERE CDARVPROD = :P_CDARVPROD"),
      QStringLiteral("   AND ((:P_CDNVPRODUTO IS NOT NULL AND CDNVPRODUTO < (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)) OR"),
      QStringLiteral("        (:P_CDNVPRODUTO IS NULL AND CDNVPRODUTO = (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)))"),
      QStringLiteral("UNION ALL"),
      QStringLiteral("SELECT * FROM (SELECT CDARVPROD, CDPRODUTO, NMPRODUTO, CDNVPRODUTO"),
      QStringLiteral("  FROM PRODUTO"),
      QStringLiteral(" WHERE :P_CDARVPROD IS NULL AND :P_CDNVPRODUTO IS NOT NULL"),
      QStringLiteral("   AND CDNVPRODUTO < (SELECT MAX(CDNVPRODUTO) FROM PRODUTO) LIMIT -1)"),
      QStringLiteral("UNION ALL"),
      QStringLiteral("SELECT CDARVPROD, CDPRODUTO, NMPRODUTO, CDNVPRODUTO"),
      QStringLiteral("  FROM PRODUTO"),
      QStringLiteral(" WHERE :P_CDARVPROD IS NULL AND :P_CDNVPRODUTO IS NULL"),
      QStringLiteral("   AND +CDNVPRODUTO = (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)"),
      QStringLiteral(" ORDER BY CDARVPROD"),
  };
  q.SQL_IB = QStringList{
      QStringLiteral("SELECT CDARVPROD, CDPRODUTO, NMPRODUTO, CDNVPRODUTO"),
      QStringLiteral("  FROM PRODUTO, PARAM(:P_CDARVPROD) P_CDARVPROD, PARAM(:P_CDNVPRODUTO) P_CDNVPRODUTO"),
      QStringLiteral(" WHERE (CDARVPROD = P_CDARVPROD.PARAM OR P_CDARVPROD.PARAM IS NULL)"),
      QStringLiteral("   AND ((P_CDNVPRODUTO.PARAM IS NOT NULL AND CDNVPRODUTO < (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)) OR"),
      QStringLiteral("        (P_CDNVPRODUTO.PARAM IS NULL AND CDNVPRODUTO = (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)))"),
      QStringLiteral(" ORDER BY CDARVPROD"),
      QStringLiteral(" "),
  };
  // Firebird: the stored condition split likewise, each parameter typed as PARAM types it.
  // A code is a search of the tree code's unique index; the level is compared as
  // CDNVPRODUTO || '' so that the optimizer does not prefer the level's index to it. The
  // family lookup reads the level's index and sorts the few families; the product lookup
  // walks the tree code's index in order. A select whose case does not hold is cut to no
  // rows by its FIRST before it reads any (the engine tests a condition on the parameters
  // alone at every row it reads).
  q.SQL_FIREBIRD = QStringList{
      QStringLiteral("SELECT CDARVPROD, CDPRODUTO, NMPRODUTO, CDNVPRODUTO"),
      QStringLiteral("  FROM PRODUTO"),
      QStringLiteral(" WHERE CDARVPROD = CAST(:P_CDARVPROD AS VARCHAR(255))"),
      QStringLiteral("   AND ((CAST(:P_CDNVPRODUTO AS VARCHAR(255)) IS NOT NULL AND CDNVPRODUTO || '' < (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)) OR"),
      QStringLiteral("        (CAST(:P_CDNVPRODUTO AS VARCHAR(255)) IS NULL AND CDNVPRODUTO || '' = (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)))"),
      QStringLiteral("UNION ALL"),
      QStringLiteral("SELECT * FROM (SELECT FIRST (CASE WHEN CAST(:P_CDARVPROD AS VARCHAR(255)) IS NULL AND CAST(:P_CDNVPRODUTO AS VARCHAR(255)) IS NOT NULL THEN 9223372036854775807 ELSE 0 END)"),
      QStringLiteral("       CDARVPROD, CDPRODUTO, NMPRODUTO, CDNVPRODUTO"),
      QStringLiteral("  FROM PRODUTO"),
      QStringLiteral(" WHERE CDNVPRODUTO < (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)"),
      QStringLiteral(" ORDER BY CDARVPROD || '')"),
      QStringLiteral("UNION ALL"),
      QStringLiteral("SELECT * FROM (SELECT FIRST (CASE WHEN CAST(:P_CDARVPROD AS VARCHAR(255)) IS NULL AND CAST(:P_CDNVPRODUTO AS VARCHAR(255)) IS NULL THEN 9223372036854775807 ELSE 0 END)"),
      QStringLiteral("       CDARVPROD, CDPRODUTO, NMPRODUTO, CDNVPRODUTO"),
      QStringLiteral("  FROM PRODUTO"),
      QStringLiteral(" WHERE CDNVPRODUTO || '' = (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)"),
      QStringLiteral(" ORDER BY CDARVPROD)"),
  };
  // The search dialog's text on Firebird: the stored condition in one select, the code and
  // the level compared through || '' so that the optimizer keeps to the tree code's index in
  // its order (a page of a code prefix or a name part is a walk of that index, not a sort).
  q.SQL_FIREBIRD_SEARCH = QStringList{
      QStringLiteral("SELECT CDARVPROD, CDPRODUTO, NMPRODUTO, CDNVPRODUTO"),
      QStringLiteral("  FROM PRODUTO"),
      QStringLiteral(" WHERE (CDARVPROD || '' = CAST(:P_CDARVPROD AS VARCHAR(255)) OR CAST(:P_CDARVPROD AS VARCHAR(255)) IS NULL)"),
      QStringLiteral("   AND ((CAST(:P_CDNVPRODUTO AS VARCHAR(255)) IS NOT NULL AND CDNVPRODUTO || '' < (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)) OR"),
      QStringLiteral("        (CAST(:P_CDNVPRODUTO AS VARCHAR(255)) IS NULL AND CDNVPRODUTO || '' = (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)))"),
      QStringLiteral(" ORDER BY CDARVPROD"),
  };
  declareParam(q, QStringLiteral("P_CDARVPROD"), true);
  declareParam(q, QStringLiteral("P_CDNVPRODUTO"), true);
  ProdutoFields f;
  f.CDARVPROD = field(q, QStringLiteral("CDARVPROD"), kCodigo, kUnsetStringFieldSize, true,
                      false);
  f.CDPRODUTO = field(q, QStringLiteral("CDPRODUTO"), QString(), 10, false, true);
  f.NMPRODUTO = field(q, QStringLiteral("NMPRODUTO"), kNome, 50, true, false);
  f.CDNVPRODUTO = field(q, QStringLiteral("CDNVPRODUTO"), QString(), 1, false, false);
  return f;
}

FilialFields DefineQryFilial(TADOIBQuery& q) {
  storedSettings(q, QStringLiteral("qryFilial"));
  q.SQL = QStringList{};
  q.SQL_ORACLE = QStringList{
      QStringLiteral("SELECT CDFILIAL, NMFILIAL"),
      QStringLiteral("  FROM FILIAL"),
      QStringLiteral(" WHERE CDEMPRESA = :CDEMPRESA"),
      QStringLiteral(" ORDER BY CDFILIAL"),
  };
  q.SQL_MSSQL = q.SQL_ORACLE;  // the same text
  q.SQL_IB = QStringList{
      QStringLiteral("SELECT CDFILIAL, NMFILIAL"),
      QStringLiteral("  FROM FILIAL, PARAM(:CDEMPRESA) P_CDEMPRESA"),
      QStringLiteral(" WHERE CDEMPRESA = P_CDEMPRESA.PARAM"),
      QStringLiteral(" ORDER BY CDFILIAL"),
  };
  declareParam(q, QStringLiteral("CDEMPRESA"), false);
  FilialFields f;
  f.CDFILIAL = field(q, QStringLiteral("CDFILIAL"), kCodigo, 4, true, false);
  f.NMFILIAL = field(q, QStringLiteral("NMFILIAL"), kNome, 30, true, false);
  return f;
}

TpOperFields DefineQryTpOper(TADOIBQuery& q) {
  storedSettings(q, QStringLiteral("qryTpOper"));
  q.SQL = QStringList{};
  q.SQL_ORACLE = QStringList{
      QStringLiteral("SELECT IDENTRSAIDOP||CDTIPOOPER AS CHAVE,"),
      QStringLiteral("       CDTIPOOPER, NMTIPOOPER, IDENTRSAIDOP"),
      QStringLiteral("  FROM TIPOOPERAC"),
      QStringLiteral(" ORDER BY IDENTRSAIDOP, CDTIPOOPER"),
  };
  q.SQL_MSSQL = q.SQL_ORACLE;
  q.SQL_MSSQL.first() = QStringLiteral("SELECT IDENTRSAIDOP+CDTIPOOPER AS CHAVE,");  // + concatenates
  q.SQL_IB = q.SQL_ORACLE;  // the same text
  q.Params();  // no parameters
  TpOperFields f;
  f.CHAVE = field(q, QStringLiteral("CHAVE"), QString(), 3, false, false);
  f.CDTIPOOPER = field(q, QStringLiteral("CDTIPOOPER"), kCodigo, 2, true, false);
  f.NMTIPOOPER = field(q, QStringLiteral("NMTIPOOPER"), kNome, 30, true, false);
  f.IDENTRSAIDOP = field(q, QStringLiteral("IDENTRSAIDOP"), QStringLiteral("Entrada/Saída"), 1,
                         true, false);
  return f;
}

ImpostoFields DefineQryImposto(TADOIBQuery& q) {
  storedSettings(q, QStringLiteral("qryImposto"));
  q.SQL = QStringList{QStringLiteral(""), QStringLiteral("")};  // blank lines only
  q.SQL_ORACLE = QStringList{
      QStringLiteral("SELECT DISTINCT IM.CDIMPOSTONFE, IM.SGIMPOSTONFE"),
      QStringLiteral("  FROM IMPOSTO I, IMPOSTONFE IM"),
      QStringLiteral(" WHERE I.CDIMPOSTONFE   = IM.CDIMPOSTONFE"),
      QStringLiteral("   AND IM.CDIMPOSTONFE  IN ('50','60')"),
      QStringLiteral("   AND (IM.CDIMPOSTONFE = :P_CDIMPOSTO OR :P_CDIMPOSTO IS NULL)"),
      QStringLiteral(" ORDER BY IM.CDIMPOSTONFE"),
      QStringLiteral(" "),
  };
  q.SQL_MSSQL = q.SQL_ORACLE;  // the same text
  q.SQL_IB = QStringList{
      QStringLiteral("SELECT DISTINCT IM.CDIMPOSTONFE, IM.SGIMPOSTONFE"),
      QStringLiteral("  FROM IMPOSTO I, IMPOSTONFE IM, PARAM(:P_CDIMPOSTO) P_CDIMPOSTO"),
      QStringLiteral(" WHERE I.CDIMPOSTONFE = IM.CDIMPOSTONFE"),
      QStringLiteral("   AND IM.CDIMPOSTONFE IN ('50','60')"),
      QStringLiteral("   AND (IM.CDIMPOSTONFE = P_CDIMPOSTO.PARAM OR P_CDIMPOSTO.PARAM IS NULL)"),
      QStringLiteral(" ORDER BY IM.CDIMPOSTONFE"),
      QStringLiteral(" "),
  };
  declareParam(q, QStringLiteral("P_CDIMPOSTO"), false);
  ImpostoFields f;
  f.CDIMPOSTONFE = field(q, QStringLiteral("CDIMPOSTONFE"), kCodigo, 2, true, false);
  f.SGIMPOSTONFE = field(q, QStringLiteral("SGIMPOSTONFE"), QStringLiteral("Sigla"), 10, true,
                         false);
  return f;
}
// clang-format on
