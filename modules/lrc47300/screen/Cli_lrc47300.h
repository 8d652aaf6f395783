#pragma once

// The report-parameter screen "Registro de Apuração Contribuições" (screen LRC47300, report
// LRC473) and the values of its module. The class is described once in
// screen/form_description.cpp; its handlers and checks live in the folder of the part they
// belong to (validation/, binding/, screen/).

#include "platform/data/clientdataset.h"
#include "platform/data/dataset.h"
#include "platform/kit/adoibquery.h"
#include "platform/kit/btnpesquisa.h"
#include "platform/kit/dateeditplus.h"
#include "platform/kit/netconnection.h"
#include "platform/screenbase/frmdadosgerrel.h"
#include "platform/ui/controls.h"

#include <QAction>
#include <QJsonObject>
#include <QString>

#define LRC47300_EXPORT __attribute__((visibility("default")))

class TfrmRegApurContrib : public TfrmDadosGerRel {
  Q_OBJECT
public:
  explicit TfrmRegApurContrib(QWidget* parent = nullptr);
  ~TfrmRegApurContrib() override;

  TNetConnection* netRegApurContrib;
  TLabel* lblEmpresa;
  TLabel* lblDtIni;
  TLabel* lblProdFin;
  TLabel* lblDtFin;
  TLabel* lblProdIni;
  TMaskEdit* medCdEmpresa;
  TDateEditPlus* depDataIni;
  TDateEditPlus* depDataFin;
  TMaskEdit* medProdIni;
  TMaskEdit* medProdFin;
  TBtnPesquisa* btnEmpresa;
  TBtnPesquisa* btnDataIni;
  TBtnPesquisa* btnDataFin;
  TBtnPesquisa* btnProdIni;
  TBtnPesquisa* btnProdFin;
  TEdit* edtNmEmpresa;
  TEdit* edtNmProdIni;
  TEdit* edtNmProdFin;
  TADOIBQuery* qryEmpresa;
  TDataSource* dtsEmpresa;
  TADOIBStringField* qryEmpresaCDEMPRESA;
  TADOIBStringField* qryEmpresaNMEMPRESA;
  TClientDataSet* cdsLivroMag;
  TDataSource* dtsLivroMag;
  TField* cdsLivroMagCDLIVROMAG;
  TField* cdsLivroMagNMLIVROMAG;
  TClientDataSet* cdsDataIni;
  TClientDataSet* cdsDataFin;
  TDataSource* dtsDataIni;
  TDataSource* dtsDataFin;
  TField* cdsDataIniNMMAPAAPUR;
  TField* cdsDataIniDTINIPERIODO;
  TField* cdsDataIniDTFIMPERIODO;
  TField* cdsDataFinNMMAPAAPUR;
  TField* cdsDataFinDTINIPERIODO;
  TField* cdsDataFinDTFIMPERIODO;
  TADOIBQuery* qryProduto;
  TADOIBStringField* qryProdutoCDARVPROD;
  TADOIBStringField* qryProdutoCDPRODUTO;
  TADOIBStringField* qryProdutoNMPRODUTO;
  TADOIBStringField* qryProdutoCDNVPRODUTO;
  TDataSource* dtsProduto;
  TLabel* lblNvTot;
  TMaskEdit* medNvTot;
  TCheckBox* chkListaProd;
  TLabel* lblRegime;
  TComboBox* cbbRegime;
  TGroupBox* grbTpOper;
  TRadioButton* rdbTodosTpOp;
  TRadioButton* rdbListaTpOp;
  TBtnPesquisa* btnTpOper;
  TGroupBox* grbFilial;
  TRadioButton* rdbTodosFili;
  TRadioButton* rdbListaFili;
  TBtnPesquisa* btnFilial;
  TADOIBQuery* qryFilial;
  TADOIBStringField* qryFilialCDFILIAL;
  TADOIBStringField* qryFilialNMFILIAL;
  TDataSource* dtsFilial;
  TADOIBQuery* qryTpOper;
  TADOIBStringField* qryTpOperCHAVE;
  TADOIBStringField* qryTpOperCDTIPOOPER;
  TADOIBStringField* qryTpOperNMTIPOOPER;
  TADOIBStringField* qryTpOperIDENTRSAIDOP;
  TDataSource* dtsTpOper;
  TNotebook* nbkLivroImp;
  TLabel* lblLivroMag;
  TMaskEdit* medLivroMag;
  TBtnPesquisa* btnLivroMag;
  TEdit* edtNmLivroMag;
  TLabel* lblImposto;
  TMaskEdit* medCdImposto;
  TBtnPesquisa* btnImposto;
  TEdit* edtNmImposto;
  TADOIBQuery* qryImposto;
  TADOIBStringField* qryImpostoCDIMPOSTONFE;
  TADOIBStringField* qryImpostoSGIMPOSTONFE;
  TDataSource* dtsImposto;

  // Lifecycle (screen/lifecycle.cpp).
  void FormCreate(QObject* sender);
  void FormActivate(QObject* sender);
  void FormClose(QObject* sender, TCloseAction& action);
  void netRegApurContribBeforeConnect(TNetConnection& sender);

  // Report catalogue: its layout rule applied to the controls (screen/layout.cpp).
  void cbbReportNamesChange(QObject* sender);

