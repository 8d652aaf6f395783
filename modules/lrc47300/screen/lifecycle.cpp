// The module's entry, the screen's creation, activation and closing, and the unit's
// start-up and shut-down.

#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "platform/kit/dbpicture.h"
#include "platform/kit/environment.h"
#include "platform/screenbase/application.h"

#include <optional>

// Module values. All are constant-initialised: nothing runs before the unit's start-up.
extern "C" {
LRC47300_EXPORT constinit TfrmRegApurContrib* frmRegApurContrib = nullptr;
LRC47300_EXPORT constinit bool boIdCriado = false;
LRC47300_EXPORT constinit QString stListaFili;
LRC47300_EXPORT constinit QString stListaTpOper;
}

namespace {
constinit std::optional<TDBPicture> g_productPicture;
constinit int g_levelCount = 0;
constinit QString g_levelCountText;
// Pairs the unit's start-up and shut-down calls (0: not started).
constinit int g_unitCounter = 0;

// At the exit of a process that holds the unit, the C++ run time may destroy the values
// above before the unit's shut-down runs; this marker, destroyed before them, tells the
// shut-down that nothing is left to empty. (On unloading, the shut-down runs first.)
constinit bool g_valuesGone = false;
struct ValuesGoneMarker {
  constexpr ValuesGoneMarker() = default;
  ~ValuesGoneMarker() { g_valuesGone = true; }
};
constinit ValuesGoneMarker g_valuesGoneMarker;
}  // namespace

namespace lrc47300 {

int PictureLevelCount() {
  return g_levelCount;
}
const QString& PictureLevelCountText() {
  return g_levelCountText;
}

void Startup() {
  if (g_unitCounter-- == 0) boIdCriado = false;
}

void Shutdown() {
  if (++g_unitCounter == 0 && !g_valuesGone) {
    g_levelCountText.clear();
    stListaTpOper.clear();
    stListaFili.clear();
  }
}

void CriaRegApurContrib() {
  Application().SetCursor(crHourGlass);
  if (!boIdCriado) {
    Application().CreateForm(frmRegApurContrib);
    boIdCriado = true;
  }
  frmRegApurContrib->Show();
  frmRegApurContrib->SetWindowState(TWindowState::wsNormal);
  Application().SetCursor(crDefault);
}

}  // namespace lrc47300

extern "C" LRC47300_EXPORT void IniProc() {
  lrc47300::CriaRegApurContrib();
}

// The unit's start-up and shut-down run when the module is loaded and unloaded.
__attribute__((constructor)) static void lrc47300UnitStartup() {
  lrc47300::Startup();
}
__attribute__((destructor)) static void lrc47300UnitShutdown() {
  lrc47300::Shutdown();
}

TfrmRegApurContrib::~TfrmRegApurContrib() {
  // A screen that the host destroyed is forgotten, so the next IniProc creates a new one
  // instead of showing a destroyed one.
  if (frmRegApurContrib == this) {
    frmRegApurContrib = nullptr;
    boIdCriado = false;
  }
}

void TfrmRegApurContrib::FormCreate(QObject* sender) {
  TfrmDadosGerRel::FormCreate(sender);
  netRegApurContrib->SetConnected(true);
  g_productPicture.emplace(DBPict(TPictType::Produto));
  g_levelCountText = QString::number(g_productPicture->GetTtNiveis());
  g_levelCount = g_productPicture->GetTtNiveis();
  medProdIni->SetEditMask(DBPict(TPictType::Produto));
  medProdFin->SetEditMask(DBPict(TPictType::Produto));
  qryProdutoCDARVPROD->EditMask = DBPict(TPictType::Produto);
}

void TfrmRegApurContrib::FormActivate(QObject* sender) {
  TfrmDadosGerRel::FormActivate(sender);
  cbbReportNamesChange(cbbReportNames);
}

void TfrmRegApurContrib::FormClose(QObject* sender, TCloseAction& action) {
  TfrmDadosGerRel::FormClose(sender, action);
  // A close put off until the running command ends disconnects then.
  if (action != caNone) netRegApurContrib->SetConnected(false);
}

void TfrmRegApurContrib::netRegApurContribBeforeConnect(TNetConnection& /*sender*/) {
  netRegApurContrib->Host = WebURL();
  netRegApurContrib->Port = WebPort();
}
