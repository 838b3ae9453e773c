// Renders the card as the user sees it, in light and dark, to PNG files for
// the README and the software centres' screenshots: a note of a few lines,
// pinned, with the grid button showing.
//
//   cardwick-card-render [folder]      (default: shots/card)
//
// Writes card-light.png and card-dark.png at twice the card's points.

#include "Appearance.h"
#include "BoundedTextView.h"
#include "CardContentView.h"
#include "CardPanel.h"
#include "GridButton.h"
#include "RootContainer.h"
#include "ToastView.h"
#include "UserDefaults.h"
#include "window/NullWindowSystem.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As on a HiDPI screen, so that the pictures stay sharp when scaled down.
    qputenv("QT_SCALE_FACTOR", "2");
    // No desktop portal: the appearance is set below, not asked for.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"shots/card"_s;
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }
    QTemporaryDir config; // the panel's defaults, never the user's own
    if (!config.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }

    bool ok = true;
    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        AppearanceMonitor::instance().setOverride(appearance);
        UserDefaults defaults(config.path());
        NullWindowSystem windowSystem;
        CardPanel panel(defaults, windowSystem);
        auto* face = new CardContentView;
        auto* grid = new QWidget;
        auto* root = new RootContainer(face, grid, new ToastView);
        panel.setContent(root);
        grid->hide();
        face->textView()->replaceText(
            u"Pick up the framed “Harbor at Dusk” print — Thursday before noon.\n"
            "Buy: linen thread, two brass hinges, beeswax.\n\n"
            "Ask Margo whether the front desk opens at eight."_s);
        face->setPinVisible(true);
        face->gridButton()->setOpacity(1.0);
        QCoreApplication::processEvents();

        const QImage shot = panel.grab().toImage();
        const QString path = QDir(folder).filePath(
            appearance == Appearance::Dark ? u"card-dark.png"_s : u"card-light.png"_s);
        if (shot.isNull() || !shot.save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ok = false;
            continue;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return ok ? 0 : 1;
}
