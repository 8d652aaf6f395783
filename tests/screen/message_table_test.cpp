// The screen's message table: its 26 lines in order, and lookups by key.

#include "tests/screen/screen_testing.h"

namespace {

// Key and text of each line, in the order the screen must hold them, since the test compares by
// position. A new message needs a row here at the same place and the count of 26 raised in the
// test below. The %s marks are part of the stored text.
const char* const kTable[][2] = {
    {"Arq_Rel_Err",
     "O arquivo contendo a definição do relatório de código '%s' não foi encontrado no "
     "diretório '%s'."},
    {"NovoCaption", "Título do relatório"},
    {"NovoPrompt", "Informe o título do relatório:"},
    {"VD_TRAD", "Validando tradução de relatórios"},
    {"Emp_Inf", "Empresa deve ser informada."},
    {"Emp_Inv", "Empresa não cadastrada."},
    {"Liv_Inf", "Livro magnético deve ser informado."},
    {"Liv_Inv", "Livro magnético não cadastrado."},
    {"DtIni_Inf", "Data inicial deve ser informada."},
    {"Mapa_Inv", "Não existe mapa de apuração para data informada."},
    {"DtFin_Inf", "Data final deve ser informada."},
    {"Prod_Inf", "Produto deve ser informado."},
    {"Prod_Inv", "Produto não cadastrado."},
    {"Prod_Maior", "Produto inicial deve ser menor ou igual ao produto final."},
    {"GProd_Inv", "Família de produtos não cadastrada."},
    {"Nv_Inf", "Nível de Totalização deve ser informado."},
    {"Nv_Inv", "O Nível de Totalização deve estar entre 1 e "},
    {"Filial", "Filial"},
    {"nao_ha_filial", "Não há filial cadastrada para a empresa."},
    {"TpOper", "Tipo de Operação"},
    {"nao_ha_tpoper", "Não há tipo de operação cadastrado."},
    {"Entrada", "Entrada"},
    {"Saida", "Saída"},
    {"Imp_Inf", "Imposto deve ser informado."},
    {"Imp_Inv", "Imposto não cadastrado para contribuições."},
    {"Ger_Rel", "Gerando relatório no servidor..."},
};

TEST_F(ScreenTest, MessageListReplacesTheReportFormsOneWithTheTwentySixLines) {
  const QStringList& lines = form->msgPadrao->Messages;
  // This stops the test on a wrong count, because the loop would otherwise index past the end of a
  // shorter list.
  ASSERT_EQ(lines.size(), 26);
  for (int i = 0; i < 26; ++i) {
    // A stored line is the key, a bar and the text, as in "Filial|Filial". The second check looks
    // the same text up by its key, so both the storage and the lookup are covered.
    EXPECT_EQ(lines[i],
              QString::fromUtf8(kTable[i][0]) + QLatin1Char('|') + QString::fromUtf8(kTable[i][1]))
        << "line " << i + 1;
    EXPECT_EQ(form->msgPadrao->Msg(QString::fromUtf8(kTable[i][0])),
              QString::fromUtf8(kTable[i][1]));
  }
}

// The table's text ends in "entre 1 e " with a trailing blank, and the caller appends the count
// "3". Trimming that blank in the table would run the words together.
TEST_F(ScreenTest, LevelMessageIsComposedWithTheCountText) {
  EXPECT_EQ(form->msgPadrao->Msg(QStringLiteral("Nv_Inv")) + lrc47300::PictureLevelCountText(),
            QStringLiteral("O Nível de Totalização deve estar entre 1 e 3"));
}

// A lookup that finds no line must still return something to show: neither an exception nor an
// empty text is accepted.
TEST_F(ScreenTest, KeysTheTableDoesNotHoldStillGiveATextWithoutRaising) {
  for (const char* key : {"Fili_Inf", "TpOper_Inf", "medProdIni", "medProdFin", "nada"}) {
    QString text;
    EXPECT_NO_THROW(text = form->msgPadrao->Msg(QString::fromLatin1(key))) << key;
    EXPECT_FALSE(text.isEmpty()) << key;
  }
  // Keys are case-sensitive: "emp_inf" does not find the line of "Emp_Inf" and gets a different
  // text.
  EXPECT_NE(form->msgPadrao->Msg(QStringLiteral("emp_inf")),
            form->msgPadrao->Msg(QStringLiteral("Emp_Inf")));
  // The product message stays the table's text whatever its argument.
  EXPECT_EQ(form->msgPadrao->Msg(QStringLiteral("Prod_Inf"))
                .replace(QStringLiteral("%s"), form->msgPadrao->Msg(QStringLiteral("medProdIni"))),
            QStringLiteral("Produto deve ser informado."));
}

}  // namespace
