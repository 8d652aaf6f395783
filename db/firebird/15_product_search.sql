-- Product search index of the company database (Firebird). Written by db/gen_demo_data.py;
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
  N = REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(N, 'À', 'A'), 'Á', 'A'), 'Â', 'A'), 'Ã', 'A'), 'Ä', 'A'), 'Å', 'A'), 'Ç', 'C'), 'È', 'E'), 'É', 'E'), 'Ê', 'E'), 'Ë', 'E'), 'Ì', 'I'), 'Í', 'I'), 'Î', 'I'), 'Ï', 'I'), 'Ñ', 'N'), 'Ò', 'O'), 'Ó', 'O'), 'Ô', 'O'), 'Õ', 'O'), 'Ö', 'O'), 'Ù', 'U'), 'Ú', 'U'), 'Û', 'U');
  N = REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(N, 'Ü', 'U'), 'Ý', 'Y'), 'à', 'a'), 'á', 'a'), 'â', 'a'), 'ã', 'a'), 'ä', 'a'), 'å', 'a'), 'ç', 'c'), 'è', 'e'), 'é', 'e'), 'ê', 'e'), 'ë', 'e'), 'ì', 'i'), 'í', 'i'), 'î', 'i'), 'ï', 'i'), 'ñ', 'n'), 'ò', 'o'), 'ó', 'o'), 'ô', 'o'), 'õ', 'o'), 'ö', 'o'), 'ù', 'u');
  N = REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(N, 'ú', 'u'), 'û', 'u'), 'ü', 'u'), 'ý', 'y'), 'ÿ', 'y'), 'Ā', 'A'), 'ā', 'a'), 'Ă', 'A'), 'ă', 'a'), 'Ą', 'A'), 'ą', 'a'), 'Ć', 'C'), 'ć', 'c'), 'Ĉ', 'C'), 'ĉ', 'c'), 'Ċ', 'C'), 'ċ', 'c'), 'Č', 'C'), 'č', 'c'), 'Ď', 'D'), 'ď', 'd'), 'Ē', 'E'), 'ē', 'e'), 'Ĕ', 'E');
  N = REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(N, 'ĕ', 'e'), 'Ė', 'E'), 'ė', 'e'), 'Ę', 'E'), 'ę', 'e'), 'Ě', 'E'), 'ě', 'e'), 'Ĝ', 'G'), 'ĝ', 'g'), 'Ğ', 'G'), 'ğ', 'g'), 'Ġ', 'G'), 'ġ', 'g'), 'Ģ', 'G'), 'ģ', 'g'), 'Ĥ', 'H'), 'ĥ', 'h'), 'Ĩ', 'I'), 'ĩ', 'i'), 'Ī', 'I'), 'ī', 'i'), 'Ĭ', 'I'), 'ĭ', 'i'), 'Į', 'I');
  N = REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(N, 'į', 'i'), 'İ', 'I'), 'Ĵ', 'J'), 'ĵ', 'j'), 'Ķ', 'K'), 'ķ', 'k'), 'Ĺ', 'L'), 'ĺ', 'l'), 'Ļ', 'L'), 'ļ', 'l'), 'Ľ', 'L'), 'ľ', 'l'), 'Ń', 'N'), 'ń', 'n'), 'Ņ', 'N'), 'ņ', 'n'), 'Ň', 'N'), 'ň', 'n'), 'Ō', 'O'), 'ō', 'o'), 'Ŏ', 'O'), 'ŏ', 'o'), 'Ő', 'O'), 'ő', 'o');
  N = REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(N, 'Ŕ', 'R'), 'ŕ', 'r'), 'Ŗ', 'R'), 'ŗ', 'r'), 'Ř', 'R'), 'ř', 'r'), 'Ś', 'S'), 'ś', 's'), 'Ŝ', 'S'), 'ŝ', 's'), 'Ş', 'S'), 'ş', 's'), 'Š', 'S'), 'š', 's'), 'Ţ', 'T'), 'ţ', 't'), 'Ť', 'T'), 'ť', 't'), 'Ũ', 'U'), 'ũ', 'u'), 'Ū', 'U'), 'ū', 'u'), 'Ŭ', 'U'), 'ŭ', 'u');
  N = REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(N, 'Ů', 'U'), 'ů', 'u'), 'Ű', 'U'), 'ű', 'u'), 'Ų', 'U'), 'ų', 'u'), 'Ŵ', 'W'), 'ŵ', 'w'), 'Ŷ', 'Y'), 'ŷ', 'y'), 'Ÿ', 'Y'), 'Ź', 'Z'), 'ź', 'z'), 'Ż', 'Z'), 'ż', 'z'), 'Ž', 'Z'), 'ž', 'z');
  N = LOWER(N);
  IF (CHAR_LENGTH(N) < 3 OR N SIMILAR TO '%[^ -~]%') THEN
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
