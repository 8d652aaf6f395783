#!/usr/bin/env python3
"""Writes the report definitions of LRC473 (reports/LRC473/NN_*.json), one per title, with
each query in the three dialects of the multi-dialect queries: Oracle (also run by SQLite),
SQL Server and InterBase/Firebird. The JSON files are what the report pack reads; run this
script after changing a report here. With --out ROOT the files are written under ROOT
instead, at the same paths (a CTest compares them with the committed ones).

Conventions of the texts:
- parameters are the twelve P_ names only, always bound, never spliced;
- a blank text parameter means "no restriction": Oracle keeps '' as NULL, so its test is
  COALESCE(LENGTH(TRIM(:P)), 0) = 0 (which SQLite, running the Oracle text, also honours);
  SQL Server and Firebird compare with '';
- lists are matched as a bound parameter: ',' || :P_CDFILIAL || ',' LIKE '%,' || CDFILIAL || ',%';
- Firebird cannot type a parameter that stands alone in an expression, so there each one is
  cast to the type it holds;
- the product range compares the code's prefix of the length typed, so a family code
  ("101") takes in the products under it;
- the family at level P_NVTOT is the prefix of CDARVPROD as long as the codes of that level
  in PRODUTO."""

import argparse
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))

SIZES = {"P_CDFILIAL": 1000, "P_CDTIPOOPER": 1000}


class Dialect:
    def __init__(self, name):
        self.name = name

    def p(self, name):
        if self.name == "ib":
            return "CAST(:%s AS VARCHAR(%d))" % (name, SIZES.get(name, 20))
        return ":" + name

    def cat(self, *parts):
        return (" + " if self.name == "mssql" else " || ").join(parts)

    def substr(self, x, n):
        if self.name == "mssql":
            return "SUBSTRING(%s, 1, %s)" % (x, n)
        if self.name == "ib":
            return "SUBSTRING(%s FROM 1 FOR %s)" % (x, n)
        return "SUBSTR(%s, 1, %s)" % (x, n)

    def length(self, x):
        return {"mssql": "LEN(%s)", "ib": "CHAR_LENGTH(%s)"}.get(self.name, "LENGTH(%s)") % x

    def trim(self, x):
        return ("LTRIM(RTRIM(%s))" if self.name == "mssql" else "TRIM(%s)") % x

    def empty(self, name):
        if self.name == "oracle":
            return "COALESCE(LENGTH(TRIM(:%s)), 0) = 0" % name
        return "%s = ''" % self.p(name)

    def in_list(self, name, key):
        return "(%s OR %s LIKE %s)" % (self.empty(name), self.cat("','", self.p(name), "','"),
                                       self.cat("'%,'", key, "',%'"))

    def regime(self, col):
        return "(%s OR %s = %s)" % (self.empty("P_REGIME"), col, self.p("P_REGIME"))

    def product_range(self, col):
        ini, fin = self.trim(self.p("P_PRODUTOINI")), self.trim(self.p("P_PRODUTOFIN"))
        return [
            "(%s OR %s >= %s)" % (self.empty("P_PRODUTOINI"), self.substr(col, self.length(ini)),
                                  ini),
            "(%s OR %s <= %s)" % (self.empty("P_PRODUTOFIN"), self.substr(col, self.length(fin)),
                                  fin),
        ]

    def family_len(self):
        return ("(SELECT MAX(%s) FROM PRODUTO PF WHERE PF.CDNVPRODUTO = %s)"
                % (self.length("PF.CDARVPROD"), self.trim(self.p("P_NVTOT"))))

    def tax_pick(self, pis, cofins):
        return "CASE WHEN %s = '50' THEN %s ELSE %s END" % (self.p("P_CDIMPOSTO"), pis, cofins)


DIALECTS = [Dialect("oracle"), Dialect("mssql"), Dialect("ib")]

REGIME_TEXT = "CASE %s WHEN 'S' THEN 'Não cumulativo' ELSE 'Cumulativo' END"


# Formats: text, date, integer, quantity, money, rate, and product (a product or family code,
# shown with the product picture of the database: "1.01.001").
def col(field, title, width, fmt="text", align=None):
    c = {"field": field, "title": title, "width": width, "format": fmt}
    if align:
        c["align"] = align
    return c


def where(lines):
    out = []
    for i, l in enumerate(lines):
        out.append(("WHERE " if i == 0 else "  AND ") + l)
    return out


def indent(lines, n):
    return [" " * n + l for l in lines]


# --- Item extracts (titles 10 to 21) -------------------------------------------------------

