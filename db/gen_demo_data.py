#!/usr/bin/env python3
"""Writes the demo data of the company database for both engines from one source:
db/sqlite/20_demo_data.sql and db/firebird/20_demo_data.sql, and the product search index of
the SQLite database, db/sqlite/15_product_search.sql. The committed .sql files are what the
loader runs; run this script after changing the data here. With --out ROOT the files are
written under ROOT instead, at the same paths (a CTest compares them with the committed
ones)."""

import argparse
import calendar
import os
import unicodedata

# Code, name and CNPJ (the 14 digits, check digits valid).
EMPRESAS = [
    ("01", "Comercial Ipiranga Ltda", "61234578000105"),
    ("02", "Distribuidora Serra Azul S.A.", "47890123000109"),
    ("03", "Indústria Vale Verde Ltda", "30567891000123"),
]

# The companies of the month close: 04 to 40, each with one month of documents (MES_UNICO),
# its maps and one to three branches. Names and CNPJs are made from these parts, the same on
# every run.
RAMOS = ["Comercial", "Distribuidora", "Atacadista", "Supermercado", "Indústria", "Farmácia",
         "Mercado", "Empório", "Transportadora", "Importadora"]
LUGARES = ["Aurora", "Bela Vista", "Horizonte", "Rio Claro", "Pinheiral", "Boa Esperança",
           "Campo Largo", "Serra Dourada", "Jacarandá", "Três Lagoas", "Vale do Sol",
           "Monte Alegre", "Ipê Amarelo", "Laranjeiras"]
SUFIXOS = ["Ltda", "S.A.", "ME", "Eireli"]
CIDADES = ["Belo Horizonte", "Salvador", "Recife", "Fortaleza", "Goiânia", "Florianópolis",
           "Vitória", "Manaus", "Belém", "Natal", "Uberlândia", "Joinville", "Sorocaba"]
MES_UNICO = (2025, 1)
N_EMPRESAS = 40


def cnpj(root):
    """The 14 digits of a CNPJ from its first 12, with the two check digits."""
    digits = [int(c) for c in root]
    for weights in ([5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2], [6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2]):
        r = sum(d * w for d, w in zip(digits, weights)) % 11
        digits.append(0 if r < 2 else 11 - r)
    return "".join(str(d) for d in digits)


def more_companies():
    out = []
    for n in range(len(EMPRESAS) + 1, N_EMPRESAS + 1):
        name = "%s %s %s" % (RAMOS[n % len(RAMOS)], LUGARES[n * 5 % len(LUGARES)],
                             SUFIXOS[n % len(SUFIXOS)])
        branches = ["Matriz " + CIDADES[n % len(CIDADES)]]
        for k in range(1, 1 + n % 3):
            branches.append("Filial " + CIDADES[(n + 4 * k) % len(CIDADES)])
        out.append(("%02d" % n, name, cnpj("%08d0001" % (10203040 + n * 7919)), branches))
    return out


FILIAIS = {
    "01": ["Matriz São Paulo", "Filial Campinas", "Filial Santos", "Filial Ribeirão Preto"],
    "02": ["Matriz Curitiba", "Filial Londrina", "Filial Maringá"],
    "03": ["Matriz Porto Alegre", "Filial Caxias do Sul"],
}

# Product tree of the picture "9.99.999;0; ": family (1 digit), group (+2), product (+3).
ARVORE = [
    ("1", "Bebidas", [
        ("01", "Refrigerantes", ["Refrigerante Cola 2L", "Refrigerante Guaraná 2L",
                                 "Refrigerante Laranja 350ml", "Água Tônica 350ml"]),
        ("02", "Sucos", ["Suco de Uva Integral 1L", "Suco de Laranja 1L",
                         "Néctar de Pêssego 1L"]),
        ("03", "Águas", ["Água Mineral sem Gás 500ml", "Água Mineral com Gás 500ml",
                         "Água Mineral 5L"]),
    ]),
    ("2", "Alimentos", [
        ("01", "Grãos", ["Arroz Tipo 1 5kg", "Feijão Carioca 1kg", "Feijão Preto 1kg",
                         "Lentilha 500g"]),
        ("02", "Massas", ["Macarrão Espaguete 500g", "Macarrão Parafuso 500g",
                          "Massa para Lasanha 500g"]),
        ("03", "Óleos e Azeites", ["Óleo de Soja 900ml", "Azeite Extra Virgem 500ml"]),
    ]),
    ("3", "Limpeza", [
        ("01", "Detergentes", ["Detergente Neutro 500ml", "Detergente Limão 500ml"]),
        ("02", "Sabões", ["Sabão em Pó 1kg", "Sabão em Barra 5un", "Amaciante 2L"]),
    ]),
    ("4", "Higiene Pessoal", [
        ("01", "Higiene Bucal", ["Creme Dental 90g", "Escova Dental Macia"]),
        ("02", "Cabelos", ["Xampu 350ml", "Condicionador 350ml"]),
    ]),
]

