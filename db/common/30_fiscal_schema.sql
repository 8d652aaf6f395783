-- Fiscal tables of the contribution reports (LRC473), one script for SQLite and Firebird 3
-- (dialect 3): db/sqlite/ and db/firebird/ link to it. In SQLite dates are TEXT 'YYYY-MM-DD'.
-- Regime flags: IDNAOCUMULAT 'S' non-cumulative, 'N' cumulative.

-- Fiscal documents of entry and exit. CDMODELO: '55' NF-e, '2D' ECF coupon, '59' SAT CF-e,
-- '65' NFC-e. IDDEVOLUCAO 'S' marks a return (of a sale on entry, of a purchase on exit).
-- The operation-type key of the reports is IDENTRSAIDOP || CDTIPOOPER ("E01").
CREATE TABLE DOCFISCAL (
  NRSEQDOC       INTEGER       NOT NULL PRIMARY KEY,
  CDEMPRESA      VARCHAR(2)    NOT NULL,
  CDFILIAL       VARCHAR(4)    NOT NULL,
  IDENTRSAIDOP   VARCHAR(1)    NOT NULL CHECK (IDENTRSAIDOP IN ('E', 'S')),
  CDTIPOOPER     VARCHAR(2)    NOT NULL,
  IDDEVOLUCAO    VARCHAR(1)    NOT NULL CHECK (IDDEVOLUCAO IN ('S', 'N')),
  CDMODELO       VARCHAR(2)    NOT NULL,
  CDSERIE        VARCHAR(3)    NOT NULL,
  NRDOCUMENTO    VARCHAR(9)    NOT NULL,
  NRCAIXA        VARCHAR(3),
  DTDOCUMENTO    DATE          NOT NULL,
  CDPARTICIPANTE VARCHAR(14),
  NMPARTICIPANTE VARCHAR(60)   NOT NULL,
  VLDOCUMENTO    NUMERIC(15,2) NOT NULL
);
CREATE INDEX IX_DOCFISCAL_EMPDATA ON DOCFISCAL (CDEMPRESA, DTDOCUMENTO);

-- Items with their PIS and COFINS: CST, base, rate (percent) and value.
CREATE TABLE ITEMDOCFISCAL (
  NRSEQDOC      INTEGER       NOT NULL REFERENCES DOCFISCAL (NRSEQDOC),
  NRITEM        INTEGER       NOT NULL,
  CDARVPROD     VARCHAR(10)   NOT NULL,
  CDCFOP        VARCHAR(4)    NOT NULL,
  QTITEM        NUMERIC(15,3) NOT NULL,
  VLITEM        NUMERIC(15,2) NOT NULL,
  IDNAOCUMULAT  VARCHAR(1)    NOT NULL CHECK (IDNAOCUMULAT IN ('S', 'N')),
  CDCSTPIS      VARCHAR(2)    NOT NULL,
  VLBCPIS       NUMERIC(15,2) NOT NULL,
  PCALIQPIS     NUMERIC(7,4)  NOT NULL,
  VLPIS         NUMERIC(15,2) NOT NULL,
  CDCSTCOFINS   VARCHAR(2)    NOT NULL,
  VLBCCOFINS    NUMERIC(15,2) NOT NULL,
  PCALIQCOFINS  NUMERIC(7,4)  NOT NULL,
  VLCOFINS      NUMERIC(15,2) NOT NULL,
  PRIMARY KEY (NRSEQDOC, NRITEM)
);

-- Lines of the calculation of each map (MAPAAPUR): CDIMPOSTONFE '50' PIS/Pasep, '60' Cofins.
-- Each line is a base and the contribution or credit on it (VLLINHA = VLBASE x PCALIQUOTA,
-- rounded to the cent); IDTPLINHA says how it counts: 'B' revenue (adds to the contribution),
-- 'V' sales returns (taken from it), 'C' a credit, 'E' the reversal of a credit (taken from
-- the credits). The contribution to pay and the credit carried from map to map are worked
-- out from these lines by the calculation register.
CREATE TABLE APURCONTRIB (
  CDEMPRESA     VARCHAR(2)    NOT NULL,
  CDLIVROIMP    VARCHAR(10)   NOT NULL,
  DTINIPERIODO  DATE          NOT NULL,
  NRLINHA       INTEGER       NOT NULL,
  CDIMPOSTONFE  VARCHAR(2)    NOT NULL,
  IDNAOCUMULAT  VARCHAR(1)    NOT NULL,
  DSLINHA       VARCHAR(60)   NOT NULL,
  IDTPLINHA     VARCHAR(1)    NOT NULL CHECK (IDTPLINHA IN ('B', 'V', 'C', 'E')),
  VLBASE        NUMERIC(15,2),
  PCALIQUOTA    NUMERIC(7,4),
  VLLINHA       NUMERIC(15,2) NOT NULL,
  PRIMARY KEY (CDEMPRESA, CDLIVROIMP, DTINIPERIODO, NRLINHA)
);

