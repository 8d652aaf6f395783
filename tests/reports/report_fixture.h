#pragma once

#include "platform/kit/testing/recording_interaction.h"
#include "platform/reportpack/reportdesignerdialog.h"
#include "platform/reportpack/reportengine.h"
#include "platform/reportpack/reportlibrary.h"
#include "platform/reportpack/reportsink.h"
#include "platform/screenbase/dtmdbgeral.h"
#include "tests/data/engines.h"

#include <QDate>
#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

// The values the tests that run every title give the demo reports: company 01, book
// 0000000001, tax 50, level 2, products listed, the period from 1 January 2025 to end; every
// other parameter empty.
inline void BindDemoParams(TParams& params, const QDate& end) {
  for (int i = 0; i < params.Count(); ++i) {
    TParam& p = params[i];
    const QString& n = p.Name;
    if (n == QLatin1String("P_DTINICIO"))
      p.SetAsDate(QDate(2025, 1, 1));
    else if (n == QLatin1String("P_DTFINAL"))
      p.SetAsDate(end);
    else if (n == QLatin1String("P_CDEMPRESA"))
      p.SetAsString(QStringLiteral("01"));
    else if (n == QLatin1String("P_CDLIVROMAG"))
      p.SetAsString(QStringLiteral("0000000001"));
    else if (n == QLatin1String("P_CDIMPOSTO"))
      p.SetAsString(QStringLiteral("50"));
    else if (n == QLatin1String("P_NVTOT"))
      p.SetAsString(QStringLiteral("2"));
    else if (n == QLatin1String("P_LISTAPROD"))
      p.SetAsString(QStringLiteral("S"));
    else
      p.SetAsString(QString());
  }
}

// Records every message and pick for the life of the object.
struct RecordingInteractionGuard {
  RecordingInteraction recorder;
  RecordingInteraction::Scope scope{recorder};
};

// Hands every event on, with the issue time and the user fixed, so runs at another minute
// write the same heading.
class FixedHeadingSink final : public ReportSink {
public:
  explicit FixedHeadingSink(std::unique_ptr<ReportSink> sink) : m_sink(std::move(sink)) {}
  void Begin(const ReportHeading& heading) override {
    ReportHeading h = heading;
    h.issued = QDateTime(QDate(2026, 1, 2), QTime(10, 30));
    h.issuedBy = QStringLiteral("auditor");
    m_sink->Begin(h);
  }
  void BeginSection(const ReportQuery& q) override { m_sink->BeginSection(q); }
  void GroupHeader(int level, const QString& text) override { m_sink->GroupHeader(level, text); }
  void Row(ReportRow& values) override { m_sink->Row(values); }
  void TotalRow(int level, const QString& label, const std::vector<QVariant>& values) override {
    m_sink->TotalRow(level, label, values);
  }
  void NoRows(const QString& text) override { m_sink->NoRows(text); }
  void EndSection() override { m_sink->EndSection(); }
  void End() override { m_sink->End(); }
  void Abandon() override { m_sink->Abandon(); }

private:
  std::unique_ptr<ReportSink> m_sink;
};

// A report run as the report pack runs one, on a demo database (SQLite) of the suite's own:
// the shared connection open on it, the designer dialog asking Bind for the values of each
// query, messages recorded, a temporary folder for the files written, the titles shipped.
class DemoReportTest : public ::testing::Test {
protected:
  void SetUp() override {
    QString why;
    const std::optional<DatabaseSettings> db = Database(&why);
    ASSERT_TRUE(db) << why.toStdString();
    UseDatabase(*db);
    dialog.BeforeGetQueryParams = [this](TParams& params, bool&) { Bind(params); };
    ctx.dialog = &dialog;
    ctx.db = dtmDBGeral().Database();
  }
  // The values a query of the report runs with.
  virtual void Bind(TParams& params) = 0;
  // The database the reports run on: the suite's demo database, unless a test needs rows of
  // its own (a database made in dir, say).
  virtual std::optional<DatabaseSettings> Database(QString* why) {
    return DemoDatabase(TestEngine::SQLite, why);
  }

  // The report definitions of reports/, with the user's copies kept in userRoot (none there
  // by default).
  static ReportLibrary Library(const QString& userRoot = QStringLiteral("/none")) {
    return ReportLibrary({QStringLiteral(LRC_SOURCE_DIR "/reports")}, userRoot);
  }
  // Every title of the screen, in its order.
  static std::vector<ReportDefinition> Titles() { return Library().Load(QStringLiteral("LRC473")); }
  // One title of the screen; nullopt when it has none of that name.
  static std::optional<ReportDefinition> Title(const QString& title,
                                               const QString& userRoot = QStringLiteral("/none")) {
    return Library(userRoot).Find(QStringLiteral("LRC473"), title);
  }

  QTemporaryDir dir;
  TReportDesignerDialog dialog;
  ReportRunContext ctx;
  RecordingInteractionGuard guard;
};
