#pragma once

#include <QTabBar>

// The window's strip of category tabs. A tab bar of the program's own so the
// strip has a type to find and extend; it adds nothing to QTabBar yet but the
// fixed look the window wants: tabs from the left, never stretched.
class CCustomTabCtrl : public QTabBar {
    Q_OBJECT

public:
    explicit CCustomTabCtrl(QWidget* parent = nullptr);
};
