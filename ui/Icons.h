#pragma once

#include <QIcon>

// The program's own icons, compiled in.

// The application icon: a magnifier over an index card, at every size shipped.
QIcon LumidexIcon();
// The menu button's icon: its normal look, and its hover look as the active
// mode, which a flat tool button shows while the pointer is over it.
QIcon MenuButtonIcon();
