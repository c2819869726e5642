/*
 * Tabs that don't fit are reached by scroll buttons, since none is stretched.
 */
#include "ui/CustomTabCtrl.h"

CCustomTabCtrl::CCustomTabCtrl(QWidget* parent) : QTabBar(parent)
{
    setExpanding(false);
    setDrawBase(true);
    setUsesScrollButtons(true);
}
