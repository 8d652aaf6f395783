/*
 * Drives a VariantStore against JSON files in temporary directories, and a TNameDialog through key
 * clicks. The store tests put variants, save them and then load the same path into a second store,
 * so what they check has passed through the disk. Nothing reaches the file before Save, and a
 * store reads nothing until Load. The dialog tests fill a NameRequest and read the outcome from
 * the dialog's list and from the recorded questions.
 */
#include "platform/base/exceptions.h"
#include "platform/kit/namedialog.h"
#include "platform/kit/testing/recording_interaction.h"
#include "platform/kit/variantstore.h"
#include "tests/kit/kit_testing.h"

#include <QFile>
#include <QJsonDocument>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so a comparison with
// non-empty content also fails when the file is gone.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns nothing because ASSERT_TRUE needs a void function; a failure ends this helper but not
// the test that called it. The file is closed as f goes out of scope, so the bytes are written
// before the caller loads them.
void Write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

TEST(VariantStore, KeepsVariantsPerReportWithAVersionField) {
  QTemporaryDir dir;
  // The directory "sub" does not exist yet: Save has to make it, and its permissions are checked
  // below.
  const QString path = dir.filePath(QStringLiteral("sub/LRC47300.json"));
  VariantStore store = VariantStore::AtPath(QStringLiteral("LRC47300"), path);
  store.Load();  // no file yet: empty
  // Both variants are named Janeiro and differ in report and value, so a store that keyed them by
  // name alone would lose 01 or 02.
  store.Put({QStringLiteral("Janeiro"), QStringLiteral("A"), {}, {{"medCdEmpresa", "01"}}, {}});
  store.Put({QStringLiteral("Janeiro"), QStringLiteral("B"), {}, {{"medCdEmpresa", "02"}}, {}});
  store.PutLast({QString(), QStringLiteral("A"), {}, {{"medCdEmpresa", "03"}}, {}});
  store.Save();

  const QJsonObject root = QJsonDocument::fromJson(ReadAll(path)).object();
  // No variant here has a period rule, so the file stays at version 1.
  EXPECT_EQ(root.value(QStringLiteral("version")).toInt(), 1);
  // The user's own: no other user of the computer reads it.
  EXPECT_EQ(QFile::permissions(path),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  EXPECT_EQ(QFile::permissions(dir.filePath(QStringLiteral("sub"))),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                QFile::WriteUser | QFile::ExeUser);
  EXPECT_EQ(root.value(QStringLiteral("screen")).toString(), QStringLiteral("LRC47300"));

  VariantStore again = VariantStore::AtPath(QStringLiteral("LRC47300"), path);
  again.Load();
  // The entry put with PutLast also belongs to report A but is not listed among its names.
  EXPECT_EQ(again.Names(QStringLiteral("A")), QStringList{QStringLiteral("Janeiro")});
  EXPECT_EQ(
      again.Find(QStringLiteral("B"), QStringLiteral("Janeiro"))->values.value("medCdEmpresa"),
      QStringLiteral("02"));
  EXPECT_EQ(again.Last(QStringLiteral("A"))->values.value("medCdEmpresa"), QStringLiteral("03"));
  // Only A was given a last entry; having a named variant does not give B one.
  EXPECT_FALSE(again.Last(QStringLiteral("B")).has_value());
  EXPECT_TRUE(again.Remove(QStringLiteral("A"), QStringLiteral("Janeiro")));
  EXPECT_TRUE(again.Names(QStringLiteral("A")).isEmpty());
}

struct BadFileCase {
  const char* what;
  const char* content;
  const char* cause;
  // GoogleTest finds this by argument lookup and prints the case by its description instead of
  // dumping the bytes of the struct.
  friend void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.what; }
};

class VariantStoreBadFile : public ::testing::TestWithParam<BadFileCase> {};

// A file the program cannot read is named with its cause, and never written over.
TEST_P(VariantStoreBadFile, IsReportedAndKept) {
  const BadFileCase& c = GetParam();
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("LRC47300.json"));
  Write(path, c.content);
  VariantStore store = VariantStore::AtPath(QStringLiteral("LRC47300"), path);
  // A try block instead of EXPECT_THROW, because the message has to be inspected; ADD_FAILURE
  // covers a Load that returns normally.
  try {
    store.Load();
    ADD_FAILURE() << c.what << ": no error";
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().contains(path)) << e.Message().toStdString();
    EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.cause))) << e.Message().toStdString();
  }
  // The store still takes entries after the failed Load. Saving them would replace the unread file
  // with this single entry, which is why Save must throw.
  store.PutLast({QString(), QStringLiteral("A"), {}, {}, {}});
  EXPECT_THROW(store.Save(), Exception) << c.what;
  EXPECT_EQ(ReadAll(path), QByteArray(c.content)) << c.what;
}

// Each cause is a fragment of the expected message. Version 3 is refused by its number alone,
// while the last case has an accepted version, 2, and fails on the rule inside one variant.
INSTANTIATE_TEST_SUITE_P(
    Cases, VariantStoreBadFile,
    ::testing::Values(BadFileCase{"not JSON", "{variants", "JSON inválido"},
                      BadFileCase{"no version", "{\"variants\":[]}", "falta a versão"},
                      BadFileCase{"a later version", "{\"version\":3,\"variants\":[]}",
                                  "versão 3, mais nova"},
                      BadFileCase{"a period rule this program does not know",
                                  "{\"version\":2,\"variants\":[{\"name\":\"A\",\"report\":\"R\","
                                  "\"period\":{\"rule\":\"semana-anterior\",\"first\":\"a\","
                                  "\"last\":\"b\"}}]}",
                                  "regra de período 'semana-anterior'"}));

