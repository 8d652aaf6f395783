// The remote data module of the contribution register screen: magnetic books (LIVROMAG) and
// calculation maps (MAPAAPUR) of the company database. Every reply is a data packet with the
// fields the screen declares; an empty packet means nothing was found.

#include "appserver/registry.h"

namespace appserver {

namespace {

void bookFields(PacketWriter& out) {
  out.Begin({{"CDLIVROMAG", ColumnType::Text, 10}, {"NMLIVROMAG", ColumnType::Text, 50}});
}

void mapFields(PacketWriter& out) {
  out.Begin({{"DTINIPERIODO", ColumnType::Date, 0},
             {"DTFIMPERIODO", ColumnType::Date, 0},
             {"NMMAPAAPUR", ColumnType::Text, 30}});
}

// "T" lists every book in code order; any other text is a code: that book or nothing.
void getLivroMag(const Arg* a, Store& store, PacketWriter& out) {
  bookFields(out);
  if (a[0].text == "T")
    store.Run(Query::AllBooks, {}, out);
  else
    store.Run(Query::OneBook, {QueryParam::Text(a[0].text)}, out);
  out.End();
}

// The maps of a book or tax code and a company, by first date.
void getDtInicial(const Arg* a, Store& store, PacketWriter& out) {
  mapFields(out);
  store.Run(Query::MapsOf, {QueryParam::Text(a[0].text), QueryParam::Text(a[1].text)}, out);
  out.End();
}

// The maps that end on or after the start date.
void getDtFinal(const Arg* a, Store& store, PacketWriter& out) {
  mapFields(out);
  store.Run(Query::MapsEndingFrom,
            {QueryParam::Text(a[0].text), QueryParam::Text(a[1].text),
             QueryParam::Day(OleDay(a[2].date))},
            out);
  out.End();
}

void mapHolding(const Arg* a, std::int64_t day, Store& store, PacketWriter& out) {
  store.Run(Query::MapHolding,
            {QueryParam::Text(a[0].text), QueryParam::Text(a[1].text), QueryParam::Day(day),
             QueryParam::Day(day)},
            out, 1);
}

// The map holding the start date (the earliest, should maps overlap).
void getVdDtInicial(const Arg* a, Store& store, PacketWriter& out) {
  mapFields(out);
  mapHolding(a, OleDay(a[2].date), store, out);
  out.End();
}

// The map holding the end date; nothing when the end date is before the start date.
void getVdDtFinal(const Arg* a, Store& store, PacketWriter& out) {
  mapFields(out);
  const std::int64_t start = OleDay(a[2].date);
  const std::int64_t end = OleDay(a[3].date);
  if (end >= start) mapHolding(a, end, store, out);
  out.End();
}

constexpr auto T = ArgType::Text;
constexpr auto D = ArgType::Date;

}  // namespace

RemoteModule RegApurContribModule() {
  return {
      "LRC47300.rdmRegApurContrib",
      {
          {"GetLivroMag", {T}, "código do livro", getLivroMag},
          {"GetDtInicial", {T, T}, "código, empresa", getDtInicial},
          {"GetDtFinal", {T, T, D}, "código, empresa, data inicial", getDtFinal},
          {"GetVdDtInicial", {T, T, D}, "código, empresa, data inicial", getVdDtInicial},
          {"GetVdDtFinal", {T, T, D, D}, "código, empresa, data inicial, data final", getVdDtFinal},
      }};
}

}  // namespace appserver
