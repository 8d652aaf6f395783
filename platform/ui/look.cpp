/*
 * Gives the application its look: a Fusion-based proxy style that paints stronger borders over
 * Fusion's own, and a palette for each theme. ApplyHostLook joins the two, taking the border from
 * ControlBorderColor and the colours from HostPalette for the same theme, so that they match.
 * ContrastRatio, built on the channel and luminance helpers, measures a pair of colours, and
 * ResizeWithinScreen fits a window to its screen; neither takes part in setting the look.
 */
#include "platform/ui/look.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOption>

#include <cmath>
#include <memory>

namespace {

// Fusion draws the frames of controls in the window colour darkened by 40 % (2:1 on its
// grey); this style draws them again, while the control is enabled and not focused, in the
// theme's border colour. Focus keeps Fusion's highlighted outline; a disabled control keeps
// its faint frame, which tells it apart.
class HostStyle final : public QProxyStyle {
public:
  explicit HostStyle(QColor border)
      : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), m_border(border) {}

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    // Fusion paints first, so that the outlines below land on top of its frame instead of being
    // covered by it.
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    const bool enabled = option->state & State_Enabled;
    const bool focused = option->state & State_HasFocus;
    if (!enabled) return;
    switch (element) {
      case PE_FrameLineEdit:
        // Focus is tested for this element alone, which leaves Fusion's highlighted outline
        // visible; the cases below draw in either state.
        if (!focused) outline(painter, option->rect, 2);
        break;
      case PE_PanelButtonCommand:
        outline(painter, option->rect, 2);
        break;
      case PE_IndicatorCheckBox:
        outline(painter, option->rect, 0);
        break;
      case PE_IndicatorRadioButton: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(QPen(m_border, 1));
        painter->setBrush(Qt::NoBrush);
        // A pen 1 wide is centred on its path, so the half-pixel inset keeps the ring inside the
        // rectangle: a 13 by 13 indicator gets a 12 by 12 ellipse.
        painter->drawEllipse(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
        break;
      }
      default:
        break;
    }
  }

private:
  void outline(QPainter* painter, const QRect& rect, qreal radius) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // Puts the pen on pixel centres. With the rectangle one pixel smaller, a 100 by 20 frame at
    // 0,0 is traced from 0.5 to 99.5 and from 0.5 to 19.5, so the stroke fills the outermost
    // pixels and no more.
    painter->translate(0.5, 0.5);
    painter->setPen(QPen(m_border, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(rect.adjusted(0, 0, -1, -1)), radius, radius);
    painter->restore();
  }

  QColor m_border;
};

// Turns an sRGB channel (0 to 255) into linear light (0 to 1): 10 is 0.039, on the straight part,
// and gives about 0.003; 255 gives 1.
double channel(int c) {
  const double s = c / 255.0;
  return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// Writes the disabled group too, so a disabled colour that differs must be set after this call.
void setAll(QPalette& p, QPalette::ColorRole role, const QColor& c) {
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    p.setColor(group, role, c);
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  // The 0.05 keeps the divisor above zero, and the larger value goes on top, so the order of the
  // arguments does not matter: black and white give 1.05 / 0.05 = 21.
  const double la = luminance(a) + 0.05;
  const double lb = luminance(b) + 0.05;
  return la > lb ? la / lb : lb / la;
}

QColor ControlBorderColor(TTheme theme) {
  return theme == TTheme::HighContrast ? QColor(Qt::black) : QColor(0x76, 0x76, 0x76);
}

QPalette HostPalette(TTheme theme) {
  if (theme == TTheme::HighContrast) {
    QPalette p(Qt::black, Qt::white);
    setAll(p, QPalette::Window, Qt::white);
    setAll(p, QPalette::WindowText, Qt::black);
    setAll(p, QPalette::Base, Qt::white);
    setAll(p, QPalette::AlternateBase, QColor(0xe6, 0xe6, 0xe6));
    setAll(p, QPalette::Text, Qt::black);
    setAll(p, QPalette::Button, Qt::white);
    setAll(p, QPalette::ButtonText, Qt::black);
    setAll(p, QPalette::BrightText, Qt::white);
    setAll(p, QPalette::ToolTipBase, QColor(0xff, 0xff, 0xc0));
    setAll(p, QPalette::ToolTipText, Qt::black);
    setAll(p, QPalette::PlaceholderText, QColor(0x4d, 0x4d, 0x4d));
    setAll(p, QPalette::Highlight, QColor(0x00, 0x00, 0x80));
    setAll(p, QPalette::HighlightedText, Qt::white);
    setAll(p, QPalette::Link, QColor(0x00, 0x00, 0xa0));
    setAll(p, QPalette::Light, Qt::white);
    setAll(p, QPalette::Midlight, QColor(0xcc, 0xcc, 0xcc));
    setAll(p, QPalette::Mid, QColor(0x60, 0x60, 0x60));
    setAll(p, QPalette::Dark, QColor(0x40, 0x40, 0x40));
    setAll(p, QPalette::Shadow, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      p.setColor(QPalette::Disabled, role, QColor(0x5c, 0x5c, 0x5c));
    p.setColor(QPalette::Disabled, QPalette::Base, Qt::white);
    return p;
  }
  // Needed only to ask for its palette, which is copied out before the style is destroyed.
  std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette p = fusion->standardPalette();
  // Fusion's disabled texts (#bebebe on #efefef, 1.6:1) and its placeholder grey fall short;
  // its selection blue under white text too.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, QColor(0x69, 0x69, 0x69));
  setAll(p, QPalette::PlaceholderText, QColor(0x69, 0x69, 0x69));
  setAll(p, QPalette::Highlight, QColor(0x1d, 0x63, 0x9b));
  setAll(p, QPalette::HighlightedText, Qt::white);
  return p;
}

void ApplyHostLook(TTheme theme) {
  // The application takes ownership of the style.
  QApplication::setStyle(new HostStyle(ControlBorderColor(theme)));
  QApplication::setPalette(HostPalette(theme));
}

bool ResizeWithinScreen(QWidget* window, const QSize& size) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) {
    window->resize(size);
    return true;
  }
  // The frame a window manager puts around a window, in the window's own pixels: measured
  // once the window has been shown, else a title bar and borders of the usual size.
  QSize frame = window->frameGeometry().size() - window->geometry().size();
  if (frame.width() <= 0 && frame.height() <= 0) frame = QSize(16, 40);
  const QSize room = screen->availableGeometry().size() - frame;
  // Each dimension is limited on its own: with 1366 by 728 available and a frame of 16 by 40, the
  // room is 1350 by 688, so 1400 by 600 becomes 1350 by 600 and the result is false.
  window->resize(size.boundedTo(room));
  return size.width() <= room.width() && size.height() <= room.height();
}
