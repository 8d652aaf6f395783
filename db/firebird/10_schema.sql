-- Company database, Firebird 3 (dialect 3, default character set UTF8): the tables the
-- lookups, the application server and the product picture read, and the selectable
-- procedure PARAM of the InterBase query texts.
-- Statements end with ';'. Procedure bodies are wrapped in isql's SET TERM, which the
-- loader understands too, so the file also runs as it stands in isql-fb.

CREATE TABLE EMPRESA (
  CDEMPRESA   VARCHAR(2)  NOT NULL PRIMARY KEY,
  NMEMPRESA   VARCHAR(40) NOT NULL,
  NRCNPJ      VARCHAR(14)
);

CREATE TABLE FILIAL (
  CDEMPRESA   VARCHAR(2)  NOT NULL REFERENCES EMPRESA (CDEMPRESA),
  CDFILIAL    VARCHAR(4)  NOT NULL,
  NMFILIAL    VARCHAR(30) NOT NULL,
  PRIMARY KEY (CDEMPRESA, CDFILIAL)
);

-- The product tree: CDARVPROD is the tree code without the picture's literals ("1", "101",
-- "101001"), CDNVPRODUTO its level ("1", "2", "3"); the deepest level holds the products.
CREATE TABLE PRODUTO (
  CDPRODUTO   VARCHAR(10) NOT NULL PRIMARY KEY,
  CDARVPROD   VARCHAR(10) NOT NULL,
  NMPRODUTO   VARCHAR(50) NOT NULL,
  CDNVPRODUTO VARCHAR(1)  NOT NULL
);
-- Tree-code order for the lookups (and the equality test on the code).
CREATE UNIQUE INDEX UX_PRODUTO_CDARVPROD ON PRODUTO (CDARVPROD);
-- Firebird reads MAX from a descending index in one step (an ascending one serves MIN).
CREATE DESCENDING INDEX IX_PRODUTO_CDNVPRODUTO ON PRODUTO (CDNVPRODUTO);

-- Operation types: an entry and an exit type may share a code, the flag tells them apart.
CREATE TABLE TIPOOPERAC (
  IDENTRSAIDOP VARCHAR(1)  NOT NULL CHECK (IDENTRSAIDOP IN ('E', 'S')),
  CDTIPOOPER   VARCHAR(2)  NOT NULL,
  NMTIPOOPER   VARCHAR(30) NOT NULL,
  PRIMARY KEY (IDENTRSAIDOP, CDTIPOOPER)
);

CREATE TABLE IMPOSTONFE (
  CDIMPOSTONFE VARCHAR(2)  NOT NULL PRIMARY KEY,
  SGIMPOSTONFE VARCHAR(10) NOT NULL
);

CREATE TABLE IMPOSTO (
  CDIMPOSTO    VARCHAR(4)   NOT NULL PRIMARY KEY,
  CDIMPOSTONFE VARCHAR(2)   NOT NULL REFERENCES IMPOSTONFE (CDIMPOSTONFE),
  NMIMPOSTO    VARCHAR(40)  NOT NULL,
  PCALIQUOTA   NUMERIC(7,4) NOT NULL
);

-- Code pictures by type (0: product), in the three-field mask syntax.
CREATE TABLE PICTURE (
  TPPICTURE   INTEGER     NOT NULL PRIMARY KEY,
  DSPICTURE   VARCHAR(60) NOT NULL
);

CREATE TABLE LIVROMAG (
  CDLIVROMAG  VARCHAR(10) NOT NULL PRIMARY KEY,
  NMLIVROMAG  VARCHAR(50) NOT NULL
);

-- Calculation maps of a company for a magnetic book (10-digit code) or a tax (2 digits).
CREATE TABLE MAPAAPUR (
  CDEMPRESA    VARCHAR(2)  NOT NULL,
  CDLIVROIMP   VARCHAR(10) NOT NULL,
  DTINIPERIODO DATE        NOT NULL,
  DTFIMPERIODO DATE        NOT NULL,
  NMMAPAAPUR   VARCHAR(30) NOT NULL,
  PRIMARY KEY (CDEMPRESA, CDLIVROIMP, DTINIPERIODO)
);

-- PARAM: one row holding its argument unchanged (NULL stays NULL). The InterBase query
-- texts join it into their FROM list so that each parameter is written once and read
-- through the alias's column wherever it is used. The argument is wide enough for any
-- code or name a screen passes.
SET TERM ^ ;
CREATE PROCEDURE PARAM (P VARCHAR(255))
RETURNS (PARAM VARCHAR(255))
AS
BEGIN
  PARAM = :P;
  SUSPEND;
END^
SET TERM ; ^
