-- Product search index of the company database (SQLite). Written by db/gen_demo_data.py;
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

-- The names folded, 7 rounds of replacements; the last view holds the folded name.
CREATE VIEW PRODUTO_BUSCA_V1 AS
SELECT CDPRODUTO, replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(NMPRODUTO, 'À', 'A'), 'Á', 'A'), 'Â', 'A'), 'Ã', 'A'), 'Ä', 'A'), 'Å', 'A'), 'Ç', 'C'), 'È', 'E'), 'É', 'E'), 'Ê', 'E'), 'Ë', 'E'), 'Ì', 'I'), 'Í', 'I'), 'Î', 'I'), 'Ï', 'I'), 'Ñ', 'N'), 'Ò', 'O'), 'Ó', 'O'), 'Ô', 'O'), 'Õ', 'O'), 'Ö', 'O'), 'Ù', 'U'), 'Ú', 'U'), 'Û', 'U') AS NMBUSCA
  FROM PRODUTO;

CREATE VIEW PRODUTO_BUSCA_V2 AS
SELECT CDPRODUTO, replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(NMBUSCA, 'Ü', 'U'), 'Ý', 'Y'), 'à', 'a'), 'á', 'a'), 'â', 'a'), 'ã', 'a'), 'ä', 'a'), 'å', 'a'), 'ç', 'c'), 'è', 'e'), 'é', 'e'), 'ê', 'e'), 'ë', 'e'), 'ì', 'i'), 'í', 'i'), 'î', 'i'), 'ï', 'i'), 'ñ', 'n'), 'ò', 'o'), 'ó', 'o'), 'ô', 'o'), 'õ', 'o'), 'ö', 'o'), 'ù', 'u') AS NMBUSCA
  FROM PRODUTO_BUSCA_V1;

CREATE VIEW PRODUTO_BUSCA_V3 AS
SELECT CDPRODUTO, replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(NMBUSCA, 'ú', 'u'), 'û', 'u'), 'ü', 'u'), 'ý', 'y'), 'ÿ', 'y'), 'Ā', 'A'), 'ā', 'a'), 'Ă', 'A'), 'ă', 'a'), 'Ą', 'A'), 'ą', 'a'), 'Ć', 'C'), 'ć', 'c'), 'Ĉ', 'C'), 'ĉ', 'c'), 'Ċ', 'C'), 'ċ', 'c'), 'Č', 'C'), 'č', 'c'), 'Ď', 'D'), 'ď', 'd'), 'Ē', 'E'), 'ē', 'e'), 'Ĕ', 'E') AS NMBUSCA
  FROM PRODUTO_BUSCA_V2;

CREATE VIEW PRODUTO_BUSCA_V4 AS
SELECT CDPRODUTO, replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(NMBUSCA, 'ĕ', 'e'), 'Ė', 'E'), 'ė', 'e'), 'Ę', 'E'), 'ę', 'e'), 'Ě', 'E'), 'ě', 'e'), 'Ĝ', 'G'), 'ĝ', 'g'), 'Ğ', 'G'), 'ğ', 'g'), 'Ġ', 'G'), 'ġ', 'g'), 'Ģ', 'G'), 'ģ', 'g'), 'Ĥ', 'H'), 'ĥ', 'h'), 'Ĩ', 'I'), 'ĩ', 'i'), 'Ī', 'I'), 'ī', 'i'), 'Ĭ', 'I'), 'ĭ', 'i'), 'Į', 'I') AS NMBUSCA
  FROM PRODUTO_BUSCA_V3;

CREATE VIEW PRODUTO_BUSCA_V5 AS
SELECT CDPRODUTO, replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(NMBUSCA, 'į', 'i'), 'İ', 'I'), 'Ĵ', 'J'), 'ĵ', 'j'), 'Ķ', 'K'), 'ķ', 'k'), 'Ĺ', 'L'), 'ĺ', 'l'), 'Ļ', 'L'), 'ļ', 'l'), 'Ľ', 'L'), 'ľ', 'l'), 'Ń', 'N'), 'ń', 'n'), 'Ņ', 'N'), 'ņ', 'n'), 'Ň', 'N'), 'ň', 'n'), 'Ō', 'O'), 'ō', 'o'), 'Ŏ', 'O'), 'ŏ', 'o'), 'Ő', 'O'), 'ő', 'o') AS NMBUSCA
  FROM PRODUTO_BUSCA_V4;

CREATE VIEW PRODUTO_BUSCA_V6 AS
SELECT CDPRODUTO, replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(NMBUSCA, 'Ŕ', 'R'), 'ŕ', 'r'), 'Ŗ', 'R'), 'ŗ', 'r'), 'Ř', 'R'), 'ř', 'r'), 'Ś', 'S'), 'ś', 's'), 'Ŝ', 'S'), 'ŝ', 's'), 'Ş', 'S'), 'ş', 's'), 'Š', 'S'), 'š', 's'), 'Ţ', 'T'), 'ţ', 't'), 'Ť', 'T'), 'ť', 't'), 'Ũ', 'U'), 'ũ', 'u'), 'Ū', 'U'), 'ū', 'u'), 'Ŭ', 'U'), 'ŭ', 'u') AS NMBUSCA
  FROM PRODUTO_BUSCA_V5;

