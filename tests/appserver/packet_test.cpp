/*
 * Checks the data packets that pass between application server and client: OLE day numbers against
 * calendar dates, the JSON form of a packet, and the loading of a packet into a client dataset.
 * The date tests come first because the JSON carries a datetime as an OLE number, so the later
 * expectations rest on them. The dataset tests share a fixture with three declared fields and feed
 * it packets parsed by FromJson. They check the rows, the cursor and that a refused packet leaves
 * the earlier content as it was.
 */
#include "platform/base/exceptions.h"
#include "platform/data/clientdataset.h"
#include "platform/data/datapacket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// UTC, because QDateTime equality compares instants and the expected values must not move with the
// time zone of the machine.
QDateTime at(int y, int m, int d, int h = 0, int min = 0, int s = 0) {
  return QDateTime(QDate(y, m, d), QTime(h, min, s), Qt::UTC);
}

// 45658 is 1 January 2025, 45688 is thirty days later, 31 January, and 45689 is 1 February. The
// second row leaves its last date null.
const char* kMapas =
    R"({"fields":[{"name":"DTINIPERIODO","type":"datetime"},)"
    R"({"name":"DTFIMPERIODO","type":"datetime"},{"name":"NMMAPAAPUR","type":"string","size":30}],)"
    R"("rows":[[45658,45688,"Janeiro/2025"],[45689,null,"Fevereiro/2025"]]})";

TEST(OleDate, ConvertsBothWays) {
  struct Case {
    const char* what;
    QDateTime dt;
    double ole;
  } cases[] = {
      {"the base day is zero", at(1899, 12, 30), 0},
      {"first day of 2025", at(2025, 1, 1), 45658},
      {"last day of January 2025", at(2025, 1, 31), 45688},
      {"noon is half a day", at(1900, 1, 1, 12), 2.5},
      {"before the base day the time still counts forward", at(1899, 12, 29, 6), -1.25},
      {"the last day the type holds", at(9999, 12, 31), 2958465},
  };
  // Negative numbers are the trap here: -1.25 is day -1, 29 December 1899, plus a quarter of a
  // day, so 06:00. Plain arithmetic would give 18:00 on 28 December.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(ToOleDate(c.dt), c.ole) << c.what;
    EXPECT_EQ(FromOleDate(c.ole), c.dt) << c.what;
  }
}

TEST(OleDate, RoundsToTheMillisecondWithoutLosingADay) {
  // Less than a thousandth of a millisecond short of midnight: the rounding has to carry into the
  // day, giving 2 January and not 1 January at 00:00.
  EXPECT_EQ(FromOleDate(45658.999999999995), at(2025, 1, 2));
  EXPECT_EQ(FromOleDate(45658.75), at(2025, 1, 1, 18));
  // An invalid date becomes 0, the same number as the base day, so the number alone cannot tell
  // the two apart.
  EXPECT_EQ(ToOleDate(QDateTime()), 0);
  // A local time converts by its wall clock, as the date edits give it.
  EXPECT_DOUBLE_EQ(ToOleDate(QDateTime(QDate(2025, 1, 1), QTime(0, 0))), 45658);
}

TEST(OleDate, OutOfRangeIsInvalid) {
  // 2958466 is one day after the last valid day and -657436 two days before the first, -657434.
  // NaN, infinity and 1e300 have to be refused while still doubles, as C++ leaves their conversion
  // to an integer undefined.
  for (double ole : {std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), 1e300, -1e300, 2958466.0, -657436.0})
    EXPECT_FALSE(FromOleDate(ole).isValid()) << ole;
}

// The server's calendar (C++ alone) and the client's (Qt) give every day of the OLE span the
// same number; the zero date is that of OLE 0 in both forms, and no other day.
TEST(OleDate, TheServersCalendarAndQtsAgreeOnEveryDay) {
  const QDate first(100, 1, 1), last(9999, 12, 31);
  std::int64_t ole = OleDayOf(first);
  EXPECT_EQ(ole, -657434);
  // Date and counter advance together, so a wrong leap year shows on the day where it begins.
  // ASSERT stops there instead of reporting the days after it as well.
  for (QDate d = first; d <= last; d = d.addDays(1), ++ole) {
    const CivilDate c = CivilFromOleDay(ole);
    ASSERT_EQ(QDate(c.year, static_cast<int>(c.month), static_cast<int>(c.day)), d) << ole;
    ASSERT_EQ(OleDayFromCivil(c), ole);
  }
  EXPECT_EQ(FromOleDate(0).date(), ZeroDate());
  EXPECT_TRUE(IsZeroDate(QDate(1899, 12, 30)));
  EXPECT_FALSE(IsZeroDate(QDate(1899, 12, 31)));
  // A null QDate is no date at all and must not pass for the zero date.
  EXPECT_FALSE(IsZeroDate(QDate()));
  EXPECT_TRUE(IsZeroDateText(u"1899-12-30 00:00:00"));
  EXPECT_FALSE(IsZeroDateText(u"1899-12-31"));
}