-- Receipts of sales under the cash regime, with the contributions due on each receipt.
CREATE TABLE RECEBIMENTO (
  NRSEQDOC      INTEGER       NOT NULL REFERENCES DOCFISCAL (NRSEQDOC),
  NRPARCELA     INTEGER       NOT NULL,
  CDEMPRESA     VARCHAR(2)    NOT NULL,
  CDFILIAL      VARCHAR(4)    NOT NULL,
  DTVENCIMENTO  DATE          NOT NULL,
  DTRECEBIMENTO DATE          NOT NULL,
  VLRECEBIDO    NUMERIC(15,2) NOT NULL,
  VLBCPIS       NUMERIC(15,2) NOT NULL,
  PCALIQPIS     NUMERIC(7,4)  NOT NULL,
  VLPIS         NUMERIC(15,2) NOT NULL,
  VLBCCOFINS    NUMERIC(15,2) NOT NULL,
  PCALIQCOFINS  NUMERIC(7,4)  NOT NULL,
  VLCOFINS      NUMERIC(15,2) NOT NULL,
  PRIMARY KEY (NRSEQDOC, NRPARCELA)
);
CREATE INDEX IX_RECEBIMENTO_EMPDATA ON RECEBIMENTO (CDEMPRESA, DTRECEBIMENTO);

-- Deferral of the contributions on supplies to public bodies: per month and customer, the
-- revenue, what was received, what was deferred and what earlier deferrals became due.
CREATE TABLE DIFERIMENTO (
  CDEMPRESA          VARCHAR(2)    NOT NULL,
  CDFILIAL           VARCHAR(4)    NOT NULL,
  DTMES              DATE          NOT NULL,
  CDPARTICIPANTE     VARCHAR(14)   NOT NULL,
  NMPARTICIPANTE     VARCHAR(60)   NOT NULL,
  IDNAOCUMULAT       VARCHAR(1)    NOT NULL,
  VLRECEITA          NUMERIC(15,2) NOT NULL,
  VLRECEBIDO         NUMERIC(15,2) NOT NULL,
  VLPISDIFERIDO      NUMERIC(15,2) NOT NULL,
  VLCOFINSDIFERIDO   NUMERIC(15,2) NOT NULL,
  VLPISADICIONADO    NUMERIC(15,2) NOT NULL,
  VLCOFINSADICIONADO NUMERIC(15,2) NOT NULL,
  PRIMARY KEY (CDEMPRESA, CDFILIAL, DTMES, CDPARTICIPANTE)
);

-- Fixed assets and improvements to third-party property whose depreciation or amortisation
-- gives PIS/COFINS credits (IDTIPOBEM 'D' depreciation, 'B' improvement), and the monthly
-- credits.
CREATE TABLE BEMCREDITO (
  CDEMPRESA     VARCHAR(2)    NOT NULL,
  CDBEM         VARCHAR(10)   NOT NULL,
  CDFILIAL      VARCHAR(4)    NOT NULL,
  DSBEM         VARCHAR(60)   NOT NULL,
  IDTIPOBEM     VARCHAR(1)    NOT NULL CHECK (IDTIPOBEM IN ('D', 'B')),
  DTAQUISICAO   DATE          NOT NULL,
  VLAQUISICAO   NUMERIC(15,2) NOT NULL,
  NRMESES       INTEGER       NOT NULL,
  PRIMARY KEY (CDEMPRESA, CDBEM)
);

CREATE TABLE CREDITOBEM (
  CDEMPRESA     VARCHAR(2)    NOT NULL,
  CDBEM         VARCHAR(10)   NOT NULL,
  DTMES         DATE          NOT NULL,
  VLENCARGO     NUMERIC(15,2) NOT NULL,
  VLBCCREDITO   NUMERIC(15,2) NOT NULL,
  VLPIS         NUMERIC(15,2) NOT NULL,
  VLCOFINS      NUMERIC(15,2) NOT NULL,
  PRIMARY KEY (CDEMPRESA, CDBEM, DTMES)
);
