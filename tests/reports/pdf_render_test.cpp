// The PDF files as strict readers take them: qpdf --check finds nothing wrong, and every page
// that poppler renders from the file is the page the preview draws with QPainter, compared
// pixel by pixel (in small blocks, which absorbs the two rasterizers' antialiasing): a glyph
// shifted by a wrong side bearing or missing a part of a composite (an accent) shows.
#include "tests/data/engines.h"
#include "tests/reports/report_fixture.h"

#include "platform/reportpack/reportengine.h"
#include "platform/reportpack/reportpdf.h"
#include "platform/reportpack/reportsink.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRawFont>

#include <charconv>
#include <cmath>
#include <iomanip>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr int kDpi = 150;
// Levels of smoothed ink by which the two renderings of a page may differ: the same page
// differs by 86 at most (antialiasing), a glyph without its accent or shifted by a lost side
// bearing by 170 and more.
constexpr int kTolerance = 120;

QString run(const QString& program, const QStringList& args, int* status = nullptr) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  const bool done = p.waitForFinished(120000);
  if (status) *status = done && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QString::fromUtf8(p.readAll());
}

// The pages poppler renders from a PDF, in gray.
std::vector<QImage> rendered(const QString& pdf, const QString& folder) {
  const QString prefix = folder + QStringLiteral("/p");
  int status = 0;
  const QString out = run(
      QStringLiteral("pdftoppm"),
      {QStringLiteral("-r"), QString::number(kDpi), QStringLiteral("-gray"), pdf, prefix}, &status);
  EXPECT_EQ(status, 0) << out.toStdString();
  QStringList files = QDir(folder).entryList({QStringLiteral("p-*.pgm")}, QDir::Files);
  std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<QImage> pages;
  for (const QString& f : files) {
    pages.push_back(
        QImage(folder + QLatin1Char('/') + f).convertToFormat(QImage::Format_Grayscale8));
    QFile::remove(folder + QLatin1Char('/') + f);
  }
  return pages;
}

// A picture smoothed by a 3 x 3 box twice (about a Gaussian of one pixel): what the two
// rasterizers' antialiasing and subpixel placement make of the same edge comes close.
std::vector<int> smoothed(const QImage& image, int w, int h) {
  std::vector<int> a(std::size_t(w) * std::size_t(h)), b(a.size());
  for (int y = 0; y < h; ++y) {
    const uchar* line = image.constScanLine(y);
    for (int x = 0; x < w; ++x) a[std::size_t(y) * std::size_t(w) + std::size_t(x)] = 255 - line[x];
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int yy = std::clamp(y + dy, 0, h - 1), xx = std::clamp(x + dx, 0, w - 1);
            sum += a[std::size_t(yy) * std::size_t(w) + std::size_t(xx)];
          }
        b[std::size_t(y) * std::size_t(w) + std::size_t(x)] = sum / 9;
      }
    a.swap(b);
  }
  return a;
}

// Pixels whose smoothed ink differs by more than `tolerance` levels, and the largest
// difference; pixels beyond one picture's edge are left out (the two round the page's size
// apart by a pixel).
struct Difference {
  int pixels = 0;
  int largest = 0;
};
Difference compare(const QImage& a, const QImage& b, int tolerance) {
  const int w = std::min(a.width(), b.width()), h = std::min(a.height(), b.height());
  const std::vector<int> sa = smoothed(a, w, h), sb = smoothed(b, w, h);
  Difference d;
  for (std::size_t i = 0; i < sa.size(); ++i) {
    const int diff = std::abs(sa[i] - sb[i]);
    d.largest = std::max(d.largest, diff);
    if (diff > tolerance) ++d.pixels;
  }
  return d;
}

QImage grayOf(const QImage& i) {
  return i.convertToFormat(QImage::Format_Grayscale8);
}

class PdfReaders : public DemoReportTest {
protected:
  void Bind(TParams& params) override { BindDemoParams(params, QDate(2025, 3, 31)); }
};

// The numbers of the content streams (positions, advances) are written from their
// thousandths where that is exact: the same text as the double's own digits at three
// decimals, for numbers of every size, halves of a thousandth and their neighbours included.
TEST(PdfNumbers, AreWrittenAsTheirDigitsAtThreeDecimals) {
  auto reference = [](double v) {
    if (std::fabs(v) < 0.0005) v = 0;
    char b[400];
    const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, 3);
    char* end = r.ptr;
    while (end > b && end[-1] == '0') --end;
    if (end > b && end[-1] == '.') --end;
    return std::string(b, end);
  };
  std::vector<double> values = {0,     -0.0,   0.0005,      -0.0005, 0.0004999, 1.0005,
                                2.5,   -17.25, 999999.9995, 1e6,     -1e6,      123456789.123,
                                0.001, 841.89, 595.276,     1e300};
  std::mt19937_64 random(47300);
  std::uniform_real_distribution<double> any(-2e6, 2e6);
  for (int i = 0; i < 200000; ++i) {
    const double v = any(random) / std::pow(10.0, double(random() % 7));
    values.push_back(v);
    const double half = (std::floor(v * 1000) + 0.5) / 1000;  // about a half of a thousandth
    values.push_back(half);
    values.push_back(std::nextafter(half, 1e300));
    values.push_back(std::nextafter(half, -1e300));
  }
  for (const double v : values) {
    std::string got;
    AppendPdfNumber(got, v);
    ASSERT_EQ(got, reference(v)) << std::setprecision(17) << v;
  }
}