def item_query(d, doc_filter, with_tpoper, kind):
    filters = ["D.CDEMPRESA = %s" % d.p("P_CDEMPRESA"),
               "D.DTDOCUMENTO BETWEEN :P_DTINICIO AND :P_DTFINAL"] + doc_filter
    filters.append(d.in_list("P_CDFILIAL", "D.CDFILIAL"))
    if with_tpoper:
        filters.append(d.in_list("P_CDTIPOOPER", d.cat("D.IDENTRSAIDOP", "D.CDTIPOOPER")))
    filters.append(d.regime("I.IDNAOCUMULAT"))
    filters += d.product_range("I.CDARVPROD")
    inner = [
        "SELECT %s AS CDFAMILIA," % d.substr("I.CDARVPROD", d.family_len()),
        "       D.CDFILIAL, D.DTDOCUMENTO, D.CDMODELO, D.CDSERIE, D.NRDOCUMENTO, D.NRCAIXA,",
        "       %s AS TPOPER, D.NMPARTICIPANTE," % d.cat("D.IDENTRSAIDOP", "D.CDTIPOOPER"),
        "       I.NRITEM, I.CDARVPROD, I.CDCFOP, I.QTITEM, I.VLITEM,",
        "       %s AS DSREGIME," % (REGIME_TEXT % "I.IDNAOCUMULAT"),
        "       %s AS CDCST," % d.tax_pick("I.CDCSTPIS", "I.CDCSTCOFINS"),
        "       %s AS VLBC," % d.tax_pick("I.VLBCPIS", "I.VLBCCOFINS"),
        "       %s AS PCALIQ," % d.tax_pick("I.PCALIQPIS", "I.PCALIQCOFINS"),
        "       %s AS VLCONTRIB" % d.tax_pick("I.VLPIS", "I.VLCOFINS"),
        "  FROM DOCFISCAL D",
        "  JOIN ITEMDOCFISCAL I ON I.NRSEQDOC = D.NRSEQDOC",
    ] + indent(where(filters), 1)
    return [
        "SELECT X.CDFAMILIA, F.NMPRODUTO AS NMFAMILIA, X.CDFILIAL, X.DTDOCUMENTO, X.CDMODELO,",
        "       X.CDSERIE, X.NRDOCUMENTO, X.NRCAIXA, X.TPOPER, X.NMPARTICIPANTE, X.NRITEM,",
        "       X.CDARVPROD, P.NMPRODUTO, X.CDCFOP, X.DSREGIME, X.QTITEM, X.VLITEM,",
        "       X.CDCST, X.VLBC, X.PCALIQ, X.VLCONTRIB",
        "  FROM (",
    ] + indent(inner, 8) + [
        "       ) X",
        "  LEFT JOIN PRODUTO P ON P.CDARVPROD = X.CDARVPROD",
        "  LEFT JOIN PRODUTO F ON F.CDARVPROD = X.CDFAMILIA",
        " ORDER BY X.CDFAMILIA, X.CDFILIAL, X.DTDOCUMENTO, X.NRDOCUMENTO, X.NRITEM",
    ]


def item_columns(kind, txt):
    w = (lambda a, b: b) if txt else (lambda a, b: a)
    cols = [col("CDFAMILIA", "Família", 8, "product"),
            col("NMFAMILIA", "Nome da família", w(24, 20)),
            col("CDFILIAL", "Filial", 6), col("DTDOCUMENTO", "Data", 10, "date")]
    if kind == "ecf":
        cols += [col("NRCAIXA", "ECF", 4), col("NRDOCUMENTO", "COO", 9)]
    elif kind == "sat":
        cols += [col("CDMODELO", "Mod.", 4), col("NRCAIXA", "Equip.", 6),
                 col("NRDOCUMENTO", "Número", 9)]
    else:
        cols += [col("CDMODELO", "Mod.", 4), col("CDSERIE", "Série", 5),
                 col("NRDOCUMENTO", "Número", 9), col("TPOPER", "Tp.Op.", 6),
                 col("NMPARTICIPANTE", "Participante", w(34, 30))]
    cols += [col("NRITEM", "Item", 4, "integer"), col("CDARVPROD", "Produto", 10, "product"),
             col("NMPRODUTO", "Descrição", w(34, 30)), col("CDCFOP", "CFOP", 4),
             col("DSREGIME", "Regime", 14), col("QTITEM", "Qtde", 10, "quantity"),
             col("VLITEM", "Valor do item", 14, "money"), col("CDCST", "CST", 3),
             col("VLBC", "Base de cálculo", 14, "money"), col("PCALIQ", "Alíq. %", 8, "rate"),
             col("VLCONTRIB", "Contribuição", 13, "money")]
    return cols


ITEM_REPORTS = [
    # order, base title, file stem, document filter, operation types, kind, section title
    (10, "Registro de Entradas por Item - Contribuições", "entradas_item",
     ["D.IDENTRSAIDOP = 'E'", "D.IDDEVOLUCAO = 'N'"], True, "nf", "Itens de entrada"),
    (12, "Devolução de Compras por Item - Contribuições", "devolucao_compras_item",
     ["D.IDENTRSAIDOP = 'S'", "D.IDDEVOLUCAO = 'S'"], True, "nf", "Itens devolvidos a fornecedores"),
    (14, "Devolução de Vendas por Item - Contribuições", "devolucao_vendas_item",
     ["D.IDENTRSAIDOP = 'E'", "D.IDDEVOLUCAO = 'S'"], True, "nf", "Itens devolvidos por clientes"),
    (16, "Registro de Saídas por Item (NF's) - Contribuições", "saidas_item_nf",
     ["D.IDENTRSAIDOP = 'S'", "D.IDDEVOLUCAO = 'N'", "D.CDMODELO = '55'"], True, "nf",
     "Itens de saída em notas fiscais"),
    (18, "Vendas (ECF) - Contribuições", "vendas_ecf",
     ["D.IDENTRSAIDOP = 'S'", "D.CDMODELO = '2D'"], False, "ecf", "Itens vendidos em ECF"),
    (20, "Vendas (SAT/NFC-e) - Contribuições", "vendas_sat_nfce",
     ["D.IDENTRSAIDOP = 'S'", "D.CDMODELO IN ('59', '65')"], False, "sat",
     "Itens vendidos em SAT CF-e e NFC-e"),
]

FAMILY_GROUP = {"field": "CDFAMILIA", "header": "Família {CDFAMILIA} - {NMFAMILIA}",
                "footer": "Total da família {CDFAMILIA} - {NMFAMILIA}", "when": "P_NVTOT<>"}


def item_reports():
    out = []
    for order, base, stem, doc_filter, tpoper, kind, section in ITEM_REPORTS:
        for suffix, txt, n in (("(Excel)", False, 0), ("(txt)", True, 1)):
            q = {"name": "itens", "title": section,
                 "sql": {d.name: item_query(d, doc_filter, tpoper, kind) for d in DIALECTS},
                 "columns": item_columns(kind, txt),
                 "totals": ["VLITEM", "VLBC", "VLCONTRIB"],
                 "groups": [FAMILY_GROUP]}
            out.append(("%02d_%s_%s.json" % (order + n, stem, "txt" if txt else "excel"),
                        {"order": order + n, "title": "%s %s" % (base, suffix),
                         "orientation": "landscape", "queries": [q]}))
    return out