CREATE VIEW PRODUTO_BUSCA_V7 AS
SELECT CDPRODUTO, replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(NMBUSCA, 'Ů', 'U'), 'ů', 'u'), 'Ű', 'U'), 'ű', 'u'), 'Ų', 'U'), 'ų', 'u'), 'Ŵ', 'W'), 'ŵ', 'w'), 'Ŷ', 'Y'), 'ŷ', 'y'), 'Ÿ', 'Y'), 'Ź', 'Z'), 'ź', 'z'), 'Ż', 'Z'), 'ż', 'z'), 'Ž', 'Z'), 'ž', 'z') AS NMBUSCA
  FROM PRODUTO_BUSCA_V6;

SET TERM ^ ;

CREATE TRIGGER PRODUTO_BUSCA_AI AFTER INSERT ON PRODUTO
BEGIN
  INSERT INTO PRODUTO_BUSCA_ID (CDPRODUTO, CHAVE)
  VALUES (new.CDPRODUTO, CASE WHEN new.CDARVPROD NOT GLOB '*[^0-9]*' AND length(new.CDARVPROD) BETWEEN 1 AND 18
    THEN coalesce(unicode(substr(new.CDARVPROD, 1, 1)) - 47, 0) * 505447028499293771
       + coalesce(unicode(substr(new.CDARVPROD, 2, 1)) - 47, 0) * 45949729863572161
       + coalesce(unicode(substr(new.CDARVPROD, 3, 1)) - 47, 0) * 4177248169415651
       + coalesce(unicode(substr(new.CDARVPROD, 4, 1)) - 47, 0) * 379749833583241
       + coalesce(unicode(substr(new.CDARVPROD, 5, 1)) - 47, 0) * 34522712143931
       + coalesce(unicode(substr(new.CDARVPROD, 6, 1)) - 47, 0) * 3138428376721
       + coalesce(unicode(substr(new.CDARVPROD, 7, 1)) - 47, 0) * 285311670611
       + coalesce(unicode(substr(new.CDARVPROD, 8, 1)) - 47, 0) * 25937424601
       + coalesce(unicode(substr(new.CDARVPROD, 9, 1)) - 47, 0) * 2357947691
       + coalesce(unicode(substr(new.CDARVPROD, 10, 1)) - 47, 0) * 214358881
       + coalesce(unicode(substr(new.CDARVPROD, 11, 1)) - 47, 0) * 19487171
       + coalesce(unicode(substr(new.CDARVPROD, 12, 1)) - 47, 0) * 1771561
       + coalesce(unicode(substr(new.CDARVPROD, 13, 1)) - 47, 0) * 161051
       + coalesce(unicode(substr(new.CDARVPROD, 14, 1)) - 47, 0) * 14641
       + coalesce(unicode(substr(new.CDARVPROD, 15, 1)) - 47, 0) * 1331
       + coalesce(unicode(substr(new.CDARVPROD, 16, 1)) - 47, 0) * 121
       + coalesce(unicode(substr(new.CDARVPROD, 17, 1)) - 47, 0) * 11
       + coalesce(unicode(substr(new.CDARVPROD, 18, 1)) - 47, 0) * 1 END);
  UPDATE PRODUTO_BUSCA_ID
     SET NMBUSCA = (SELECT NMBUSCA FROM PRODUTO_BUSCA_V7 WHERE CDPRODUTO = new.CDPRODUTO)
   WHERE CDPRODUTO = new.CDPRODUTO AND new.NMPRODUTO GLOB '*[^ -~]*';
  UPDATE PRODUTO_BUSCA_ID SET RESTO = 1
   WHERE CDPRODUTO = new.CDPRODUTO AND (CHAVE IS NULL OR NMBUSCA GLOB '*[^ -~]*'
     OR length(new.NMPRODUTO) < 3);
  INSERT INTO PRODUTO_BUSCA (rowid, NMBUSCA)
  SELECT CHAVE, COALESCE(NMBUSCA, new.NMPRODUTO) FROM PRODUTO_BUSCA_ID
   WHERE CDPRODUTO = new.CDPRODUTO AND RESTO = 0;
  INSERT OR IGNORE INTO PRODUTO_BUSCA_TRIGRAMA (TRIGRAMA)
  WITH RECURSIVE P(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM P
                           WHERE I < length(new.NMPRODUTO) - 2)
  SELECT lower(substr(COALESCE(B.NMBUSCA, new.NMPRODUTO), P.I, 3))
    FROM PRODUTO_BUSCA_ID B, P
   WHERE B.CDPRODUTO = new.CDPRODUTO AND B.RESTO = 0;
END^

