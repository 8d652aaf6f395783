#!/usr/bin/env python3
"""Writes the fiscal demo data of the contribution reports for both engines:
db/sqlite/40_fiscal_demo.sql and db/firebird/40_fiscal_demo.sql. The companies, branches,
products and operation types are read from db/sqlite/20_demo_data.sql, so the documents
always name rows that exist. Deterministic: the same input gives the same files. With
--out ROOT they are written under ROOT instead, at the same paths (a CTest compares them
with the committed ones).

Companies 01 and 02 are non-cumulative (the "Higiene Pessoal" family stays cumulative),
company 03 is cumulative and on the cash regime; these three have documents in every month of
2025 and 2026. Companies 04 to 40 (the month close) have the documents of January 2025 only,
every third of them cumulative (06, 09, ...), the others as 01.

Every contribution is its base times its rate rounded to the cent, half up (items, receipts,
asset credits, deferrals and every line of the calculation), and every total is the sum of its
lines. The calculation (APURCONTRIB) holds the lines that have a base: the revenue, the
returns, the credits and their reversal; the contribution left to pay and the credit carried
from map to map are worked out by the calculation register from these lines.

The only figures that break these rules are the faults planted for the SPED pre-validation
report, all in March 2025, each one the report lists:
- company 01, the first NF-e of entry of the month: the PIS of its item 1 is base x rate plus
  0,37 ("Valor do PIS difere de base x alíquota"); its Cofins is right;
- company 01, the second NF-e of entry: no items ("Documento sem itens");
- company 02, the first NF-e of exit: no CNPJ of the participant ("NF-e sem CNPJ/CPF do
  participante");
- company 03, the first NF-e of exit: its total is 10,00 above the sum of its items ("Valor do
  documento difere da soma dos itens").
The calculation is worked out from the bases, so the planted PIS fault never reaches it.

The first family's products are priced in whole reais, so the item reports open on a whole
amount."""

import argparse
import calendar
import decimal
import os
import random
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MASTER = os.path.join(HERE, "sqlite", "20_demo_data.sql")
ROWS_PER_INSERT = 500  # rows of one INSERT in the SQLite file
YEARS = [2025, 2026]

# Companies with documents in every month of YEARS; every other company of the master data has
# the one month ONE_MONTH (the companies of the month close, 04 to 40).
FULL_YEARS = ["01", "02", "03"]
ONE_MONTH = (2025, 1)
# Cumulative companies (all their products): 03, and every third company of the month close.
CUMULATIVE = {"03"} | {"%02d" % n for n in range(6, 41, 3)}

RATES = {  # (PIS, COFINS) in percent
    "S": ("1.6500", "7.6000"),
    "N": ("0.6500", "3.0000"),
}

SUPPLIERS = [
    ("12345678000190", "Atacadista Bandeirantes Ltda"),
    ("23456789000101", "Bebidas Planalto S.A."),
    ("34567890000112", "Alimentos Sul Rio Ltda"),
    ("45678901000123", "Química Limpa Indústria Ltda"),
    ("56789012000134", "Cosméticos Aurora Ltda"),
]
CUSTOMERS = [
    ("67890123000145", "Supermercado Boa Compra Ltda"),
    ("78901234000156", "Mercearia do Centro ME"),
    ("89012345000167", "Rede Econômica de Varejo S.A."),
    ("90123456000178", "Distribuidora Litoral Ltda"),
    ("01234567000189", "Empório Serra Gaúcha Ltda"),
]
PUBLIC_BODIES = [
    ("46395000000139", "Prefeitura Municipal de São Paulo"),
    ("76416940000128", "Secretaria de Estado da Educação"),
]
ASSETS = [
    ("D", "Empilhadeira elétrica 2,5 t", 185000.00, 120),
    ("D", "Câmara frigorífica modular", 96000.00, 120),
    ("D", "Sistema de esteiras do centro de distribuição", 240000.00, 120),
    ("B", "Reforma do galpão alugado", 150000.00, 60),
    ("B", "Instalação elétrica da loja locada", 42000.00, 48),
]
CALC_LINES = [  # (line, description, kind) of each map's calculation, per tax and regime
    (1, "Receita bruta tributada", "B"),
    (2, "(-) Devoluções de vendas", "V"),
    (3, "(-) Créditos sobre aquisições", "C"),
    (4, "(-) Créditos sobre depreciação e amortização", "C"),
    (5, "(+) Estorno de créditos (devolução de compras)", "E"),
]


