#pragma once

#include "platform/base/export.h"

#include <QColor>
#include <QPalette>
#include <QSize>

// The host's look: Qt's Fusion style with control borders that stand out from what lies
// around them, and a palette in which every text reaches a contrast of 4.5:1 against the
// background it is drawn on (disabled texts included) and every control border 3:1
// (WCAG 2.1 AA), in the light theme and in a high-contrast one.
enum class TTheme { Light, HighContrast };

HOSTKIT_EXPORT QPalette HostPalette(TTheme theme);
// The border of enabled edits, combo boxes, buttons, check boxes and radio buttons.
HOSTKIT_EXPORT QColor ControlBorderColor(TTheme theme);
// Sets the style and the palette of the application; call before the first window is made.
HOSTKIT_EXPORT void ApplyHostLook(TTheme theme);

// The contrast ratio of two opaque colours as WCAG 2.1 defines it, from 1 to 21.
HOSTKIT_EXPORT double ContrastRatio(const QColor& a, const QColor& b);

class QWidget;
// Resizes a window that is about to open to size or, where its screen has less room, to the
// room there is: the screen's available geometry less an allowance for the window frame.
// Returns false when size did not fit (the caller may then show the window maximised).
HOSTKIT_EXPORT bool ResizeWithinScreen(QWidget* window, const QSize& size);
