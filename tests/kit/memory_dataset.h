#pragma once

#include "platform/base/exceptions.h"
#include "platform/data/dataset.h"

#include <QVariant>

#include <algorithm>
#include <functional>
#include <vector>

// A data set whose rows are made on demand by a function, delivered as the data set asks for
// them. It counts what it was asked for, so a test can show that a dialog fetched only what
// it showed, and can fail a chosen fetch to stand for a lost connection.
class MemoryDataSet : public TDataSet {
public:
  using RowFn = std::function<std::vector<QVariant>(int row)>;

  MemoryDataSet(int rowCount, RowFn make) : m_count(rowCount), m_make(std::move(make)) {}
  explicit MemoryDataSet(std::vector<std::vector<QVariant>> rows)
      : m_count(static_cast<int>(rows.size())),
        m_make([rows = std::move(rows)](int row) { return rows[static_cast<std::size_t>(row)]; }) {}

  int fetchCalls = 0;       // DoFetch calls since the data set was made
  int failOnFetchCall = 0;  // this DoFetch call raises EDatabaseError; 0: none

protected:
  void DoOpen() override { m_next = 0; }
  bool DoFetch(int count) override {
    ++fetchCalls;
    if (fetchCalls == failOnFetchCall)
      throw EDatabaseError(QStringLiteral("A conexão com o banco de dados foi perdida."));
    const int end = std::min(m_count, m_next + count);
    for (; m_next < end; ++m_next) AppendRow(m_make(m_next));
    return m_next < m_count;
  }

private:
  int m_count;
  RowFn m_make;
  int m_next = 0;
};