TIPOS_OPERACAO = [
    ("E", "01", "Compra para comercialização"),
    ("E", "02", "Compra para industrialização"),
    ("E", "03", "Devolução de venda"),
    ("E", "04", "Entrada para uso e consumo"),
    ("E", "05", "Transferência de entrada"),
    ("S", "01", "Venda de mercadoria"),
    ("S", "02", "Venda de produção própria"),
    ("S", "03", "Devolução de compra"),
    ("S", "04", "Remessa para conserto"),
    ("S", "05", "Transferência de saída"),
]

# "70" exists in IMPOSTONFE without a row in IMPOSTO; "50" and "60" have two rows each.
IMPOSTOS_NFE = [("10", "ICMS"), ("20", "IPI"), ("50", "PIS"), ("60", "COFINS"), ("70", "ISS")]
IMPOSTOS = [
    ("1", "10", "ICMS Operações Internas", "18.0000"),
    ("2", "20", "IPI", "10.0000"),
    ("3", "50", "PIS Cumulativo", "0.6500"),
    ("4", "50", "PIS Não Cumulativo", "1.6500"),
    ("5", "60", "COFINS Cumulativo", "3.0000"),
    ("6", "60", "COFINS Não Cumulativo", "7.6000"),
]

LIVROS = [("0000000001", "EFD Contribuições"), ("0000000002", "Livro de Apuração PIS/COFINS")]
MESES = ["Janeiro", "Fevereiro", "Março", "Abril", "Maio", "Junho", "Julho", "Agosto",
         "Setembro", "Outubro", "Novembro", "Dezembro"]
ANOS = [2025, 2026]
TRIBUTOS_MAPA = ["50", "60"]


def q(s):
    return "'" + s.replace("'", "''") + "'"


def rows():
    out = []
    out.append(("PICTURE", ["TPPICTURE", "DSPICTURE"], [["0", q("9.99.999;0; ")]]))
    extra = more_companies()
    out.append(("EMPRESA", ["CDEMPRESA", "NMEMPRESA", "NRCNPJ"],
                [[q(c), q(n), q(nr)] for c, n, nr in EMPRESAS] +
                [[q(c), q(n), q(nr)] for c, n, nr, _ in extra]))
    fil = []
    for emp, nomes in list(FILIAIS.items()) + [(c, b) for c, _, _, b in extra]:
        for i, nome in enumerate(nomes, 1):
            fil.append([q(emp), q("%04d" % i), q(nome)])
    out.append(("FILIAL", ["CDEMPRESA", "CDFILIAL", "NMFILIAL"], fil))
    prod = []
    seq = 0

    def add(arv, nome, nivel):
        nonlocal seq
        seq += 1
        prod.append([q("%010d" % seq), q(arv), q(nome), q(str(nivel))])

    for fam, nmfam, grupos in ARVORE:
        add(fam, nmfam, 1)
        for grp, nmgrp, produtos in grupos:
            add(fam + grp, nmgrp, 2)
            for i, nome in enumerate(produtos, 1):
                add(fam + grp + "%03d" % i, nome, 3)
    out.append(("PRODUTO", ["CDPRODUTO", "CDARVPROD", "NMPRODUTO", "CDNVPRODUTO"], prod))
    out.append(("TIPOOPERAC", ["IDENTRSAIDOP", "CDTIPOOPER", "NMTIPOOPER"],
                [[q(f), q(c), q(n)] for f, c, n in TIPOS_OPERACAO]))
    out.append(("IMPOSTONFE", ["CDIMPOSTONFE", "SGIMPOSTONFE"],
                [[q(c), q(s)] for c, s in IMPOSTOS_NFE]))
    out.append(("IMPOSTO", ["CDIMPOSTO", "CDIMPOSTONFE", "NMIMPOSTO", "PCALIQUOTA"],
                [[q(c), q(n), q(nm), a] for c, n, nm, a in IMPOSTOS]))
    out.append(("LIVROMAG", ["CDLIVROMAG", "NMLIVROMAG"], [[q(c), q(n)] for c, n in LIVROS]))
    mapas = []
    for emp, _, _ in EMPRESAS:
        for cod in [c for c, _ in LIVROS] + TRIBUTOS_MAPA:
            for ano in ANOS:
                for mes in range(1, 13):
                    fim = calendar.monthrange(ano, mes)[1]
                    mapas.append([q(emp), q(cod), "DATE %s" % q("%04d-%02d-01" % (ano, mes)),
                                  "DATE %s" % q("%04d-%02d-%02d" % (ano, mes, fim)),
                                  q("%s/%d" % (MESES[mes - 1], ano))])
    ano, mes = MES_UNICO
    fim = calendar.monthrange(ano, mes)[1]
    for emp, _, _, _ in extra:
        for cod in [c for c, _ in LIVROS] + TRIBUTOS_MAPA:
            mapas.append([q(emp), q(cod), "DATE %s" % q("%04d-%02d-01" % (ano, mes)),
                          "DATE %s" % q("%04d-%02d-%02d" % (ano, mes, fim)),
                          q("%s/%d" % (MESES[mes - 1], ano))])
    out.append(("MAPAAPUR", ["CDEMPRESA", "CDLIVROIMP", "DTINIPERIODO", "DTFIMPERIODO",
                             "NMMAPAAPUR"], mapas))
    return out


