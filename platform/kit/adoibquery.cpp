#include "platform/kit/adoibquery.h"

#include "platform/kit/exceptions.h"

// Placeholder: the query runs on the shared connection once the data layer lands.
struct TADOIBQuery::Impl {
  TParams params;
};

TADOIBStringField::~TADOIBStringField() = default;
TADOIBQuery::TADOIBQuery() : d(std::make_unique<Impl>()) {}
TADOIBQuery::~TADOIBQuery() = default;
TParams& TADOIBQuery::Params() { return d->params; }
QString TADOIBQuery::ActiveText() const { return SQL_ORACLE.join(QLatin1Char('\n')); }
TSqlDialect TADOIBQuery::DialectOf(int) { return TSqlDialect::Oracle; }
void TADOIBQuery::DoOpen() { throw EDatabaseError(QStringLiteral("Banco de dados não disponível.")); }
bool TADOIBQuery::DoFetch(int) { return false; }
void TADOIBQuery::DoClose() {}
