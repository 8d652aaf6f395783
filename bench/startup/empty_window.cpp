// An empty Qt window of the host's main window size: prints "first-paint <ns>" (CLOCK_MONOTONIC)
// once it has painted, and quits. The start-up benchmark's yardstick.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace {
class Window : public QWidget {
protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Paint && !m_seen) {
      m_seen = true;
      QTimer::singleShot(0, this, [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("first-paint %lld\n",
                    static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
        QCoreApplication::exit(0);
      });
    }
    return QWidget::event(e);
  }

private:
  bool m_seen = false;
};
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window w;
  w.resize(1100, 720);  // the host's main window
  w.show();
  return QApplication::exec();
}