# --- Family registers (titles 8 and 9) -----------------------------------------------------

def family_query(d, flag):
    filters = ["D.CDEMPRESA = %s" % d.p("P_CDEMPRESA"),
               "D.IDENTRSAIDOP = '%s'" % flag,
               "D.DTDOCUMENTO BETWEEN :P_DTINICIO AND :P_DTFINAL",
               d.regime("I.IDNAOCUMULAT")] + d.product_range("I.CDARVPROD")
    inner = [
        "SELECT %s AS CDFAMILIA," % d.substr("I.CDARVPROD", d.family_len()),
        "       I.CDARVPROD, I.QTITEM, I.VLITEM, I.VLBCPIS, I.VLPIS, I.VLBCCOFINS, I.VLCOFINS",
        "  FROM DOCFISCAL D",
        "  JOIN ITEMDOCFISCAL I ON I.NRSEQDOC = D.NRSEQDOC",
    ] + indent(where(filters), 1)
    return [
        "SELECT X.CDFAMILIA, F.NMPRODUTO AS NMFAMILIA, X.CDARVPROD, P.NMPRODUTO,",
        "       SUM(X.QTITEM) AS QTITEM, SUM(X.VLITEM) AS VLITEM,",
        "       SUM(X.VLBCPIS) AS VLBCPIS, SUM(X.VLPIS) AS VLPIS,",
        "       SUM(X.VLBCCOFINS) AS VLBCCOFINS, SUM(X.VLCOFINS) AS VLCOFINS",
        "  FROM (",
    ] + indent(inner, 8) + [
        "       ) X",
        "  LEFT JOIN PRODUTO P ON P.CDARVPROD = X.CDARVPROD",
        "  LEFT JOIN PRODUTO F ON F.CDARVPROD = X.CDFAMILIA",
        " GROUP BY X.CDFAMILIA, F.NMPRODUTO, X.CDARVPROD, P.NMPRODUTO",
        " ORDER BY X.CDFAMILIA, X.CDARVPROD",
    ]


def family_reports():
    out = []
    for order, flag, base, section in ((8, "E", "Registro de Entradas", "Entradas por família"),
                                       (9, "S", "Registro de Saídas", "Saídas por família")):
        q = {"name": "familias", "title": section,
             "sql": {d.name: family_query(d, flag) for d in DIALECTS},
             "columns": [col("CDARVPROD", "Produto", 10, "product"),
                         col("NMPRODUTO", "Descrição", 36),
                         col("QTITEM", "Quantidade", 12, "quantity"),
                         col("VLITEM", "Valor", 15, "money"),
                         col("VLBCPIS", "Base PIS", 15, "money"),
                         col("VLPIS", "PIS", 13, "money"),
                         col("VLBCCOFINS", "Base Cofins", 15, "money"),
                         col("VLCOFINS", "Cofins", 13, "money")],
             "totals": ["QTITEM", "VLITEM", "VLBCPIS", "VLPIS", "VLBCCOFINS", "VLCOFINS"],
             "groups": [{"field": "CDFAMILIA", "header": "Família {CDFAMILIA} - {NMFAMILIA}",
                         "footer": "Total da família {CDFAMILIA} - {NMFAMILIA}"}],
             "detailsWhen": "P_LISTAPROD=S"}
        stem = "entradas_familia" if flag == "E" else "saidas_familia"
        out.append(("%02d_%s.json" % (order, stem),
                    {"order": order,
                     "title": "%s - Contribuições (Família de Produtos)" % base,
                     "orientation": "landscape", "queries": [q]}))
    return out


# --- Entry and exit registers (titles 2 and 3) ----------------------------------------------

def register_filters(d, flag):
    return ["D.CDEMPRESA = %s" % d.p("P_CDEMPRESA"),
            "D.IDENTRSAIDOP = '%s'" % flag,
            "D.DTDOCUMENTO BETWEEN :P_DTINICIO AND :P_DTFINAL",
            d.regime("I.IDNAOCUMULAT")]


def register_query(d, flag):
    return [
        "SELECT D.CDFILIAL, FI.NMFILIAL, D.DTDOCUMENTO, D.CDMODELO, D.CDSERIE, D.NRDOCUMENTO,",
        "       %s AS TPOPER, D.CDPARTICIPANTE, D.NMPARTICIPANTE,"
        % d.cat("D.IDENTRSAIDOP", "D.CDTIPOOPER"),
        "       SUM(I.VLITEM) AS VLITEM, SUM(I.VLBCPIS) AS VLBCPIS, SUM(I.VLPIS) AS VLPIS,",
        "       SUM(I.VLBCCOFINS) AS VLBCCOFINS, SUM(I.VLCOFINS) AS VLCOFINS",
        "  FROM DOCFISCAL D",
        "  JOIN ITEMDOCFISCAL I ON I.NRSEQDOC = D.NRSEQDOC",
        "  LEFT JOIN FILIAL FI ON FI.CDEMPRESA = D.CDEMPRESA AND FI.CDFILIAL = D.CDFILIAL",
    ] + indent(where(register_filters(d, flag)), 1) + [
        " GROUP BY D.CDFILIAL, FI.NMFILIAL, D.DTDOCUMENTO, D.CDMODELO, D.CDSERIE, D.NRDOCUMENTO,",
        "          D.IDENTRSAIDOP, D.CDTIPOOPER, D.CDPARTICIPANTE, D.NMPARTICIPANTE, D.NRSEQDOC",
        " ORDER BY D.CDFILIAL, D.DTDOCUMENTO, D.NRDOCUMENTO",
    ]


