#pragma once

#include "platform/kit/adoibquery.h"

// The screen's five lookup queries against the company database. Each Define function sets
// up a closed TADOIBQuery as the form stores it: its name, the generic text, the Oracle,
// SQL Server and InterBase texts line by line (blanks included), the declared parameters,
// the stored settings and the result fields in column order. Where SQLite or Firebird can use
// an index that the stored text keeps it from (qryProduto), the query also gets the engine's
// own text, an equivalent of the Oracle or InterBase text. It returns the fields so the
// caller can bind masks and get-text handlers to them; the query owns them.
//
// The query must be freshly constructed (no fields or texts of its own yet). Nothing is
// opened: the screen's code assigns every parameter and then opens the query.

// qryEmpresa: companies. P_CDEMPRESA (string) is a company code, or "T" for all companies.
struct EmpresaFields {
  TADOIBStringField* CDEMPRESA;  // "Código", 2
  TADOIBStringField* NMEMPRESA;  // "Nome", 40
};
EmpresaFields DefineQryEmpresa(TADOIBQuery& q);

// qryProduto: products or product families. P_CDARVPROD (string): a tree code, NULL for all.
// P_CDNVPRODUTO (string): NULL selects the deepest level present (products proper), any
// other value the levels above it (families).
struct ProdutoFields {
  TADOIBStringField* CDARVPROD;    // "Código"; the product picture is its display mask
  TADOIBStringField* CDPRODUTO;    // hidden, required, 10
  TADOIBStringField* NMPRODUTO;    // "Nome", 50
  TADOIBStringField* CDNVPRODUTO;  // hidden, 1: level in the product tree
};
ProdutoFields DefineQryProduto(TADOIBQuery& q);

// qryFilial: the branches of company CDEMPRESA (declared without a type).
struct FilialFields {
  TADOIBStringField* CDFILIAL;  // "Código", 4
  TADOIBStringField* NMFILIAL;  // "Nome", 30
};
FilialFields DefineQryFilial(TADOIBQuery& q);

// qryTpOper: every operation type, entry ("E") types before exit ("S") types.
struct TpOperFields {
  TADOIBStringField* CHAVE;         // hidden, 3: flag followed by code, the list key
  TADOIBStringField* CDTIPOOPER;    // "Código", 2
  TADOIBStringField* NMTIPOOPER;    // "Nome", 30
  TADOIBStringField* IDENTRSAIDOP;  // "Entrada/Saída", 1
};
TpOperFields DefineQryTpOper(TADOIBQuery& q);

// qryImposto: the contribution taxes "50" and "60" that have a row in IMPOSTO.
// P_CDIMPOSTO (declared without a type): a tax code, NULL for both.
struct ImpostoFields {
  TADOIBStringField* CDIMPOSTONFE;  // "Código", 2
  TADOIBStringField* SGIMPOSTONFE;  // "Sigla", 10
};
ImpostoFields DefineQryImposto(TADOIBQuery& q);

// Width given to a string field whose form sets none (CDARVPROD).
inline constexpr int kUnsetStringFieldSize = 20;
