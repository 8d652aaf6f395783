#include "platform/reportpack/reportsink.h"

#include "platform/kit/environment.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// The events of a run go to the writer's thread in batches through a queue of a few
// batches: the query waits only when the writer is that far behind, and the writer only
// when the query has nothing new. Batches are reused, so a run allocates a handful of them
// whatever its rows.
class ThreadedSink final : public ReportSink {
public:
  explicit ThreadedSink(std::unique_ptr<ReportSink> sink) : m_sink(std::move(sink)) {}
  ~ThreadedSink() override { stop(); }

  void Begin(const ReportHeading& heading) override {
    m_heading = heading;
    m_thread = std::thread([this] { work(); });
    push(Kind::Begin);
  }
  void BeginSection(const ReportQuery& query) override {
    // The product picture is read from the database on the connection's thread, so the
    // writer's thread finds it read (and a database without one fails here, as the writer
    // would).
    for (const ReportColumn& c : query.columns)
      if (c.format == ReportFormat::Product) {
        (void)DBPict(TPictType::Produto);
        break;
      }
    push(Kind::BeginSection).query = &query;
  }
  void GroupHeader(int level, const QString& text) override {
    Event& e = push(Kind::GroupHeader);
    e.level = level;
    e.text = text;
  }
  // The row's values change places with those of the event the batch held before (the
  // vector and its texts' room go back to the caller, to be filled again).
  void Row(ReportRow& values) override { push(Kind::Row).row.swap(values); }
  void TotalRow(int level, const QString& label, const std::vector<QVariant>& values) override {
    Event& e = push(Kind::TotalRow);
    e.level = level;
    e.text = label;
    e.values = values;
  }
  void NoRows(const QString& text) override { push(Kind::NoRows).text = text; }
  void EndSection() override { push(Kind::EndSection); }

  // The writer finishes on its thread; its failure is the run's.
  void End() override {
    push(Kind::End);
    publish();
    m_thread.join();
    if (m_failure) std::rethrow_exception(m_failure);
  }

  void Abandon() override {
    stop();
    m_sink->Abandon();
  }

private:
  enum class Kind { Begin, BeginSection, GroupHeader, Row, TotalRow, NoRows, EndSection, End };
  struct Event {
    Kind kind = Kind::Row;
    int level = 0;
    const ReportQuery* query = nullptr;
    QString text;
    ReportRow row;
    std::vector<QVariant> values;  // of a total line
  };
  struct Batch {
    std::vector<Event> events;
    std::size_t used = 0;
  };
  static constexpr std::size_t kBatch = 128;  // events a batch
  static constexpr std::size_t kQueued = 2;   // batches waiting for the writer, at most

  // The next event of the batch being filled; a full batch goes to the writer first.
  Event& push(Kind kind) {
    if (m_failed.load(std::memory_order_relaxed)) rethrow();
    if (!m_filling) {
      m_filling = takeFree();
    } else if (m_filling->used == kBatch) {
      publish();
      m_filling = takeFree();
    }
    if (m_filling->events.size() == m_filling->used) m_filling->events.emplace_back();
    Event& e = m_filling->events[m_filling->used++];
    e.kind = kind;
    return e;
  }

  void publish() {
    if (!m_filling) return;
    std::unique_lock<std::mutex> lock(m_lock);
    m_toReader.wait(lock, [&] { return m_full.size() < kQueued || m_failure; });
    if (m_failure) {
      lock.unlock();
      rethrow();
    }
    m_full.push_back(std::move(m_filling));
    m_toWriter.notify_one();
  }

  std::unique_ptr<Batch> takeFree() {
    {
      const std::lock_guard<std::mutex> lock(m_lock);
      if (!m_free.empty()) {
        std::unique_ptr<Batch> b = std::move(m_free.back());
        m_free.pop_back();
        b->used = 0;
        return b;
      }
    }
    auto b = std::make_unique<Batch>();
    b->events.reserve(kBatch);
    return b;
  }

  [[noreturn]] void rethrow() {
    const std::lock_guard<std::mutex> lock(m_lock);
    std::rethrow_exception(m_failure);
  }

  void work() {
    try {
      for (;;) {
        std::unique_ptr<Batch> b;
        {
          std::unique_lock<std::mutex> lock(m_lock);
          m_toWriter.wait(lock, [&] { return !m_full.empty() || m_stop; });
          if (m_stop) return;
          b = std::move(m_full.front());
          m_full.pop_front();
          m_toReader.notify_one();
        }
        for (std::size_t i = 0; i < b->used; ++i)
          if (!deliver(b->events[i])) return;
        const std::lock_guard<std::mutex> lock(m_lock);
        m_free.push_back(std::move(b));
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(m_lock);
      m_failure = std::current_exception();
      m_failed = true;
      m_toReader.notify_one();
    }
  }

  // Hands one event to the writer; false after the last.
  bool deliver(Event& e) {
    switch (e.kind) {
      case Kind::Begin:
        m_sink->Begin(m_heading);
        break;
      case Kind::BeginSection:
        m_sink->BeginSection(*e.query);
        break;
      case Kind::GroupHeader:
        m_sink->GroupHeader(e.level, e.text);
        break;
      case Kind::Row:
        m_sink->Row(e.row);
        break;
      case Kind::TotalRow:
        m_sink->TotalRow(e.level, e.text, e.values);
        break;
      case Kind::NoRows:
        m_sink->NoRows(e.text);
        break;
      case Kind::EndSection:
        m_sink->EndSection();
        break;
      case Kind::End:
        m_sink->End();
        return false;
    }
    return true;
  }

  // Stops the writer's thread where it is.
  void stop() {
    if (!m_thread.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(m_lock);
      m_stop = true;
      m_toWriter.notify_one();
    }
    m_thread.join();
  }

  std::unique_ptr<ReportSink> m_sink;
  ReportHeading m_heading;
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_toWriter, m_toReader;
  std::deque<std::unique_ptr<Batch>> m_full;  // for the writer, in order
  std::vector<std::unique_ptr<Batch>> m_free;
  std::unique_ptr<Batch> m_filling;  // the query's
  bool m_stop = false;
  std::exception_ptr m_failure;
  std::atomic<bool> m_failed{false};
};

}  // namespace

std::unique_ptr<ReportSink> MakeThreadedSink(std::unique_ptr<ReportSink> sink) {
  return std::make_unique<ThreadedSink>(std::move(sink));
}