def register_summary(d, flag):
    return [
        "SELECT %s AS TPOPER, T.NMTIPOOPER," % d.cat("D.IDENTRSAIDOP", "D.CDTIPOOPER"),
        "       COUNT(DISTINCT D.NRSEQDOC) AS QTDOCUMENTOS,",
        "       SUM(I.VLITEM) AS VLITEM, SUM(I.VLBCPIS) AS VLBCPIS, SUM(I.VLPIS) AS VLPIS,",
        "       SUM(I.VLBCCOFINS) AS VLBCCOFINS, SUM(I.VLCOFINS) AS VLCOFINS",
        "  FROM DOCFISCAL D",
        "  JOIN ITEMDOCFISCAL I ON I.NRSEQDOC = D.NRSEQDOC",
        "  LEFT JOIN TIPOOPERAC T ON T.IDENTRSAIDOP = D.IDENTRSAIDOP AND T.CDTIPOOPER = D.CDTIPOOPER",
    ] + indent(where(register_filters(d, flag)), 1) + [
        " GROUP BY D.IDENTRSAIDOP, D.CDTIPOOPER, T.NMTIPOOPER",
        " ORDER BY D.IDENTRSAIDOP, D.CDTIPOOPER",
    ]


MONEY5 = [col("VLITEM", "Valor contábil", 15, "money"), col("VLBCPIS", "Base PIS", 15, "money"),
          col("VLPIS", "PIS", 13, "money"), col("VLBCCOFINS", "Base Cofins", 15, "money"),
          col("VLCOFINS", "Cofins", 13, "money")]
TOTALS5 = ["VLITEM", "VLBCPIS", "VLPIS", "VLBCCOFINS", "VLCOFINS"]


def registers():
    out = []
    for order, flag, title, stem, who in ((2, "E", "Registro de Entradas - Contribuições",
                                           "registro_entradas", "Fornecedor/Remetente"),
                                          (3, "S", "Registro de Saídas - Contribuições",
                                           "registro_saidas", "Cliente/Destinatário")):
        docs = {"name": "documentos", "title": "Documentos",
                "sql": {d.name: register_query(d, flag) for d in DIALECTS},
                "columns": [col("DTDOCUMENTO", "Data", 10, "date"), col("CDMODELO", "Mod.", 4),
                            col("CDSERIE", "Série", 5), col("NRDOCUMENTO", "Número", 9),
                            col("TPOPER", "Tp.Op.", 6), col("CDPARTICIPANTE", "CNPJ/CPF", 18, "document"),
                            col("NMPARTICIPANTE", who, 32)] + MONEY5,
                "totals": TOTALS5,
                "groups": [{"field": "CDFILIAL", "header": "Filial {CDFILIAL} - {NMFILIAL}",
                            "footer": "Total da filial {CDFILIAL}"}]}
        summary = {"name": "resumo", "title": "Resumo por tipo de operação",
                   "sql": {d.name: register_summary(d, flag) for d in DIALECTS},
                   "columns": [col("TPOPER", "Tp.Op.", 6), col("NMTIPOOPER", "Descrição", 32),
                               col("QTDOCUMENTOS", "Documentos", 10, "integer")] + MONEY5,
                   "totals": ["QTDOCUMENTOS"] + TOTALS5}
        out.append(("%02d_%s.json" % (order, stem),
                    {"order": order, "title": title, "orientation": "landscape",
                     "queries": [docs, summary]}))
    return out


# --- Calculation register (title 1) ---------------------------------------------------------
#
# Each map shows, per contribution (PIS/Pasep, Cofins) and regime, the lines of APURCONTRIB
# and the lines worked out from them. The public rules each line follows:
# - "Receita bruta tributada": the base is the month's revenue (Lei 10.637/2002 and Lei
#   10.833/2003, art. 1º, non-cumulative; Lei 9.718/1998, arts. 2º and 3º, cumulative) at the
#   rate of 1,65 % PIS and 7,6 % Cofins (Leis 10.637 and 10.833, art. 2º) or 0,65 % and 3 %
#   (Lei 9.715/1998, art. 8º; Lei 9.718/1998, art. 8º); its value is base x rate.
# - "(-) Devoluções de vendas": returned sales leave the base (Leis 10.637 and 10.833, art. 1º,
#   § 3º; Lei 9.718/1998, art. 3º, § 2º, I), at the same rate.
# - "(-) Créditos sobre aquisições" and "(-) Créditos sobre depreciação e amortização": the
#   non-cumulative credits of the month, base x the same rates (Leis 10.637 and 10.833, art. 3º,
#   I and II; VI and VII, § 1º). The cumulative regime has none.
# - "(+) Estorno de créditos (devolução de compras)": a credit on goods returned to their
#   supplier is reversed, taken from the month's credits (art. 3º, § 1º: the credit is on what
#   was acquired, and a return undoes the acquisition).
# - "Saldo de créditos do período anterior": the credit left by the map before (zero before the
#   first map): a credit not used in its month is used in the following months (Leis 10.637
#   and 10.833, art. 3º, § 4º). Every map up to the end of the period counts, so the first map
#   of the period starts from the balance of the maps before it.
# - "Crédito descontado no período": the credit available (the balance brought plus the
#   month's credits less reversals) taken from the contribution, up to the contribution itself
#   (art. 2º less art. 3º: the contribution is due after the credits are discounted).
# - "Contribuição a recolher": revenue less returns (never below zero) less the credit
#   discounted; under the cumulative regime revenue less returns.
# - "Saldo de créditos a utilizar em períodos futuros": the credit available less the credit
#   discounted, carried to the next map (art. 3º, § 4º).
# The period's summary adds the contribution to pay of its maps and shows the balance left by
# its last map.
#
# The balance is worked out with running sums over the maps in date order: with P the running
# sum of (credit - contribution due before credits), the balance after a map is P less the
# lowest P so far (or less zero while P has not gone below zero), the balance of
# max(0, balance before + credit - contribution) map after map. Each figure is rounded to the
# cent as it is made, so engines that keep NUMERIC as binary floating point (SQLite) give the
# same cents.

CALC_TAX = "CASE %s WHEN '50' THEN 'PIS/Pasep' ELSE 'Cofins' END"