def master():
    text = open(MASTER, encoding="utf-8").read()

    def rows(table):
        pat = re.compile(r"INSERT INTO %s \(([^)]*)\) VALUES \((.*)\);" % table)
        out = []
        for m in pat.finditer(text):
            cols = [c.strip() for c in m.group(1).split(",")]
            vals = re.findall(r"'((?:[^']|'')*)'|([0-9.]+)", m.group(2))
            vals = [a.replace("''", "'") if a or not b else b for a, b in vals]
            out.append(dict(zip(cols, vals)))
        return out

    branches = {}
    for r in rows("FILIAL"):
        branches.setdefault(r["CDEMPRESA"], []).append(r["CDFILIAL"])
    products = [r["CDARVPROD"] for r in rows("PRODUTO") if r["CDNVPRODUTO"] == "3"]
    optypes = {(r["IDENTRSAIDOP"], r["CDTIPOOPER"]): r["NMTIPOOPER"] for r in rows("TIPOOPERAC")}
    return branches, sorted(products), optypes


CENT = decimal.Decimal("0.01")


def dec(x):
    return x if isinstance(x, decimal.Decimal) else decimal.Decimal(str(x))


def cents(x):
    """x rounded to the cent, half up."""
    return dec(x).quantize(CENT, rounding=decimal.ROUND_HALF_UP)


def pct(base, rate):
    """base x rate (in percent) rounded to the cent, half up."""
    return cents(dec(base) * dec(rate) / 100)


def money(x):
    return "%.2f" % cents(x)


def q(s):
    return "NULL" if s is None else "'" + s.replace("'", "''") + "'"


class Writer:
    def __init__(self):
        self.tables = {}

    def add(self, table, cols, values):
        self.tables.setdefault(table, (cols, []))[1].append(values)

    def render(self, engine):
        lines = ["-- Fiscal demo data of the contribution reports (%s). Written by" % engine,
                 "-- db/gen_fiscal_demo.py; edit the script and run it again rather than this file.",
                 ""]
        for table, (cols, rows) in self.tables.items():
            tuples = []
            for r in rows:
                vals = []
                for v in r:
                    if isinstance(v, tuple):  # a date
                        vals.append(("DATE '%s'" if engine == "Firebird" else "'%s'") % v[0])
                    else:
                        vals.append(v)
                tuples.append("(%s)" % ", ".join(vals))
            head = "INSERT INTO %s (%s) VALUES" % (table, ", ".join(cols))
            if engine == "Firebird":
                lines += ["%s %s;" % (head, t) for t in tuples]
            else:
                # SQLite takes many rows per statement: the loader prepares a few hundred
                # statements instead of thousands.
                for i in range(0, len(tuples), ROWS_PER_INSERT):
                    lines.append(head)
                    lines.append(",\n".join(tuples[i:i + ROWS_PER_INSERT]) + ";")
            lines.append("")
        if engine == "Firebird":
            lines += ["COMMIT;", ""]
        return "\n".join(lines)


def date(y, m, d):
    return ("%04d-%02d-%02d" % (y, m, d),)