TEST(DataPacketJson, ReadsFieldsRowsDatesAndNulls) {
  const DataPacket p = DataPacket::FromJson(kMapas);
  ASSERT_EQ(p.fields.size(), 3u);
  EXPECT_EQ(p.fields[2].name, "NMMAPAAPUR");
  EXPECT_EQ(p.fields[2].type, "string");
  EXPECT_EQ(p.fields[2].size, 30);
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_EQ(p.rows[0][0].toDateTime(), at(2025, 1, 1));
  EXPECT_EQ(p.rows[0][1].toDateTime(), at(2025, 1, 31));
  EXPECT_EQ(p.rows[0][2].toString(), "Janeiro/2025");
  // Null has to stay null: read as 0 it would become 30 December 1899.
  EXPECT_TRUE(p.rows[1][1].isNull());
}

TEST(DataPacketJson, WritesWhatItReads) {
  DataPacket p;
  p.fields = {
      {"CDLIVROMAG", "string", 10}, {"DT", "datetime", 0}, {"N", "integer", 0}, {"V", "float", 0}};
  // 06:00 travels as the fraction in 45658.25. The second row covers letters outside ASCII and a
  // null in each type but text.
  p.rows = {{QString("0000000001"), at(2025, 1, 1, 6), qlonglong(42), 1.5},
            {QString("Código ç"), QVariant(), QVariant(), QVariant()}};
  const DataPacket back = DataPacket::FromJson(p.ToJson());
  ASSERT_EQ(back.rows.size(), 2u);
  EXPECT_EQ(back.fields[0].size, 10);
  EXPECT_EQ(back.rows[0][1].toDateTime(), at(2025, 1, 1, 6));
  EXPECT_EQ(back.rows[0][2].toLongLong(), 42);
  EXPECT_EQ(back.rows[0][3].toDouble(), 1.5);
  EXPECT_EQ(back.rows[1][0].toString(), "Código ç");
  EXPECT_TRUE(back.rows[1][1].isNull());
  // Both lists are written even when empty, since the reader refuses a packet that lacks either
  // one.
  EXPECT_EQ(DataPacket().ToJson(), R"({"fields":[],"rows":[]})");
}

// Field names are compared without regard to case: "A" and "a" count as a field twice. The dataset
// binds in the same way, so two such fields would leave it unclear which one to take.
TEST(DataPacketJson, RefusesWhatIsNotAPacket) {
  struct Case {
    const char* what;
    const char* json;
  } cases[] = {
      {"not JSON", "{"},
      {"not an object", "[1,2]"},
      {"no field list", R"({"rows":[]})"},
      {"no row list", R"({"fields":[]})"},
      {"a field without a name", R"({"fields":[{"type":"string"}],"rows":[]})"},
      {"an unknown type", R"({"fields":[{"name":"A","type":"blob"}],"rows":[]})"},
      {"a negative size", R"({"fields":[{"name":"A","type":"string","size":-1}],"rows":[]})"},
      {"a field twice",
       R"({"fields":[{"name":"A","type":"string"},{"name":"a","type":"string"}],"rows":[]})"},
      {"a row short of a value", R"({"fields":[{"name":"A","type":"string"}],"rows":[[]]})"},
      {"a row that is no list", R"({"fields":[{"name":"A","type":"string"}],"rows":["x"]})"},
      {"a number in a text field", R"({"fields":[{"name":"A","type":"string"}],"rows":[[1]]})"},
      {"a text in a date field",
       R"({"fields":[{"name":"A","type":"datetime"}],"rows":[["2025-01-01"]]})"},
      {"a date out of range", R"({"fields":[{"name":"A","type":"datetime"}],"rows":[[1e300]]})"},
      {"a fraction in an integer", R"({"fields":[{"name":"A","type":"integer"}],"rows":[[1.5]]})"},
  };
  for (const auto& c : cases) {
    // Only EServerError is caught; another exception type escapes and ends the test as a failure.
    // A packet accepted by mistake is noted and the remaining cases still run.
    try {
      DataPacket::FromJson(QByteArray(c.json));
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const EServerError& e) {
      EXPECT_TRUE(e.Message().startsWith("O servidor de aplicação devolveu um pacote de dados"))
          << c.what << ": " << e.what();
    }
  }
}

class ClientDataSetLoad : public ::testing::Test {
protected:
  void SetUp() override {
    cds.Name = "cdsDataIni";
    cds.AddField("DTINIPERIODO", TFieldType::DateTime);
    cds.AddField("DTFIMPERIODO", TFieldType::DateTime);
    // The size is part of the contract: a packet that declares 20 for this field is refused
    // further down.
    cds.AddField("NMMAPAAPUR", TFieldType::String, 30);
  }
  TClientDataSet cds;
};

