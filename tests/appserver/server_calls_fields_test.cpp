/*
 * Checks the fields that two Define functions add to an empty dataset, in order, with name, type,
 * size and label, and that the struct they return points at the dataset's own field objects.
 */
#include "modules/lrc47300/datasources/server_calls.h"

#include <gtest/gtest.h>

namespace {

struct Expected {
  const char* name;
  TFieldType type;
  int size;
  const char* label;
};

void expectFields(const TClientDataSet& cds, std::initializer_list<Expected> want) {
  // Fatal, so that the loop does not index past the end when fields are missing.
  ASSERT_EQ(cds.Fields().size(), want.size());
  std::size_t i = 0;
  for (const Expected& e : want) {
    const TField* f = cds.Fields()[i++];
    EXPECT_EQ(f->FieldName, e.name);
    EXPECT_EQ(f->DataType(), e.type) << e.name;
    EXPECT_EQ(f->Size, e.size) << e.name;
    EXPECT_EQ(f->Label(), QString::fromUtf8(e.label)) << e.name;
  }
}

TEST(ServerCallFields, BooksAreCodeThenName) {
  TClientDataSet cds;
  const LivroMagFields f = DefineCdsLivroMag(cds);
  expectFields(cds, {{"CDLIVROMAG", TFieldType::String, 10, "Código"},
                     {"NMLIVROMAG", TFieldType::String, 50, "Nome"}});
  EXPECT_EQ(f.CDLIVROMAG->DisplayWidth, 12);
  // Compares addresses: the struct must refer to the field inside the dataset, not to an equal
  // copy.
  EXPECT_EQ(f.NMLIVROMAG, cds.Fields()[1]);
}

TEST(ServerCallFields, MapsAreFirstDateLastDateName) {
  TClientDataSet cds;
  const MapaFields f = DefineCdsMapa(cds);
  expectFields(cds, {{"DTINIPERIODO", TFieldType::DateTime, 0, "Data Inicial"},
                     {"DTFIMPERIODO", TFieldType::DateTime, 0, "Data Final"},
                     {"NMMAPAAPUR", TFieldType::String, 30, "Nome"}});
  EXPECT_EQ(f.DTINIPERIODO, cds.Fields()[0]);
  EXPECT_EQ(f.NMMAPAAPUR, cds.Fields()[2]);
}

}  // namespace
