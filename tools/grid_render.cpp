// Renders the grid as the card shows it, in light and dark, to PNG files for
// a reviewer's eye: a dozen notes of mixed lengths, one pinned, one active,
// scrolled part-way, and a second pair caught in the middle of a delete.
//
//   cardwick-grid-render [folder]      (default: shots/grid)

#include "Appearance.h"
#include "CardColors.h"
#include "GridContentView.h"
#include "NoteThumbView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
// Image sizes are multiplied by this and the same value is set as their device pixel ratio, so
// drawing code keeps working in points: a 460 by 280 grid becomes an image of 920 by 560 pixels.
constexpr qreal scale = 2; // render at twice the card's points, as on a HiDPI screen

QList<Note> sampleNotes() {
    const QStringList bodies{
        u"Call the dentist before Friday"_s,
        u"Parking: level 3, row F"_s,
        u"Meeting moved to 14:30"_s,
        u"Book: The Remains of the Day"_s,
        u"Return the library books"_s,
        u"Pay the electricity bill"_s,
        u"Ideas for the talk: start with the map, not the numbers. Keep it under twenty "
        "minutes. Ask Priya about the diagram. End on the question, not the answer; leave "
        "time for people to argue."_s,
        u"Wi-Fi at the cabin\nnetwork: larchwood\npassword on the fridge"_s,
        u"Groceries: oat milk, lemons, basil, the good bread from the corner bakery, "
        "coffee beans (not decaf), and something for Sunday's dinner"_s,
        QString(),
        u"Gift for Sam — the blue scarf?"_s,
        u"Supercalifragilisticexpialidocious is longer than a thumbnail is wide, isn't it"_s,
    };
    QList<Note> notes;
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        Note note;
        note.id = newNoteID();
        note.body = bodies[i];
        note.createdAt = 1'700'000'000;
        // Each note is 600 seconds older than the one before, so no two share an edit time. The
        // last, at index 11, gets 1'700'093'400, still later than the common creation time.
        note.lastEditedAt = 1'700'100'000 - double(i) * 600;
        note.isPinned = i == 0 || i == 7;
        notes.append(note);
    }
    return notes;
}

// The card as the root container draws it: cream paper, corners of 14, the
// grid clipped to it.
QImage renderCard(GridContentView& grid) {
    const QSize size = grid.size();
    QImage shot(size * scale, QImage::Format_ARGB32_Premultiplied);
    shot.setDevicePixelRatio(scale);
    shot.fill(Qt::transparent);
    // The grid goes into its own transparent layer first, so that the rounded clip below can be
    // applied to it as a single picture.
    QImage content(size * scale, QImage::Format_ARGB32_Premultiplied);
    content.setDevicePixelRatio(scale);
    content.fill(Qt::transparent);
    // With DrawChildren alone, the widget's window background is left out. Adding
    // DrawWindowBackground could cover the cream painted beneath.
    grid.render(&content, QPoint(), QRegion(), QWidget::DrawChildren);

    QPainter painter(&shot);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(QPointF(), QSizeF(size)), 14, 14);
    // The paper must be filled before the content is drawn over it. Pixels outside the rounded
    // path stay transparent.
    painter.fillPath(card, CardColors::cardCream().resolved());
    painter.setClipPath(card);
    painter.drawImage(QPointF(), content);
    return shot;
}

bool save(const QImage& image, const QString& path) {
    if (!image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}
} // namespace

int main(int argc, char** argv) {
    // The platform plugin is chosen while QApplication is constructed, so this has to come first.
    // Offscreen needs no display, and a value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"shots/grid"_s;
    // Missing parent folders are created too, and a folder that already exists counts as success.
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }

    const QList<Note> notes = sampleNotes();
    bool ok = true;
    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        // Set before the grid is built, so that its construction, loading and painting all happen
        // under the chosen appearance.
        AppearanceMonitor::instance().setOverride(appearance);
        const QString name = appearance == Appearance::Dark ? u"dark"_s : u"light"_s;

        // A new grid for each appearance keeps the scroll offset and half-finished delete of one
        // pass out of the next.
        GridContentView grid;
        grid.resize(460, 280);
        grid.show();
        grid.reload(notes, notes[8].id);
        grid.setScrollOffsetY(150);
        QCoreApplication::processEvents();
        // The &= still runs every save after a failure, so one unwritable file doesn't stop the
        // other shots, but the exit code becomes 1.
        ok &= save(renderCard(grid), u"%1/grid-%2.png"_s.arg(folder, name));

        grid.setScrollOffsetY(0);
        grid.animateDelete(grid.thumbs()[1]->note()->id);
        QElapsedTimer clock;
        clock.start();
        // Events must keep running here, or timer-driven animation would stand still. The shot is
        // taken at the first check at or after 130 ms, so the exact frame can vary between runs.
        while (clock.elapsed() < 130)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ok &= save(renderCard(grid), u"%1/grid-%2-deleting.png"_s.arg(folder, name));
    }
    return ok ? 0 : 1;
}