def calc_carry(d):
    """Per map and contribution up to the end of the period: the contribution due before the
    credits (VLDEVIDO), the month's credits (VLCREDITO), the balance brought (VLSALDOANT), the
    credit discounted (VLDESCONTADO), what is left to pay (VLRECOLHER), the balance carried
    (VLSALDO), the last line number of the map's block (NRULTIMA) and whether a later map
    follows up to the end of the period (DTPROXIMO)."""
    over = "OVER (PARTITION BY %s ORDER BY %s)"
    part = "%s.CDIMPOSTONFE, %s.IDNAOCUMULAT"
    per_map = [
        "SELECT A.DTINIPERIODO, A.CDIMPOSTONFE, A.IDNAOCUMULAT, MAX(A.NRLINHA) AS NRULTIMA,",
        "       SUM(CASE A.IDTPLINHA WHEN 'B' THEN A.VLLINHA WHEN 'V' THEN -A.VLLINHA"
        " ELSE 0 END) AS VLDEBITO,",
        "       SUM(CASE A.IDTPLINHA WHEN 'C' THEN A.VLLINHA WHEN 'E' THEN -A.VLLINHA"
        " ELSE 0 END) AS VLCREDITO",
        "  FROM APURCONTRIB A",
        "  JOIN MAPAAPUR M ON M.CDEMPRESA = A.CDEMPRESA AND M.CDLIVROIMP = A.CDLIVROIMP",
        "                 AND M.DTINIPERIODO = A.DTINIPERIODO",
        " WHERE A.CDEMPRESA = %s" % d.p("P_CDEMPRESA"),
        "   AND A.CDLIVROIMP = %s" % d.p("P_CDLIVROMAG"),
        "   AND M.DTFIMPERIODO <= :P_DTFINAL",
        " GROUP BY A.DTINIPERIODO, A.CDIMPOSTONFE, A.IDNAOCUMULAT",
    ]
    due = [
        "SELECT X.DTINIPERIODO, X.CDIMPOSTONFE, X.IDNAOCUMULAT, X.NRULTIMA, X.VLCREDITO,",
        "       CASE WHEN X.VLDEBITO > 0 THEN X.VLDEBITO ELSE 0 END AS VLDEVIDO",
        "  FROM (",
    ] + indent(per_map, 8) + ["       ) X"]
    running = [
        "SELECT Y.*, ROUND(SUM(Y.VLCREDITO - Y.VLDEVIDO) %s, 2) AS VLACUM"
        % (over % (part % ("Y", "Y"), "Y.DTINIPERIODO")),
        "  FROM (",
    ] + indent(due, 8) + ["       ) Y"]
    lowest = [
        "SELECT Z.*, MIN(Z.VLACUM) %s AS VLMINIMO" % (over % (part % ("Z", "Z"), "Z.DTINIPERIODO")),
        "  FROM (",
    ] + indent(running, 8) + ["       ) Z"]
    balance = [
        "SELECT W.*,",
        "       ROUND(W.VLACUM - CASE WHEN W.VLMINIMO < 0 THEN W.VLMINIMO ELSE 0 END, 2)"
        " AS VLSALDO",
        "  FROM (",
    ] + indent(lowest, 8) + ["       ) W"]
    brought = [
        "SELECT V.DTINIPERIODO, V.CDIMPOSTONFE, V.IDNAOCUMULAT, V.NRULTIMA, V.VLDEVIDO,",
        "       V.VLCREDITO, V.VLSALDO,",
        "       COALESCE(LAG(V.VLSALDO) %s, 0) AS VLSALDOANT,"
        % (over % (part % ("V", "V"), "V.DTINIPERIODO")),
        "       LEAD(V.DTINIPERIODO) %s AS DTPROXIMO"
        % (over % (part % ("V", "V"), "V.DTINIPERIODO")),
        "  FROM (",
    ] + indent(balance, 8) + ["       ) V"]
    avail = "(U.VLSALDOANT + U.VLCREDITO)"
    used = "CASE WHEN %s < U.VLDEVIDO THEN %s ELSE U.VLDEVIDO END" % (avail, avail)
    return [
        "SELECT U.DTINIPERIODO, U.CDIMPOSTONFE, U.IDNAOCUMULAT, U.NRULTIMA, U.DTPROXIMO,",
        "       U.VLSALDOANT, ROUND(%s, 2) AS VLDESCONTADO," % used,
        "       ROUND(U.VLDEVIDO - (%s), 2) AS VLRECOLHER, U.VLSALDO" % used,
        "  FROM (",
    ] + indent(brought, 8) + ["       ) U"]


# The lines worked out per map: (offset after the block's last line, text, column of the carry
# query, non-cumulative only).
CALC_WORKED = [
    (1, "Saldo de créditos do período anterior", "VLSALDOANT", True),
    (2, "Crédito descontado no período", "VLDESCONTADO", True),
    (3, "Contribuição a recolher", "VLRECOLHER", False),
    (4, "Saldo de créditos a utilizar em períodos futuros", "VLSALDO", True),
]


def calc_maps_filter(d):
    return [" WHERE M.CDEMPRESA = %s" % d.p("P_CDEMPRESA"),
            "   AND M.CDLIVROIMP = %s" % d.p("P_CDLIVROMAG"),
            "   AND M.DTINIPERIODO >= :P_DTINICIO",
            "   AND M.DTFIMPERIODO <= :P_DTFINAL"]