def write(path, engine):
    lines = ["-- Demo data of the company database (%s). Written by db/gen_demo_data.py;"
             % engine,
             "-- edit the script and run it again rather than this file.", ""]
    for table, cols, data in rows():
        for r in data:
            vals = ", ".join(r)
            if engine == "SQLite":
                # SQLite keeps dates as TEXT 'YYYY-MM-DD'.
                vals = vals.replace("DATE '", "'")
            lines.append("INSERT INTO %s (%s) VALUES (%s);" % (table, ", ".join(cols), vals))
        lines.append("")
    if engine == "Firebird":
        lines.append("COMMIT;")
        lines.append("")
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines))


def folded_letters():
    """The letters of Latin-1 and Latin Extended-A that decompose into one ASCII letter and
    combining marks, each with that letter: what the search dialog's folding makes of them."""
    out = []
    for cp in range(0xC0, 0x180):
        ch = chr(cp)
        d = unicodedata.normalize("NFD", ch)
        base = "".join(c for c in d if unicodedata.category(c) != "Mn")
        if d != ch and len(base) == 1 and base.isascii() and base.isalpha():
            out.append((ch, base))
    return out


def write_product_search(path):
    # SQLite's parser takes about 30 nested calls: the letters are replaced in rounds, one view
    # over the one before (a view is kept once per connection; a trigger would copy them).
    views = []
    letters = folded_letters()
    for k, i in enumerate(range(0, len(letters), 24)):
        e = "NMPRODUTO" if k == 0 else "NMBUSCA"
        for ch, base in letters[i:i + 24]:
            e = "replace(%s, %s, %s)" % (e, q(ch), q(base))
        source = "PRODUTO" if k == 0 else "PRODUTO_BUSCA_V%d" % k
        views.append("CREATE VIEW PRODUTO_BUSCA_V%d AS\nSELECT CDPRODUTO, %s AS NMBUSCA\n  FROM %s;"
                     % (k + 1, e, source))
    folded = "PRODUTO_BUSCA_V%d" % len(views)
    # The tree code as a number in its own order: each of up to 18 digits as 1 to 10, in base
    # 11, the places after the code's end 0 ("101" < "1010001" < "102" as texts and as keys).
    key = ("CASE WHEN new.CDARVPROD NOT GLOB '*[^0-9]*' AND length(new.CDARVPROD) BETWEEN 1 AND 18"
           "\n    THEN " +
           "\n       + ".join("coalesce(unicode(substr(new.CDARVPROD, %d, 1)) - 47, 0) * %d"
                             % (i, 11 ** (18 - i)) for i in range(1, 19)) +
           " END")
    add = "\n".join([
        "  INSERT INTO PRODUTO_BUSCA_ID (CDPRODUTO, CHAVE)",
        "  VALUES (new.CDPRODUTO, %s);" % key,
        "  UPDATE PRODUTO_BUSCA_ID",
        "     SET NMBUSCA = (SELECT NMBUSCA FROM %s WHERE CDPRODUTO = new.CDPRODUTO)" % folded,
        "   WHERE CDPRODUTO = new.CDPRODUTO AND new.NMPRODUTO GLOB '*[^ -~]*';",
        "  UPDATE PRODUTO_BUSCA_ID SET RESTO = 1",
        "   WHERE CDPRODUTO = new.CDPRODUTO AND (CHAVE IS NULL OR NMBUSCA GLOB '*[^ -~]*'",
        "     OR length(new.NMPRODUTO) < 3);",
        "  INSERT INTO PRODUTO_BUSCA (rowid, NMBUSCA)",
        "  SELECT CHAVE, COALESCE(NMBUSCA, new.NMPRODUTO) FROM PRODUTO_BUSCA_ID",
        "   WHERE CDPRODUTO = new.CDPRODUTO AND RESTO = 0;",
        "  INSERT OR IGNORE INTO PRODUTO_BUSCA_TRIGRAMA (TRIGRAMA)",
        "  WITH RECURSIVE P(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM P",
        "                           WHERE I < length(new.NMPRODUTO) - 2)",
        "  SELECT lower(substr(COALESCE(B.NMBUSCA, new.NMPRODUTO), P.I, 3))",
        "    FROM PRODUTO_BUSCA_ID B, P",
        "   WHERE B.CDPRODUTO = new.CDPRODUTO AND B.RESTO = 0;",
    ])
    drop = "\n".join([
        "  INSERT INTO PRODUTO_BUSCA (PRODUTO_BUSCA, rowid, NMBUSCA)",
        "  SELECT 'delete', CHAVE, COALESCE(NMBUSCA, old.NMPRODUTO) FROM PRODUTO_BUSCA_ID",
        "   WHERE CDPRODUTO = old.CDPRODUTO AND RESTO = 0;",
        "  DELETE FROM PRODUTO_BUSCA_ID WHERE CDPRODUTO = old.CDPRODUTO;",
    ])
    text = """-- Product search index of the company database (SQLite). Written by db/gen_demo_data.py;
-- edit the script and run it again rather than this file.
--
-- The search dialog of the product buttons finds a name part of three or more characters
-- through PRODUTO_BUSCA, an FTS5 trigram index of the product names folded as the dialog
-- folds them: the accented letters of Latin-1 and Latin Extended-A become their base letters
-- (views PRODUTO_BUSCA_V1 and on), the tokenizer folds case. A name's row in the index is
-- numbered by CHAVE, its tree code as a number in the codes' own order, so the index hands
-- out the names it finds in tree-code order and the dialog stops at the first page, however
-- many names hold the part. PRODUTO_BUSCA_ID keeps, by product, that number, the folded name
-- when it differs from NMPRODUTO, and RESTO = 1 for the products the index leaves out: a name
-- that keeps a character outside printable ASCII or is shorter than three characters (it has
-- no trigram), a tree code that is not up to 18 digits. The dialog compares those itself.
-- PRODUTO_BUSCA_TRIGRAMA is the index's vocabulary: every trigram (in lower case) of a name
-- put in PRODUTO_BUSCA, kept as names come and never taken out (a trigram no name holds any
-- longer finds no row). A part of one or two characters, which has no trigram, is looked for
-- as the trigrams that hold it; one that none holds is in no name of the index. The triggers
-- keep the three in step with PRODUTO.
-- A database without these tables is searched without them (row by row, in code order); one
-- without the vocabulary looks for a part of one or two characters so.

CREATE TABLE PRODUTO_BUSCA_ID (
  CDPRODUTO   VARCHAR(10) NOT NULL PRIMARY KEY,
  CHAVE       INTEGER     UNIQUE,
  NMBUSCA     VARCHAR(50),
  RESTO       INTEGER     NOT NULL DEFAULT 0
);
CREATE INDEX IX_PRODUTO_BUSCA_RESTO ON PRODUTO_BUSCA_ID (RESTO) WHERE RESTO = 1;

CREATE TABLE PRODUTO_BUSCA_TRIGRAMA (
  TRIGRAMA    VARCHAR(3)  NOT NULL PRIMARY KEY
) WITHOUT ROWID;

CREATE VIRTUAL TABLE PRODUTO_BUSCA USING fts5(
  NMBUSCA, content = '', tokenize = 'trigram case_sensitive 0'
);

-- The names folded, %(rounds)d rounds of replacements; the last view holds the folded name.
%(views)s

SET TERM ^ ;

CREATE TRIGGER PRODUTO_BUSCA_AI AFTER INSERT ON PRODUTO
BEGIN
%(add)s
END^

CREATE TRIGGER PRODUTO_BUSCA_AD AFTER DELETE ON PRODUTO
BEGIN
%(drop)s
END^

CREATE TRIGGER PRODUTO_BUSCA_AU AFTER UPDATE OF CDPRODUTO, CDARVPROD, NMPRODUTO ON PRODUTO
BEGIN
%(drop)s
%(add)s
END^

SET TERM ; ^
""" % {"add": add, "drop": drop, "views": "\n\n".join(views), "rounds": len(views)}
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def write_firebird_product_search(path):
    letters = folded_letters()
    rounds = []
    for i in range(0, len(letters), 24):
        e = "N"
        for ch, base in letters[i:i + 24]:
            e = "REPLACE(%s, %s, %s)" % (e, q(ch), q(base))
        rounds.append("  N = %s;" % e)
    text = """-- Product search index of the company database (Firebird). Written by db/gen_demo_data.py;
-- edit the script and run it again rather than this file.
--
-- Firebird has no text index: the search dialog of the product buttons compares the names
-- one by one, in tree-code order, until a page is full. These tables, kept by the triggers,
-- tell it when no name can hold the part typed, so that it does not read the whole tree for
-- a part found nowhere ("x", "ç", "zzz"):
-- PRODUTO_BUSCA_TRIGRAMA is every trigram (three characters, lower case) of a name folded as
-- the dialog folds it (the accented letters of Latin-1 and Latin Extended-A become their
-- base letters), kept as names come and never taken out (a trigram no name holds any longer
-- only costs a comparison); PRODUTO_BUSCA_RESTO lists the products whose folded name keeps a
-- character outside printable ASCII or is shorter than three characters, which the dialog
-- compares itself. A part none of whose trigrams is missing is looked for name by name.
--
-- A database without these tables is searched name by name. A site adds them to its own
-- database by running this script (it indexes the products already there, once) and granting
-- SELECT on both tables to the screen's users; EXECUTE PROCEDURE PRODUTO_BUSCA_REFAZ makes
-- the vocabulary anew.

CREATE TABLE PRODUTO_BUSCA_TRIGRAMA (
  TRIGRAMA  VARCHAR(3)  NOT NULL PRIMARY KEY
);

CREATE TABLE PRODUTO_BUSCA_RESTO (
  CDPRODUTO VARCHAR(10) NOT NULL PRIMARY KEY
);

SET TERM ^ ;

-- One product's name into the index: its trigrams, or the product among those compared apart.
CREATE PROCEDURE PRODUTO_BUSCA_NOVO (CDPRODUTO VARCHAR(10), NMPRODUTO VARCHAR(50))
AS
  DECLARE N VARCHAR(50);
  DECLARE T VARCHAR(3);
  DECLARE I INTEGER;
BEGIN
  IF (NMPRODUTO IS NULL) THEN EXIT;
  N = NMPRODUTO;
%(rounds)s
  N = LOWER(N);
  IF (CHAR_LENGTH(N) < 3 OR N SIMILAR TO '%%[^ -~]%%') THEN
  BEGIN
    UPDATE OR INSERT INTO PRODUTO_BUSCA_RESTO (CDPRODUTO) VALUES (:CDPRODUTO) MATCHING (CDPRODUTO);
    EXIT;
  END
  I = 1;
  WHILE (I <= CHAR_LENGTH(N) - 2) DO
  BEGIN
    T = SUBSTRING(N FROM I FOR 3);
    -- A trigram another writer added meanwhile is there already: nothing to do.
    IF (NOT EXISTS (SELECT 1 FROM PRODUTO_BUSCA_TRIGRAMA WHERE TRIGRAMA = :T)) THEN
    BEGIN
      INSERT INTO PRODUTO_BUSCA_TRIGRAMA (TRIGRAMA) VALUES (:T);
      WHEN GDSCODE unique_key_violation, GDSCODE no_dup DO
      BEGIN
      END
    END
    I = I + 1;
  END
END^

CREATE TRIGGER PRODUTO_BUSCA_AIU FOR PRODUTO AFTER INSERT OR UPDATE
AS
BEGIN
  IF (UPDATING) THEN
  BEGIN
    IF (NEW.CDPRODUTO = OLD.CDPRODUTO AND NEW.NMPRODUTO IS NOT DISTINCT FROM OLD.NMPRODUTO) THEN
      EXIT;
    DELETE FROM PRODUTO_BUSCA_RESTO WHERE CDPRODUTO = OLD.CDPRODUTO;
  END
  EXECUTE PROCEDURE PRODUTO_BUSCA_NOVO (NEW.CDPRODUTO, NEW.NMPRODUTO);
END^

CREATE TRIGGER PRODUTO_BUSCA_AD FOR PRODUTO AFTER DELETE
AS
BEGIN
  DELETE FROM PRODUTO_BUSCA_RESTO WHERE CDPRODUTO = OLD.CDPRODUTO;
END^

-- The index made anew from the products there: run by this script, and by a site's owner
-- to take out the trigrams of names since changed or deleted (while no one writes products:
-- a name written meanwhile could lose a trigram).
CREATE PROCEDURE PRODUTO_BUSCA_REFAZ
AS
  DECLARE C VARCHAR(10);
  DECLARE N VARCHAR(50);
BEGIN
  DELETE FROM PRODUTO_BUSCA_TRIGRAMA;
  DELETE FROM PRODUTO_BUSCA_RESTO;
  FOR SELECT CDPRODUTO, NMPRODUTO FROM PRODUTO INTO :C, :N DO
    EXECUTE PROCEDURE PRODUTO_BUSCA_NOVO (:C, :N);
END^

SET TERM ; ^

EXECUTE PROCEDURE PRODUTO_BUSCA_REFAZ;

GRANT SELECT, INSERT, UPDATE ON PRODUTO_BUSCA_TRIGRAMA TO PROCEDURE PRODUTO_BUSCA_NOVO;
GRANT SELECT, INSERT, UPDATE ON PRODUTO_BUSCA_RESTO TO PROCEDURE PRODUTO_BUSCA_NOVO;
GRANT EXECUTE ON PROCEDURE PRODUTO_BUSCA_NOVO TO TRIGGER PRODUTO_BUSCA_AIU;
GRANT DELETE ON PRODUTO_BUSCA_RESTO TO TRIGGER PRODUTO_BUSCA_AIU;
GRANT DELETE ON PRODUTO_BUSCA_RESTO TO TRIGGER PRODUTO_BUSCA_AD;
GRANT DELETE ON PRODUTO_BUSCA_TRIGRAMA TO PROCEDURE PRODUTO_BUSCA_REFAZ;
GRANT DELETE ON PRODUTO_BUSCA_RESTO TO PROCEDURE PRODUTO_BUSCA_REFAZ;
GRANT SELECT ON PRODUTO TO PROCEDURE PRODUTO_BUSCA_REFAZ;
GRANT EXECUTE ON PROCEDURE PRODUTO_BUSCA_NOVO TO PROCEDURE PRODUTO_BUSCA_REFAZ;
COMMIT;
""" % {"rounds": "\n".join(rounds)}
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(
        description="Writes db/*/20_demo_data.sql and db/*/15_product_search.sql.")
    ap.add_argument("--out", metavar="ROOT", default=os.path.dirname(here),
                    help="write under ROOT/db instead of this source tree")
    db = os.path.join(os.path.abspath(ap.parse_args().out), "db")
    for engine, folder in (("SQLite", "sqlite"), ("Firebird", "firebird")):
        os.makedirs(os.path.join(db, folder), exist_ok=True)
        write(os.path.join(db, folder, "20_demo_data.sql"), engine)
    write_product_search(os.path.join(db, "sqlite", "15_product_search.sql"))
    write_firebird_product_search(os.path.join(db, "firebird", "15_product_search.sql"))


if __name__ == "__main__":
    main()