TEST_F(PdfReaders, EveryTitlePassesQpdfAndRendersAsThePreviewDrawsIt) {
  const std::vector<ReportDefinition> defs = Titles();
  ASSERT_EQ(defs.size(), 21u);
  for (const ReportDefinition& d : defs) {
    SCOPED_TRACE(d.title.toStdString());
    const QString pdf = dir.filePath(QStringLiteral("%1.pdf").arg(d.order));
    std::vector<QImage> painted;
    {
      FixedHeadingSink sink(MakePdfSink(pdf, d.landscape, true));
      RunReport(d, sink, ctx);
    }
    int status = 0;
    const QString check = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}, &status);
    EXPECT_EQ(status, 0) << check.toStdString();
    EXPECT_FALSE(check.contains(QStringLiteral("WARNING"))) << check.toStdString();
    const std::vector<QImage> fromFile = rendered(pdf, dir.path());
    {
      FixedHeadingSink sink(
          MakePageImageSink(ReportPageLayout(d.landscape), kDpi,
                            [&](const QImage& page) { painted.push_back(grayOf(page)); }));
      // "Página x de y" as the PDF says it, which counts its pages as it goes.
      ReportRunContext counted = ctx;
      counted.pages = int(fromFile.size());
      RunReport(d, sink, counted);
    }
    ASSERT_EQ(fromFile.size(), painted.size());
    for (std::size_t p = 0; p < painted.size(); ++p) {
      const Difference diff = compare(fromFile[p], painted[p], kTolerance);
      EXPECT_EQ(diff.pixels, 0) << "page " << p + 1 << ": the largest difference is "
                                << diff.largest;
    }
  }
}

}  // namespace

namespace {

// A page of accented texts (composite glyphs: a letter and its accent) in a monospaced and a
// proportional font, written by the PDF writer and drawn by QPainter from the same glyphs at
// the same places. The subset of each font keeps every glyph's outline, its parts and its
// metrics: DejaVu Sans Mono lost the left side bearing of most glyphs kept, and a composite
// glyph without its parts loses its accent.
TEST_F(PdfReaders, AccentedTextsInAMonospacedAndAProportionalFontRenderAsQPainterDrawsThem) {
  const QStringList lines = {QStringLiteral("Ação é já: çÇ ãÃ õÕ âÂ êÊ ôÔ à ü ñÑ"),
                             QStringLiteral("Não cumulativo; Família; Período; Contribuições"),
                             QStringLiteral("Pré-validação 0123456789 (R$ 1.234,56) §ºª")};
  const QSizeF page(595, 842);
  for (const char* family : {"DejaVu Sans Mono", "DejaVu Sans"}) {
    SCOPED_TRACE(family);
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(14);
    const QRawFont raw = QRawFont::fromFont(font);
    ASSERT_TRUE(raw.isValid());
    ASSERT_EQ(raw.familyName(), QString::fromLatin1(family)) << "the font is installed";
    const QString pdf = dir.filePath(QStringLiteral("acentos.pdf"));
    QImage painted(QSize(int(std::lround(page.width() * kDpi / 72.0)),
                         int(std::lround(page.height() * kDpi / 72.0))),
                   QImage::Format_RGB32);
    painted.fill(Qt::white);
    {
      QFile out(pdf);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      PdfWriter writer(out, page, QStringLiteral("Acentos"), QStringLiteral("teste"));
      writer.BeginPage();
      const int f = writer.FontOf(raw);
      QPainter painter(&painted);
      painter.scale(kDpi / 72.0, kDpi / 72.0);
      double y = 60;
      for (const QString& text : lines) {
        const QList<quint32> glyphs = raw.glyphIndexesForString(text);
        ASSERT_EQ(glyphs.size(), text.size());
        writer.BeginText(f, 14);
        writer.Show(QPointF(40, y), glyphs.constData(), std::size_t(glyphs.size()),
                    reinterpret_cast<const char16_t*>(text.utf16()));
        writer.EndText();
        QList<QPointF> positions;
        double x = 40;
        for (const quint32 g : glyphs) {
          positions << QPointF(x, y);
          x += writer.Advance(f, g) * 14 / 1000.0;
        }
        QGlyphRun run;
        run.setRawFont(raw);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        painter.drawGlyphRun(QPointF(0, 0), run);
        y += 30;
      }
      writer.EndPage();
      writer.Finish();
    }
    int status = 0;
    const QString check = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}, &status);
    EXPECT_EQ(status, 0) << check.toStdString();
    const std::vector<QImage> fromFile = rendered(pdf, dir.path());
    ASSERT_EQ(fromFile.size(), 1u);
    const Difference diff = compare(fromFile[0], grayOf(painted), kTolerance);
    EXPECT_EQ(diff.pixels, 0) << "the largest difference is " << diff.largest;
  }
}

}  // namespace
