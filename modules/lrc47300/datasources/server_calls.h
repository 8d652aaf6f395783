#pragma once

#include "platform/data/clientdataset.h"
#include "platform/kit/netconnection.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

// The screen's calls to its remote data module on the application server, and the fields
// of the client data sets that receive their replies.
//
// Each call invokes the method by name on conn.AppServer() with its arguments positional and
// by value, and returns the reply variant unchanged (a DataPacket or a ServerErrorReply) for
// CheckResultServ. Transport failures raise EServerError from the connection; nothing is
// trimmed, normalised or retried here. Dates travel as OLE dates; an invalid QDateTime (an
// empty date edit) travels as 0.

inline constexpr const char* kRegApurContribServerName = "LRC47300.rdmRegApurContrib";

struct LivroMagFields {
  TField* CDLIVROMAG;
  TField* NMLIVROMAG;
};

struct MapaFields {
  TField* DTINIPERIODO;
  TField* DTFIMPERIODO;
  TField* NMMAPAAPUR;
};

// Declares on an empty data set, in column order, the fields of the magnetic books
// (cdsLivroMag) or of the calculation maps (cdsDataIni, cdsDataFin).
LivroMagFields DefineCdsLivroMag(TClientDataSet& cds);
MapaFields DefineCdsMapa(TClientDataSet& cds);

// "T" lists every book in code order; a code gives that book or no row.
QVariant GetLivroMag(TNetConnection& conn, const QString& code);
// The maps of a book or tax code and a company, by first date.
QVariant GetDtInicial(TNetConnection& conn, const QString& code, const QString& empresa);
// The maps that end on or after the start date.
QVariant GetDtFinal(TNetConnection& conn, const QString& code, const QString& empresa,
                    const QDateTime& dtIni);
// The map that holds the start date.
QVariant GetVdDtInicial(TNetConnection& conn, const QString& code, const QString& empresa,
                        const QDateTime& dtIni);
// The map that holds the end date; no row when the end date is before the start date.
QVariant GetVdDtFinal(TNetConnection& conn, const QString& code, const QString& empresa,
                      const QDateTime& dtIni, const QDateTime& dtFin);