CREATE TRIGGER PRODUTO_BUSCA_AD AFTER DELETE ON PRODUTO
BEGIN
  INSERT INTO PRODUTO_BUSCA (PRODUTO_BUSCA, rowid, NMBUSCA)
  SELECT 'delete', CHAVE, COALESCE(NMBUSCA, old.NMPRODUTO) FROM PRODUTO_BUSCA_ID
   WHERE CDPRODUTO = old.CDPRODUTO AND RESTO = 0;
  DELETE FROM PRODUTO_BUSCA_ID WHERE CDPRODUTO = old.CDPRODUTO;
END^

CREATE TRIGGER PRODUTO_BUSCA_AU AFTER UPDATE OF CDPRODUTO, CDARVPROD, NMPRODUTO ON PRODUTO
BEGIN
  INSERT INTO PRODUTO_BUSCA (PRODUTO_BUSCA, rowid, NMBUSCA)
  SELECT 'delete', CHAVE, COALESCE(NMBUSCA, old.NMPRODUTO) FROM PRODUTO_BUSCA_ID
   WHERE CDPRODUTO = old.CDPRODUTO AND RESTO = 0;
  DELETE FROM PRODUTO_BUSCA_ID WHERE CDPRODUTO = old.CDPRODUTO;
  INSERT INTO PRODUTO_BUSCA_ID (CDPRODUTO, CHAVE)
  VALUES (new.CDPRODUTO, CASE WHEN new.CDARVPROD NOT GLOB '*[^0-9]*' AND length(new.CDARVPROD) BETWEEN 1 AND 18
    THEN coalesce(unicode(substr(new.CDARVPROD, 1, 1)) - 47, 0) * 505447028499293771
       + coalesce(unicode(substr(new.CDARVPROD, 2, 1)) - 47, 0) * 45949729863572161
       + coalesce(unicode(substr(new.CDARVPROD, 3, 1)) - 47, 0) * 4177248169415651
       + coalesce(unicode(substr(new.CDARVPROD, 4, 1)) - 47, 0) * 379749833583241
       + coalesce(unicode(substr(new.CDARVPROD, 5, 1)) - 47, 0) * 34522712143931
       + coalesce(unicode(substr(new.CDARVPROD, 6, 1)) - 47, 0) * 3138428376721
       + coalesce(unicode(substr(new.CDARVPROD, 7, 1)) - 47, 0) * 285311670611
       + coalesce(unicode(substr(new.CDARVPROD, 8, 1)) - 47, 0) * 25937424601
       + coalesce(unicode(substr(new.CDARVPROD, 9, 1)) - 47, 0) * 2357947691
       + coalesce(unicode(substr(new.CDARVPROD, 10, 1)) - 47, 0) * 214358881
       + coalesce(unicode(substr(new.CDARVPROD, 11, 1)) - 47, 0) * 19487171
       + coalesce(unicode(substr(new.CDARVPROD, 12, 1)) - 47, 0) * 1771561
       + coalesce(unicode(substr(new.CDARVPROD, 13, 1)) - 47, 0) * 161051
       + coalesce(unicode(substr(new.CDARVPROD, 14, 1)) - 47, 0) * 14641
       + coalesce(unicode(substr(new.CDARVPROD, 15, 1)) - 47, 0) * 1331
       + coalesce(unicode(substr(new.CDARVPROD, 16, 1)) - 47, 0) * 121
       + coalesce(unicode(substr(new.CDARVPROD, 17, 1)) - 47, 0) * 11
       + coalesce(unicode(substr(new.CDARVPROD, 18, 1)) - 47, 0) * 1 END);
  UPDATE PRODUTO_BUSCA_ID
     SET NMBUSCA = (SELECT NMBUSCA FROM PRODUTO_BUSCA_V7 WHERE CDPRODUTO = new.CDPRODUTO)
   WHERE CDPRODUTO = new.CDPRODUTO AND new.NMPRODUTO GLOB '*[^ -~]*';
  UPDATE PRODUTO_BUSCA_ID SET RESTO = 1
   WHERE CDPRODUTO = new.CDPRODUTO AND (CHAVE IS NULL OR NMBUSCA GLOB '*[^ -~]*'
     OR length(new.NMPRODUTO) < 3);
  INSERT INTO PRODUTO_BUSCA (rowid, NMBUSCA)
  SELECT CHAVE, COALESCE(NMBUSCA, new.NMPRODUTO) FROM PRODUTO_BUSCA_ID
   WHERE CDPRODUTO = new.CDPRODUTO AND RESTO = 0;
  INSERT OR IGNORE INTO PRODUTO_BUSCA_TRIGRAMA (TRIGRAMA)
  WITH RECURSIVE P(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM P
                           WHERE I < length(new.NMPRODUTO) - 2)
  SELECT lower(substr(COALESCE(B.NMBUSCA, new.NMPRODUTO), P.I, 3))
    FROM PRODUTO_BUSCA_ID B, P
   WHERE B.CDPRODUTO = new.CDPRODUTO AND B.RESTO = 0;
END^

SET TERM ; ^
