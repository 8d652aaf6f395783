/*
 * Declares the columns of the client data sets and forwards five lookups to the application
 * server. Each lookup is a single Invoke whose reply goes straight back to the caller, so no state
 * is kept between calls. The Define functions do not load any rows.
 */
#include "modules/lrc47300/datasources/server_calls.h"

// The order of the AddField calls sets the column order.
LivroMagFields DefineCdsLivroMag(TClientDataSet& cds) {
  LivroMagFields f{};
  f.CDLIVROMAG = cds.AddField(QStringLiteral("CDLIVROMAG"), TFieldType::String, 10);
  f.CDLIVROMAG->DisplayLabel = QStringLiteral("Código");
  // Shown two characters wider than the ten that the field holds.
  f.CDLIVROMAG->DisplayWidth = 12;
  f.NMLIVROMAG = cds.AddField(QStringLiteral("NMLIVROMAG"), TFieldType::String, 50);
  f.NMLIVROMAG->DisplayLabel = QStringLiteral("Nome");
  return f;
}

// One definition serves both the start-date and the end-date data set, so their columns stay
// alike.
MapaFields DefineCdsMapa(TClientDataSet& cds) {
  MapaFields f{};
  f.DTINIPERIODO = cds.AddField(QStringLiteral("DTINIPERIODO"), TFieldType::DateTime);
  f.DTINIPERIODO->DisplayLabel = QStringLiteral("Data Inicial");
  f.DTFIMPERIODO = cds.AddField(QStringLiteral("DTFIMPERIODO"), TFieldType::DateTime);
  f.DTFIMPERIODO->DisplayLabel = QStringLiteral("Data Final");
  f.NMMAPAAPUR = cds.AddField(QStringLiteral("NMMAPAAPUR"), TFieldType::String, 30);
  f.NMMAPAAPUR->DisplayLabel = QStringLiteral("Nome");
  return f;
}

QVariant GetLivroMag(TNetConnection& conn, const QString& code) {
  return conn.AppServer().Invoke(QStringLiteral("GetLivroMag"), {code});
}

// Code and company are both strings: swapped, they would still compile and reach the server in the
// wrong positions.
QVariant GetDtInicial(TNetConnection& conn, const QString& code, const QString& empresa) {
  return conn.AppServer().Invoke(QStringLiteral("GetDtInicial"), {code, empresa});
}

QVariant GetDtFinal(TNetConnection& conn, const QString& code, const QString& empresa,
                    const QDateTime& dtIni) {
  return conn.AppServer().Invoke(QStringLiteral("GetDtFinal"), {code, empresa, dtIni});
}

QVariant GetVdDtInicial(TNetConnection& conn, const QString& code, const QString& empresa,
                        const QDateTime& dtIni) {
  return conn.AppServer().Invoke(QStringLiteral("GetVdDtInicial"), {code, empresa, dtIni});
}

// Takes both dates, start before end, since the server gets them by position alone.
QVariant GetVdDtFinal(TNetConnection& conn, const QString& code, const QString& empresa,
                      const QDateTime& dtIni, const QDateTime& dtFin) {
  return conn.AppServer().Invoke(QStringLiteral("GetVdDtFinal"), {code, empresa, dtIni, dtFin});
}