// A period kept as a rule makes the file version 2 and gives its dates when loaded; a file of
// version 1 (written before rules, or with none) is read as it stands.
TEST(VariantStore, APeriodRuleIsKeptInVersionTwoAndGivesTheDatesOfTheDayItIsLoaded) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("LRC47300.json"));
  Write(path,
        "{\"version\":1,\"variants\":[{\"name\":\"Fixa\",\"report\":\"R\","
        "\"values\":{\"depDataIni\":\"01/01/2025\",\"depDataFin\":\"31/01/2025\"}}]}");
  VariantStore store = VariantStore::AtPath(QStringLiteral("LRC47300"), path);
  store.Load();
  const ScreenVariant fixed = *store.Find(QStringLiteral("R"), QStringLiteral("Fixa"));
  EXPECT_EQ(fixed.period.rule, PeriodRule::Fixed);
  // Without a rule the date passed in has no effect: the stored January 2025 dates come back even
  // for a day in December 2026.
  EXPECT_EQ(fixed.ValuesOn(QDate(2026, 12, 18)), fixed.values);

  // The period names the two fields that the rule fills; the values themselves hold just the
  // company, so no date is stored with the variant.
  store.Put(
      {QStringLiteral("Mensal"),
       QStringLiteral("R"),
       {},
       {{"medCdEmpresa", "01"}},
       {PeriodRule::PreviousMonth, QStringLiteral("depDataIni"), QStringLiteral("depDataFin")}});
  store.Save();
  // One variant with a rule is enough to raise the whole file to version 2, although Fixa still
  // has none.
  EXPECT_EQ(QJsonDocument::fromJson(ReadAll(path)).object().value("version").toInt(), 2);

  VariantStore again = VariantStore::AtPath(QStringLiteral("LRC47300"), path);
  again.Load();
  const ScreenVariant monthly = *again.Find(QStringLiteral("R"), QStringLiteral("Mensal"));
  EXPECT_EQ(monthly.period.rule, PeriodRule::PreviousMonth);
  // The month before 1 March 2028 is February of a leap year, so the period runs from 01/02 to
  // 29/02. Values outside the period's two fields pass through unchanged.
  const QJsonObject march = monthly.ValuesOn(QDate(2028, 3, 1));
  EXPECT_EQ(march.value("depDataIni").toString(), QStringLiteral("01/02/2028"));
  EXPECT_EQ(march.value("depDataFin").toString(), QStringLiteral("29/02/2028"));
  EXPECT_EQ(march.value("medCdEmpresa").toString(), QStringLiteral("01"));

  // Without a rule left, the file goes back to the version an older program reads.
  again.Remove(QStringLiteral("R"), QStringLiteral("Mensal"));
  again.Save();
  EXPECT_EQ(QJsonDocument::fromJson(ReadAll(path)).object().value("version").toInt(), 1);
}

TEST(NameDialog, EnterTakesTheCurrentNameAndDeleteRemovesOneAfterAsking) {
  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  QStringList removed;
  NameRequest r;
  r.title = QStringLiteral("Variantes");
  r.names = {QStringLiteral("Janeiro"), QStringLiteral("Fevereiro")};
  // Returning true reports the name as removed, and its row then leaves the list.
  r.remove = [&](const QString& name) {
    removed << name;
    return true;
  };
  r.removeQuestion = QStringLiteral("Excluir a variante '%1'?");
  TNameDialog dialog(r);
  dialog.show();
  // The answer is queued before the key click, because the question is asked and answered while
  // the click is being handled.
  rec.Answer(1);  // "Cancelar"
  // No row was selected by the test: the question names Janeiro because the first row is already
  // current when the dialog opens.
  QTest::keyClick(dialog.List(), Qt::Key_Delete);
  EXPECT_TRUE(removed.isEmpty());
  EXPECT_EQ(rec.questions, QStringList{QStringLiteral("Excluir a variante 'Janeiro'?")});
  rec.Answer(0);  // "Excluir"
  QTest::keyClick(dialog.List(), Qt::Key_Delete);
  EXPECT_EQ(removed, QStringList{QStringLiteral("Janeiro")});
  ASSERT_EQ(dialog.List()->count(), 1);
  // With Janeiro gone, Fevereiro has become the current row, so Enter accepts the dialog with it.
  QTest::keyClick(dialog.List(), Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.List()->currentItem()->text(), QStringLiteral("Fevereiro"));
}

TEST(NameDialog, ADetailIsShownBesideItsNameAndTheNameIsWhatIsTaken) {
  NameRequest r;
  r.names = {QStringLiteral("Fechamento"), QStringLiteral("Fixa")};
  // Details match names by position. An empty one leaves the bare name in the row, with no dash.
  r.details = {QStringLiteral("Mês anterior (01/11/2026 a 30/11/2026)"), QString()};
  TNameDialog dialog(r);
  EXPECT_EQ(dialog.List()->item(0)->text(),
            QStringLiteral("Fechamento — Mês anterior (01/11/2026 a 30/11/2026)"));
  EXPECT_EQ(dialog.List()->item(1)->text(), QStringLiteral("Fixa"));
  dialog.show();
  QTest::keyClick(dialog.List(), Qt::Key_Return);
  // The row text also carries the detail, so the plain name has to be read from the item's user
  // data.
  EXPECT_EQ(dialog.List()->currentItem()->data(Qt::UserRole).toString(),
            QStringLiteral("Fechamento"));
}

}  // namespace