def calc_query(d):
    money_null = "CAST(NULL AS NUMERIC(15,2))"
    rate_null = "CAST(NULL AS NUMERIC(7,4))"
    lines = [
        "SELECT M.NMMAPAAPUR, M.DTINIPERIODO, M.DTFIMPERIODO,",
        "       %s AS DSTRIBUTO," % d.cat(CALC_TAX % "A.CDIMPOSTONFE", "' - '",
                                           REGIME_TEXT % "A.IDNAOCUMULAT"),
        "       A.CDIMPOSTONFE, A.IDNAOCUMULAT, A.NRLINHA, A.DSLINHA, A.VLBASE, A.PCALIQUOTA,",
        "       A.VLLINHA",
        "  FROM MAPAAPUR M",
        "  JOIN APURCONTRIB A ON A.CDEMPRESA = M.CDEMPRESA AND A.CDLIVROIMP = M.CDLIVROIMP",
        "                    AND A.DTINIPERIODO = M.DTINIPERIODO",
    ] + calc_maps_filter(d)
    for offset, text, column, noncumulative in CALC_WORKED:
        # The cumulative regime has the line to pay alone, right after its own lines.
        number = str(offset) if noncumulative else (
            "CASE C.IDNAOCUMULAT WHEN 'S' THEN %d ELSE 1 END" % offset)
        lines += [
            "UNION ALL",
            "SELECT M.NMMAPAAPUR, M.DTINIPERIODO, M.DTFIMPERIODO,",
            "       %s AS DSTRIBUTO," % d.cat(CALC_TAX % "C.CDIMPOSTONFE", "' - '",
                                               REGIME_TEXT % "C.IDNAOCUMULAT"),
            "       C.CDIMPOSTONFE, C.IDNAOCUMULAT, C.NRULTIMA + %s AS NRLINHA," % number,
            "       '%s' AS DSLINHA, %s AS VLBASE, %s AS PCALIQUOTA," % (text, money_null,
                                                                       rate_null),
            "       C.%s AS VLLINHA" % column,
            "  FROM MAPAAPUR M",
            "  JOIN (",
        ] + indent(calc_carry(d), 8) + [
            "       ) C ON C.DTINIPERIODO = M.DTINIPERIODO",
        ] + calc_maps_filter(d)
        if noncumulative:
            lines.append("   AND C.IDNAOCUMULAT = 'S'")
    lines.append(" ORDER BY 2, 5, 6, 7")
    return lines


def calc_summary(d):
    return [
        "SELECT %s AS DSTRIBUTO," % d.cat(CALC_TAX % "C.CDIMPOSTONFE", "' - '",
                                           REGIME_TEXT % "C.IDNAOCUMULAT"),
        "       COUNT(*) AS QTMAPAS, SUM(C.VLRECOLHER) AS VLRECOLHER,",
        "       SUM(CASE WHEN C.IDNAOCUMULAT = 'S' AND C.DTPROXIMO IS NULL THEN C.VLSALDO END)"
        " AS VLSALDO",
        "  FROM MAPAAPUR M",
        "  JOIN (",
    ] + indent(calc_carry(d), 8) + [
        "       ) C ON C.DTINIPERIODO = M.DTINIPERIODO",
    ] + calc_maps_filter(d) + [
        " GROUP BY C.CDIMPOSTONFE, C.IDNAOCUMULAT",
        " ORDER BY C.CDIMPOSTONFE, C.IDNAOCUMULAT",
    ]


def calc_register():
    lines = {"name": "apuracao", "title": "Apuração por mapa",
             "sql": {d.name: calc_query(d) for d in DIALECTS},
             "columns": [col("NRLINHA", "Linha", 5, "integer"), col("DSLINHA", "Descrição", 50),
                         col("VLBASE", "Base de cálculo", 16, "money"),
                         col("PCALIQUOTA", "Alíquota %", 10, "rate"),
                         col("VLLINHA", "Valor", 16, "money")],
             "groups": [{"field": "DTINIPERIODO",
                         "header": "Mapa {NMMAPAAPUR} - de {DTINIPERIODO} a {DTFIMPERIODO}"},
                        {"field": "DSTRIBUTO", "header": "{DSTRIBUTO}"}]}
    summary = {"name": "resumo", "title": "Contribuição a recolher no período",
               "sql": {d.name: calc_summary(d) for d in DIALECTS},
               "columns": [col("DSTRIBUTO", "Contribuição", 40),
                           col("QTMAPAS", "Mapas", 6, "integer"),
                           col("VLRECOLHER", "A recolher", 16, "money"),
                           col("VLSALDO", "Saldo de créditos a utilizar em períodos futuros",
                               16, "money")],
               "totals": ["VLRECOLHER"], "totalLabel": "Total a recolher"}
    return [("01_registro_apuracao.json",
             {"order": 1, "title": "Registro de Apuração Contribuições",
              "orientation": "portrait", "queries": [lines, summary]})]


# --- Depreciation and amortisation credits (title 4) --------------------------------------

def assets_query(d):
    kind = ("CASE B.IDTIPOBEM WHEN 'B' THEN 'Benfeitorias em imóveis de terceiros (amortização)'"
            " ELSE 'Bens do ativo imobilizado (depreciação)' END")
    return [
        "SELECT %s AS DSTIPOBEM," % kind,
        "       B.CDFILIAL, B.CDBEM, B.DSBEM, B.DTAQUISICAO, B.VLAQUISICAO, B.NRMESES,",
        "       C.DTMES, C.VLENCARGO, C.VLBCCREDITO, C.VLPIS, C.VLCOFINS",
        "  FROM BEMCREDITO B",
        "  JOIN CREDITOBEM C ON C.CDEMPRESA = B.CDEMPRESA AND C.CDBEM = B.CDBEM",
        " WHERE B.CDEMPRESA = %s" % d.p("P_CDEMPRESA"),
        "   AND C.DTMES BETWEEN :P_DTINICIO AND :P_DTFINAL",
        " ORDER BY B.IDTIPOBEM, B.CDBEM, C.DTMES",
    ]