  // Company, book and tax codes.
  void medCdEmpresaChange(QObject* sender);
  void medCdEmpresaExit(QObject* sender);
  void medLivroMagChange(QObject* sender);
  void medLivroMagExit(QObject* sender);
  void medCdImpostoChange(QObject* sender);
  void medCdImpostoExit(QObject* sender);
  void btnEmpresaBeforePesq(QObject* sender, bool& flag);
  void btnEmpresaAfterPesq(QObject* sender);
  void btnLivroMagBeforePesq(QObject* sender, bool& flag);
  void btnLivroMagAfterPesq(QObject* sender);
  void btnImpostoBeforePesq(QObject* sender, bool& flag);
  void btnImpostoAfterPesq(QObject* sender);
  void Vd_Empresa(bool demand);
  void Vd_LivroMag(bool demand);
  void Vd_Imposto(bool demand);

  // Period and calculation maps.
  void btnDataIniBeforePesq(QObject* sender, bool& flag);
  void btnDataIniAfterPesq(QObject* sender);
  void btnDataFinBeforePesq(QObject* sender, bool& flag);
  void btnDataFinAfterPesq(QObject* sender);
  void depDataIniExit(QObject* sender);
  void depDataFinExit(QObject* sender);
  void Vd_Mapa();

  // Product range.
  void btnProdIniBeforePesq(QObject* sender, bool& flag);
  void btnProdIniAfterPesq(QObject* sender);
  void btnProdFinBeforePesq(QObject* sender, bool& flag);
  void btnProdFinAfterPesq(QObject* sender);
  void medProdIniChange(QObject* sender);
  void medProdIniExit(QObject* sender);
  void medProdFinChange(QObject* sender);
  void medProdFinExit(QObject* sender);
  void Vd_Produto(TMaskEdit* edit, TEdit* nameDisplay, bool demand);

  // Totalisation level.
  void medNvTotExit(QObject* sender);
  void medNvTotKeyPress(QObject* sender, QChar& key);
  void Vd_NvTot(bool demand);

  // Branch and operation-type lists.
  void btnFilialClick(QObject* sender);
  void btnTpOperClick(QObject* sender);
  void rdbTodosFiliClick(QObject* sender);
  void rdbListaFiliClick(QObject* sender);
  void rdbTodosTpOpClick(QObject* sender);
  void rdbListaTpOpClick(QObject* sender);
  void qryTpOperIDENTRSAIDOPGetText(TField& sender, QString& text, bool displayText);

  // Whole-form validation and output commands.
  void Vd_Campos(bool demand);
  void sbtPrintClick(QObject* sender);
  void sbtPreviewClick(QObject* sender);
  void sbtSalvarComoClick(QObject* sender);
  void sbtReportEditClick(QObject* sender);

  // Report query parameters (binding/report_params.cpp) and how the report heading names
  // them (binding/report_heading.cpp).
  void rpddPadraoBeforeGetQueryParams(TParams& params, bool& handled);
  // Registers the twelve parameters with the report pack for the report code (captions, how
  // each shows); the form description calls it before the report list is filled.
  void DeclareReportParams();
  ReportParamBlock rpddPadraoDescribeParams(const TParams& params);

  // What each list group has chosen, beside the groups (screen/list_summary.cpp): the count
  // and the codes, that nothing is chosen while "Lista" is on, or that a change of company
  // emptied the branch list (boFiliEsvaziada, until the branches are chosen again).
  // What a screen reader reads of the controls (screen/accessibility.cpp): each field named
  // by its label, the lookup and calendar buttons and the name displays by what they do or
  // show, each edit's description with its keys and the name its lookup filled in.
  void DescribeForReaders();

  TLabel* lblResumoFili;
  TLabel* lblResumoTpOp;
  bool boFiliEsvaziada = false;
  void MostraListas();

  // Saved parameter sets of the chosen report, per user (screen/variants.cpp): named
  // variants and the last values that passed the whole-form validation. Loading one fills
  // the screen through the same change and exit handlers as typing, in tab order, and stops
  // at the first check that fails.
  TSpeedButton* sbtVariantes;
  QAction* actSalvarVariante;
  QAction* actVariantes;
  QAction* actUltimosValores;
  void actSalvarVarianteExecute(QObject* sender);
  void actVariantesExecute(QObject* sender);
  void actUltimosValoresExecute(QObject* sender);
  // The values of the inputs the chosen report uses, by control name.
  QJsonObject ValoresTela() const;
  void PreencheTela(const QJsonObject& values);
  // Keeps the screen's values as the report's last values. A failure to keep them is not the
  // command's, which goes on; it is shown as a warning naming the file and the cause, once
  // for each fault while the screen lives.
  void GuardaUltimosValores();
  QString m_ultimosValoresFalha;  // the warning shown last

  // The options of a run without windows (erp-host --batch): the company, book, tax, period,
  // product range, level, product listing, regime and the two lists.
  std::vector<TBatchOption> BatchOptions() const override;
};

// The module's exported values.
extern "C" {
LRC47300_EXPORT extern TfrmRegApurContrib* frmRegApurContrib;
LRC47300_EXPORT extern bool boIdCriado;
// The branch list and the operation-type list chosen in the list dialogs.
LRC47300_EXPORT extern QString stListaFili;
LRC47300_EXPORT extern QString stListaTpOper;
// Opens the screen: creates it on the first call of a load of the module, then shows it at
// normal size. An exception of the creation passes to the caller, and the next call tries
// to create the screen again.
LRC47300_EXPORT void IniProc();
}

namespace lrc47300 {

// The open sequence that IniProc runs.
void CriaRegApurContrib();

// The product picture's number of levels and the same number as decimal text, both taken
// when the screen is created.
int PictureLevelCount();
const QString& PictureLevelCountText();

// The unit's start-up and shut-down, paired by a counter so that each takes effect once per
// load: start-up clears boIdCriado on its first call; shut-down empties the level count
// text, stListaTpOper and stListaFili on the call that balances the first start-up.
void Startup();
void Shutdown();

}  // namespace lrc47300