def main(root):
    branches, products, optypes = master()
    if not products or not branches:
        sys.exit("no products or branches in %s" % MASTER)
    rnd = random.Random(473)
    price = {p: cents(round(rnd.uniform(2.5, 60.0), 2)) for p in products}
    # The first family is priced in whole reais, so the item reports begin with a whole
    # amount, which engines store and drivers type as an integer (the figures after it are
    # not whole: a reader that types the column by its first value cuts them).
    for p in products:
        if p[:3] == products[0][:3]:
            price[p] = price[p].quantize(decimal.Decimal(1), rounding=decimal.ROUND_HALF_UP)
    w = Writer()
    doc_cols = ["NRSEQDOC", "CDEMPRESA", "CDFILIAL", "IDENTRSAIDOP", "CDTIPOOPER", "IDDEVOLUCAO",
                "CDMODELO", "CDSERIE", "NRDOCUMENTO", "NRCAIXA", "DTDOCUMENTO", "CDPARTICIPANTE",
                "NMPARTICIPANTE", "VLDOCUMENTO"]
    item_cols = ["NRSEQDOC", "NRITEM", "CDARVPROD", "CDCFOP", "QTITEM", "VLITEM", "IDNAOCUMULAT",
                 "CDCSTPIS", "VLBCPIS", "PCALIQPIS", "VLPIS", "CDCSTCOFINS", "VLBCCOFINS",
                 "PCALIQCOFINS", "VLCOFINS"]
    seq = 0
    numbers = {}
    # Per company and month: sums for the calculation lines, and the sales for the receipts.
    calc = {}
    sales = []

    def regime_of(emp, prod):
        if emp in CUMULATIVE:
            return "N"
        return "N" if prod.startswith("4") else "S"

    def document(emp, fil, flag, tipo, model, y, m, d, part, items, returned=False,
                 caixa=None, fault=None):
        nonlocal seq
        seq += 1
        key = (emp, fil, model)
        numbers[key] = numbers.get(key, 0) + 1
        serie = {"55": "1", "2D": "ECF", "59": "SAT", "65": "1"}[model]
        total = decimal.Decimal(0)
        rows = []
        for n, (prod, qty) in enumerate(items, 1):
            reg = regime_of(emp, prod)
            value = cents(price[prod] * qty)
            total += value
            rp, rc = RATES[reg]
            if flag == "S":
                cfop = "5202" if returned else ("5102" if model == "55" else "5405")
                cst = "49" if returned else "01"
                bc = value
            else:
                cfop = "1202" if returned else ("1556" if tipo == "04" else "1102")
                credit = reg == "S" and tipo != "04" or returned
                cst = "50" if credit else "70"
                bc = value if credit else decimal.Decimal(0)
                if not credit:
                    rp = rc = "0.0000"
            vp, vc = pct(bc, rp), pct(bc, rc)
            if fault == "pis" and n == 1:
                vp += decimal.Decimal("0.37")
            rows.append([str(seq), str(n), q(prod), q(cfop), "%.3f" % qty, money(value), q(reg),
                         q(cst), money(bc), rp, money(vp), q(cst), money(bc), rc, money(vc)])
            # The calculation sums the bases; its values are worked out from them below.
            c = calc.setdefault((emp, y, m, reg), {})
            line = (5 if returned else 1) if flag == "S" else (2 if returned else 3)
            if bc:
                c[line] = c.get(line, 0) + bc
        if fault == "total":
            total += 10
        if fault == "noitems":
            rows = []
        cnpj, name = part
        if fault == "nopart":
            cnpj = None
        w.add("DOCFISCAL", doc_cols,
              [str(seq), q(emp), q(fil), q(flag), q(tipo), q("S" if returned else "N"), q(model),
               q(serie), q("%06d" % numbers[key]), q(caixa), date(y, m, d), q(cnpj), q(name),
               money(total)])
        for r in rows:
            w.add("ITEMDOCFISCAL", item_cols, r)
        return seq, total

    def pick(n, r=rnd):
        return [(r.choice(products), r.choice([1, 2, 3, 5, 6, 10, 12, 24])) for _ in range(n)]

    def month(emp, fils, y, m, r=rnd):
        fault_month = (y, m) == (2025, 3)
        for k in range(5):
            tipo = ["01", "01", "02", "04", "05"][k]
            if ("E", tipo) not in optypes:
                tipo = "01"
            fault = "pis" if fault_month and emp == "01" and k == 0 else None
            if fault_month and emp == "01" and k == 1:
                fault = "noitems"
            document(emp, fils[k % len(fils)], "E", tipo, "55", y, m, 2 + k * 5,
                     r.choice(SUPPLIERS), pick(2, r), fault=fault)
        for k in range(5):
            tipo = "02" if emp in CUMULATIVE and k % 2 else "01"
            fault = "nopart" if fault_month and emp == "02" and k == 0 else None
            if fault_month and emp == "03" and k == 0:
                fault = "total"
            fil = fils[(k + 1) % len(fils)]
            s, total = document(emp, fil, "S", tipo, "55", y, m, 3 + k * 5,
                                r.choice(CUSTOMERS), pick(2, r), fault=fault)
            sales.append((emp, fil, s, y, m, 3 + k * 5, total))
        document(emp, fils[0], "E", "03", "55", y, m, 20, r.choice(CUSTOMERS), pick(1, r),
                 returned=True)
        document(emp, fils[-1], "S", "03", "55", y, m, 21, r.choice(SUPPLIERS), pick(1, r),
                 returned=True)
        consumer = (None, "Consumidor final")
        for k in range(2):
            document(emp, fils[k % len(fils)], "S", "01", "2D", y, m, 5 + k * 10, consumer,
                     pick(2, r), caixa="%03d" % (k + 1))
            document(emp, fils[k % len(fils)], "S", "01", "59" if k == 0 else "65", y, m,
                     8 + k * 10, consumer, pick(2, r), caixa="%03d" % (k + 1))

    for emp in FULL_YEARS:
        fils = branches[emp]
        for y in YEARS:
            for m in range(1, 13):
                month(emp, fils, y, m)

    # Receipts under the cash regime (company 03): each NF-e sale in two instalments, due in
    # 30 and 60 days, received on the due day.
    rec_cols = ["NRSEQDOC", "NRPARCELA", "CDEMPRESA", "CDFILIAL", "DTVENCIMENTO",
                "DTRECEBIMENTO", "VLRECEBIDO", "VLBCPIS", "PCALIQPIS", "VLPIS", "VLBCCOFINS",
                "PCALIQCOFINS", "VLCOFINS"]
    for emp, fil, s, y, m, d, total in sales:
        if emp != "03":
            continue
        first = cents(total / 2)
        for n, value in ((1, first), (2, total - first)):
            mm, yy = m + n, y
            while mm > 12:
                mm, yy = mm - 12, yy + 1
            if yy > YEARS[-1]:
                continue
            due = date(yy, mm, min(d, calendar.monthrange(yy, mm)[1]))
            w.add("RECEBIMENTO", rec_cols,
                  [str(s), str(n), q(emp), q(fil), due, due, money(value), money(value), "0.6500",
                   money(pct(value, "0.6500")), money(value), "3.0000",
                   money(pct(value, "3.0000"))])

    # Deferral on supplies to public bodies (companies 01 and 02).
    dif_cols = ["CDEMPRESA", "CDFILIAL", "DTMES", "CDPARTICIPANTE", "NMPARTICIPANTE",
                "IDNAOCUMULAT", "VLRECEITA", "VLRECEBIDO", "VLPISDIFERIDO", "VLCOFINSDIFERIDO",
                "VLPISADICIONADO", "VLCOFINSADICIONADO"]
    for emp in ("01", "02"):
        pending = {}
        for y in YEARS:
            for m in range(1, 13):
                for cnpj, name in PUBLIC_BODIES:
                    reg = "S" if cnpj == PUBLIC_BODIES[0][0] else "N"
                    rp, rc = RATES[reg]
                    revenue = cents(round(rnd.uniform(20000, 90000), 2))
                    received = cents(revenue * dec(rnd.choice([0.0, 0.25, 0.5, 0.8])))
                    late = pending.get(cnpj, decimal.Decimal(0))
                    paid_late = cents(late / 2)
                    pending[cnpj] = late - paid_late + revenue - received
                    deferred = revenue - received
                    w.add("DIFERIMENTO", dif_cols,
                          [q(emp), q(branches[emp][0]), date(y, m, 1), q(cnpj), q(name), q(reg),
                           money(revenue), money(received), money(pct(deferred, rp)),
                           money(pct(deferred, rc)), money(pct(paid_late, rp)),
                           money(pct(paid_late, rc))])

    # Assets whose depreciation or amortisation gives credits (non-cumulative companies).
    bem_cols = ["CDEMPRESA", "CDBEM", "CDFILIAL", "DSBEM", "IDTIPOBEM", "DTAQUISICAO",
                "VLAQUISICAO", "NRMESES"]
    cred_cols = ["CDEMPRESA", "CDBEM", "DTMES", "VLENCARGO", "VLBCCREDITO", "VLPIS", "VLCOFINS"]
    for emp in ("01", "02"):
        for n, (kind, name, value, months) in enumerate(ASSETS, 1):
            code = "%s%08d" % (kind, n)
            ay, am = 2024, 3 + n
            w.add("BEMCREDITO", bem_cols,
                  [q(emp), q(code), q(branches[emp][(n - 1) % len(branches[emp])]), q(name),
                   q(kind), date(ay, am, 10), money(value), str(months)])
            charge = cents(dec(value) / months)
            for y in YEARS:
                for m in range(1, 13):
                    c = calc.setdefault((emp, y, m, "S"), {})
                    c[4] = c.get(4, 0) + charge
                    vp, vc = pct(charge, RATES["S"][0]), pct(charge, RATES["S"][1])
                    w.add("CREDITOBEM", cred_cols,
                          [q(emp), q(code), date(y, m, 1), money(charge), money(charge),
                           money(vp), money(vc)])

    # The companies of the month close: one month each, from a generator of their own so that
    # the figures of the companies above stay as they were.
    more = random.Random(4730)
    for emp in sorted(set(branches) - set(FULL_YEARS)):
        month(emp, branches[emp], *ONE_MONTH, r=more)

    # The calculation of every book map: for each tax and regime, the lines of CALC_LINES,
    # each its base times the rate.
    calc_cols = ["CDEMPRESA", "CDLIVROIMP", "DTINIPERIODO", "NRLINHA", "CDIMPOSTONFE",
                 "IDNAOCUMULAT", "DSLINHA", "IDTPLINHA", "VLBASE", "PCALIQUOTA", "VLLINHA"]
    for (emp, y, m, reg), c in sorted(calc.items()):
        for book in ("0000000001", "0000000002"):
            for tax, idx in (("50", 1), ("60", 2)):
                rate = RATES[reg][idx - 1]
                for line, desc, kind in CALC_LINES:
                    if line in (3, 4, 5) and reg == "N":
                        continue  # the cumulative regime takes no credits, nor reverses any
                    nr = (0 if tax == "50" else 50) + (0 if reg == "S" else 20) + line
                    b = c.get(line, decimal.Decimal(0))
                    w.add("APURCONTRIB", calc_cols,
                          [q(emp), q(book), date(y, m, 1), str(nr), q(tax), q(reg), q(desc),
                           q(kind), money(b), rate, money(pct(b, rate))])

    for engine, folder in (("SQLite", "sqlite"), ("Firebird", "firebird")):
        os.makedirs(os.path.join(root, "db", folder), exist_ok=True)
        path = os.path.join(root, "db", folder, "40_fiscal_demo.sql")
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(w.render(engine))


if __name__ == "__main__":
    ap = argparse.ArgumentParser(description="Writes db/*/40_fiscal_demo.sql.")
    ap.add_argument("master", nargs="?", default=MASTER,
                    help="the demo data to read (default: %(default)s)")
    ap.add_argument("--out", metavar="ROOT", default=os.path.dirname(HERE),
                    help="write under ROOT/db instead of this source tree")
    args = ap.parse_args()
    MASTER = args.master
    main(os.path.abspath(args.out))
