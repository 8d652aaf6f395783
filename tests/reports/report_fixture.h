#pragma once

#include "platform/kit/testing/recording_interaction.h"
#include "platform/reportpack/reportsink.h"

#include <QDate>
#include <QDateTime>

#include <memory>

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
  void Row(const std::vector<QVariant>& values) override { m_sink->Row(values); }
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
