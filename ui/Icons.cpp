#include "ui/Icons.h"

// The icons live in a resource of the window library; a static library only
// brings along what the program refers to, so the resource is named here.
static void LoadIconResource()
{
    static const bool loaded = [] {
        Q_INIT_RESOURCE(lumidex);
        return true;
    }();
    (void)loaded;
}

QIcon LumidexIcon()
{
    LoadIconResource();
    QIcon icon;
    for (const char* size : {"16", "32", "48"})
        icon.addFile(QStringLiteral(":/icons/lumidex-%1.png").arg(QLatin1String(size)));
    return icon;
}

QIcon MenuButtonIcon()
{
    LoadIconResource();
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/menu-button.png"), {}, QIcon::Normal);
    icon.addFile(QStringLiteral(":/icons/menu-button@2x.png"), {}, QIcon::Normal);
    icon.addFile(QStringLiteral(":/icons/menu-button-hover.png"), {}, QIcon::Active);
    icon.addFile(QStringLiteral(":/icons/menu-button-hover@2x.png"), {}, QIcon::Active);
    return icon;
}
