#pragma once

#include <QString>

// The application's look from the "appearance" default. Main thread, with a
// QApplication.
namespace orvanta::main {

// "dark" and "light" (exactly so) set the Fusion style with a dark or light
// palette; anything else brings back the platform's style and palette as
// they were at the first call. Setting what is already set does nothing.
void applyAppearance(const QString& value);

}  // namespace orvanta::main