def assets_report():
    q = {"name": "creditos", "title": "Créditos sobre encargos de depreciação e amortização",
         "sql": {d.name: assets_query(d) for d in DIALECTS},
         "columns": [col("CDFILIAL", "Filial", 6), col("CDBEM", "Bem", 10),
                     col("DSBEM", "Descrição", 40), col("DTAQUISICAO", "Aquisição", 10, "date"),
                     col("VLAQUISICAO", "Valor de aquisição", 16, "money"),
                     col("NRMESES", "Meses", 5, "integer"), col("DTMES", "Mês", 10, "date"),
                     col("VLENCARGO", "Encargo do mês", 14, "money"),
                     col("VLBCCREDITO", "Base do crédito", 14, "money"),
                     col("VLPIS", "Crédito PIS", 12, "money"),
                     col("VLCOFINS", "Crédito Cofins", 12, "money")],
         "totals": ["VLENCARGO", "VLBCCREDITO", "VLPIS", "VLCOFINS"],
         "groups": [{"field": "DSTIPOBEM", "header": "{DSTIPOBEM}", "footer": "Total - {DSTIPOBEM}"}]}
    return [("04_benfeitoria_amortizacao.json",
             {"order": 4, "title": "Benfeitoria/Amortização por Período",
              "orientation": "landscape", "queries": [q]})]


# --- SPED pre-validation (title 5) ---------------------------------------------------------

def cents_of(x):
    """x (a base times a rate in percent) over 100 rounded to the cent, half up. SQLite keeps
    a NUMERIC of no decimals as an integer, so the division is by 100.0 (by 100 it dropped the
    cents of 56 x 3 %); it keeps the others as binary floating point, where a half cent lies a
    hair below itself (0,285 as 0,28499...) and ROUND took it down: 5e-9, below any figure of
    eight decimals, brings it back over."""
    return "ROUND(%s / 100.0 + 0.000000005, 2)" % x


def sped_query(d):
    emp, period = d.p("P_CDEMPRESA"), "D.DTDOCUMENTO BETWEEN :P_DTINICIO AND :P_DTFINAL"
    null_int = "CAST(NULL AS INTEGER)"
    branches = [
        ("C170", "I.NRITEM", "'Valor do PIS difere de base x alíquota'",
         "JOIN ITEMDOCFISCAL I ON I.NRSEQDOC = D.NRSEQDOC",
         "ABS(I.VLPIS - %s) > 0.005" % cents_of("I.VLBCPIS * I.PCALIQPIS")),
        ("C170", "I.NRITEM", "'Valor da Cofins difere de base x alíquota'",
         "JOIN ITEMDOCFISCAL I ON I.NRSEQDOC = D.NRSEQDOC",
         "ABS(I.VLCOFINS - %s) > 0.005" % cents_of("I.VLBCCOFINS * I.PCALIQCOFINS")),
        ("C170", "I.NRITEM", "'CST de entrada em documento de saída'",
         "JOIN ITEMDOCFISCAL I ON I.NRSEQDOC = D.NRSEQDOC",
         "D.IDENTRSAIDOP = 'S' AND I.CDCSTPIS >= '50'"),
        ("0150", null_int, "'NF-e sem CNPJ/CPF do participante'", None,
         "D.CDMODELO = '55' AND (D.CDPARTICIPANTE IS NULL OR D.CDPARTICIPANTE = '')"),
        ("C100", null_int, "'Documento sem itens'", None,
         "NOT EXISTS (SELECT 1 FROM ITEMDOCFISCAL I WHERE I.NRSEQDOC = D.NRSEQDOC)"),
        ("C100", null_int, "'Valor do documento difere da soma dos itens'", None,
         "ABS(D.VLDOCUMENTO - (SELECT COALESCE(SUM(I.VLITEM), 0) FROM ITEMDOCFISCAL I "
         "WHERE I.NRSEQDOC = D.NRSEQDOC)) > 0.005 AND EXISTS (SELECT 1 FROM ITEMDOCFISCAL I2 "
         "WHERE I2.NRSEQDOC = D.NRSEQDOC)"),
    ]
    lines = []
    for n, (reg, item, text, join, cond) in enumerate(branches):
        if n:
            lines.append("UNION ALL")
        lines.append("SELECT '%s' AS REGISTRO, D.CDFILIAL, D.DTDOCUMENTO, D.CDMODELO, "
                     "D.NRDOCUMENTO, %s AS NRITEM, %s AS DSOCORRENCIA" % (reg, item, text))
        lines.append("  FROM DOCFISCAL D")
        if join:
            lines.append("  " + join)
        lines.append(" WHERE D.CDEMPRESA = %s AND %s" % (emp, period))
        lines.append("   AND %s" % cond)
    lines.append(" ORDER BY 1, 3, 5, 6")
    return lines


def sped_report():
    q = {"name": "ocorrencias", "title": "Ocorrências encontradas",
         "sql": {d.name: sped_query(d) for d in DIALECTS},
         "columns": [col("CDFILIAL", "Filial", 6), col("DTDOCUMENTO", "Data", 10, "date"),
                     col("CDMODELO", "Mod.", 4), col("NRDOCUMENTO", "Número", 9),
                     col("NRITEM", "Item", 5, "integer"),
                     col("DSOCORRENCIA", "Ocorrência", 60)],
         "groups": [{"field": "REGISTRO", "header": "Registro {REGISTRO}"}]}
    return [("05_prevalidacao_sped.json",
             {"order": 5, "title": "Pré-validação - SPED Contribuições",
              "orientation": "portrait", "queries": [q]})]


# --- Cash regime (title 6) ------------------------------------------------------------------

def cash_query(d):
    return [
        "SELECT R.CDFILIAL, FI.NMFILIAL, R.DTRECEBIMENTO, D.CDSERIE, D.NRDOCUMENTO, D.DTDOCUMENTO,",
        "       D.NMPARTICIPANTE, R.NRPARCELA, R.DTVENCIMENTO, R.VLRECEBIDO,",
        "       %s AS VLBC," % d.tax_pick("R.VLBCPIS", "R.VLBCCOFINS"),
        "       %s AS PCALIQ," % d.tax_pick("R.PCALIQPIS", "R.PCALIQCOFINS"),
        "       %s AS VLCONTRIB" % d.tax_pick("R.VLPIS", "R.VLCOFINS"),
        "  FROM RECEBIMENTO R",
        "  JOIN DOCFISCAL D ON D.NRSEQDOC = R.NRSEQDOC",
        "  LEFT JOIN FILIAL FI ON FI.CDEMPRESA = R.CDEMPRESA AND FI.CDFILIAL = R.CDFILIAL",
        " WHERE R.CDEMPRESA = %s" % d.p("P_CDEMPRESA"),
        "   AND R.DTRECEBIMENTO BETWEEN :P_DTINICIO AND :P_DTFINAL",
        "   AND %s IN ('50', '60')" % d.p("P_CDIMPOSTO"),
        " ORDER BY R.CDFILIAL, R.DTRECEBIMENTO, D.NRDOCUMENTO, R.NRPARCELA",
    ]


