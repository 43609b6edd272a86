// The application icon (resource 128 of the Windows build): the PNGs of ui/resources in every size
// it is drawn at, 16 to 256 pixels.
#pragma once

#include <QIcon>

QIcon LoadAppIcon();