TEST_F(ClientDataSetLoad, BindsDeclaredFieldsByNameAndOpensOnTheFirstRow) {
  // Packet order differs from the declared order and carries a field more.
  const DataPacket p = DataPacket::FromJson(
      R"({"fields":[{"name":"NMMAPAAPUR","type":"string","size":30},{"name":"EXTRA","type":"integer"},)"
      R"({"name":"dtfimperiodo","type":"datetime"},{"name":"DTINIPERIODO","type":"datetime"}],)"
      R"("rows":[["Janeiro/2025",1,45688,45658],["Fevereiro/2025",2,45716,45689]]})");
  // Values follow the names, not the positions: 45658 comes fourth in the row yet lands in
  // DTINIPERIODO, and EXTRA, which the dataset does not declare, is passed over.
  cds.SetData(p);
  EXPECT_TRUE(cds.Active());
  // Record numbers start at zero.
  EXPECT_EQ(cds.RecNo(), 0);
  EXPECT_EQ(cds.FetchedCount(), 2);
  EXPECT_EQ(cds.FieldByName("DTINIPERIODO").AsDateTime(), at(2025, 1, 1));
  EXPECT_EQ(cds.FieldByName("DTFIMPERIODO").AsString(), "31/01/2025");
  EXPECT_EQ(cds.FieldByName("NMMAPAAPUR").AsString(), "Janeiro/2025");
  cds.Next();
  EXPECT_EQ(cds.FieldByName("NMMAPAAPUR").AsString(), "Fevereiro/2025");

  // A second packet replaces the whole content and goes back to the first row.
  cds.SetData(DataPacket::FromJson(kMapas));
  EXPECT_EQ(cds.RecNo(), 0);
  EXPECT_EQ(cds.FieldByName("NMMAPAAPUR").AsString(), "Janeiro/2025");
  cds.SetData(DataPacket::FromJson(
      R"({"fields":[{"name":"DTINIPERIODO","type":"datetime"},{"name":"DTFIMPERIODO","type":"datetime"},)"
      R"({"name":"NMMAPAAPUR","type":"string","size":30}],"rows":[]})"));
  // A packet without rows still opens the dataset: empty and closed are different states.
  EXPECT_TRUE(cds.Active());
  EXPECT_TRUE(cds.IsEmpty());
}

TEST_F(ClientDataSetLoad, APacketThatDoesNotFitFailsNamingTheFieldAndKeepsTheContent) {
  cds.SetData(DataPacket::FromJson(kMapas));
  // Off the first row on purpose, so that a failed load that rewinds the cursor is noticed.
  cds.Next();
  struct Case {
    const char* what;
    const char* json;
    const char* message;
  } cases[] = {
      {"field missing",
       R"({"fields":[{"name":"DTINIPERIODO","type":"datetime"},{"name":"NMMAPAAPUR","type":"string","size":30}],"rows":[]})",
       "O campo 'DTFIMPERIODO' não veio na resposta do servidor de aplicação."},
      {"field of another type",
       R"({"fields":[{"name":"DTINIPERIODO","type":"string","size":10},{"name":"DTFIMPERIODO","type":"datetime"},)"
       R"({"name":"NMMAPAAPUR","type":"string","size":30}],"rows":[]})",
       "O campo 'DTINIPERIODO' da resposta do servidor de aplicação é texto de 10 caracteres; "
       "esperado data e hora."},
      {"string of another size",
       R"({"fields":[{"name":"DTINIPERIODO","type":"datetime"},{"name":"DTFIMPERIODO","type":"datetime"},)"
       R"({"name":"NMMAPAAPUR","type":"string","size":20}],"rows":[]})",
       "O campo 'NMMAPAAPUR' da resposta do servidor de aplicação é texto de 20 caracteres; "
       "esperado texto de 30 caracteres."},
  };
  // The cases run on the same dataset one after another, so a failure that damaged the content
  // would also show in the next case.
  for (const auto& c : cases) {
    try {
      cds.SetData(DataPacket::FromJson(QByteArray(c.json)));
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), QString::fromUtf8(c.message)) << c.what;
    }
    EXPECT_EQ(cds.FetchedCount(), 2) << c.what;
    EXPECT_EQ(cds.RecNo(), 1) << c.what;
    EXPECT_EQ(cds.FieldByName("NMMAPAAPUR").AsString(), "Fevereiro/2025") << c.what;
  }
}

// Before the first load a declared field can already be asked for its value and answers null
// instead of throwing.
TEST_F(ClientDataSetLoad, HoldsNothingBeforeTheFirstPacket) {
  EXPECT_FALSE(cds.Active());
  EXPECT_TRUE(cds.IsEmpty());
  EXPECT_TRUE(cds.FieldByName("NMMAPAAPUR").IsNull());
}

}  // namespace