def cash_report():
    q = {"name": "recebimentos", "title": "Receitas recebidas no período",
         "sql": {d.name: cash_query(d) for d in DIALECTS},
         "columns": [col("DTRECEBIMENTO", "Recebimento", 11, "date"),
                     col("CDSERIE", "Série", 5), col("NRDOCUMENTO", "Número", 9),
                     col("DTDOCUMENTO", "Emissão", 10, "date"),
                     col("NMPARTICIPANTE", "Cliente", 32),
                     col("NRPARCELA", "Parc.", 5, "integer"),
                     col("DTVENCIMENTO", "Vencimento", 10, "date"),
                     col("VLRECEBIDO", "Valor recebido", 15, "money"),
                     col("VLBC", "Base de cálculo", 15, "money"),
                     col("PCALIQ", "Alíq. %", 8, "rate"),
                     col("VLCONTRIB", "Contribuição", 13, "money")],
         "totals": ["VLRECEBIDO", "VLBC", "VLCONTRIB"],
         "groups": [{"field": "CDFILIAL", "header": "Filial {CDFILIAL} - {NMFILIAL}",
                     "footer": "Total da filial {CDFILIAL}"}]}
    return [("06_apuracao_regime_caixa.json",
             {"order": 6, "title": "Registro de Apuração - Regime de Caixa",
              "orientation": "landscape", "queries": [q]})]


# --- Deferral (title 7) ---------------------------------------------------------------------

def deferral_query(d):
    return [
        "SELECT DF.DTMES, DF.CDFILIAL, DF.CDPARTICIPANTE, DF.NMPARTICIPANTE,",
        "       %s AS DSREGIME," % (REGIME_TEXT % "DF.IDNAOCUMULAT"),
        "       DF.VLRECEITA, DF.VLRECEBIDO, DF.VLPISDIFERIDO, DF.VLCOFINSDIFERIDO,",
        "       DF.VLPISADICIONADO, DF.VLCOFINSADICIONADO",
        "  FROM DIFERIMENTO DF",
        " WHERE DF.CDEMPRESA = %s" % d.p("P_CDEMPRESA"),
        "   AND DF.DTMES BETWEEN :P_DTINICIO AND :P_DTFINAL",
        "   AND %s" % d.regime("DF.IDNAOCUMULAT"),
        " ORDER BY DF.DTMES, DF.CDFILIAL, DF.CDPARTICIPANTE",
    ]


def deferral_report():
    q = {"name": "diferimento", "title": "Contribuições diferidas e adicionadas",
         "sql": {d.name: deferral_query(d) for d in DIALECTS},
         "columns": [col("CDFILIAL", "Filial", 6), col("CDPARTICIPANTE", "CNPJ", 18, "document"),
                     col("NMPARTICIPANTE", "Órgão público", 34),
                     col("DSREGIME", "Regime", 14),
                     col("VLRECEITA", "Receita", 14, "money"),
                     col("VLRECEBIDO", "Recebido", 14, "money"),
                     col("VLPISDIFERIDO", "PIS diferido", 12, "money"),
                     col("VLCOFINSDIFERIDO", "Cofins diferida", 13, "money"),
                     col("VLPISADICIONADO", "PIS adicionado", 12, "money"),
                     col("VLCOFINSADICIONADO", "Cofins adicionada", 13, "money")],
         "totals": ["VLRECEITA", "VLRECEBIDO", "VLPISDIFERIDO", "VLCOFINSDIFERIDO",
                    "VLPISADICIONADO", "VLCOFINSADICIONADO"],
         "groups": [{"field": "DTMES", "header": "Mês de referência: {DTMES}", "footer": "Total do mês"}]}
    return [("07_controle_diferimento.json",
             {"order": 7, "title": "Controle do Diferimento PIS/COFINS",
              "orientation": "landscape", "queries": [q]})]


def main():
    ap = argparse.ArgumentParser(description="Writes reports/LRC473/*.json.")
    ap.add_argument("--out", metavar="ROOT", default=os.path.dirname(HERE),
                    help="write under ROOT/reports/LRC473 instead of this source tree")
    out = os.path.join(os.path.abspath(ap.parse_args().out), "reports", "LRC473")
    os.makedirs(out, exist_ok=True)
    for name in os.listdir(out):
        if name.endswith(".json"):
            os.remove(os.path.join(out, name))
    reports = (calc_register() + registers() + assets_report() + sped_report() + cash_report()
               + deferral_report() + family_reports() + item_reports())
    # The reports on the book page (2 to 9 but 6) are run for a book whose maps hold the
    # period; no text of theirs reads it, but their heading names it.
    for _, body in reports:
        if 2 <= body["order"] <= 9 and body["order"] != 6:
            body["queries"][0]["headingParams"] = ["P_CDLIVROMAG"]
    for name, body in sorted(reports):
        doc = {"code": "LRC473", "order": body["order"], "title": body["title"],
               "orientation": body["orientation"], "queries": body["queries"]}
        with open(os.path.join(out, name), "w", encoding="utf-8", newline="\n") as f:
            json.dump(doc, f, ensure_ascii=False, indent=2)
            f.write("\n")
    print("%d definitions written to %s" % (len(reports), out))


if __name__ == "__main__":
    main()
