#pragma once

#include "KeyCombination.h"

#include <QString>

#include <optional>

// The custom keyboard shortcut that GNOME's own keyboard settings keep, for
// the summon command on a GNOME session without global shortcuts (GNOME
// 43-47): an entry of the settings schema
// org.gnome.settings-daemon.plugins.media-keys, listed in its
// "custom-keybindings" and kept under
// /org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/customN/
// with a name, a command and a binding in GTK's accelerator syntax.
//
// Nothing is written except by write(), which is for an explicit request of
// the user's (a button in the preferences). The entry that is this program's
// is the one whose command is the summon command, or failing that the one
// with this program's name; the user's other entries are never touched.
//
//   GnomeCustomShortcut gnome(GlobalShortcut::summonCommand());
//   if (gnome.isAvailable()) ... offer the button
//   gnome.write(combination, &error);    // then show gnome.read()->binding
class GnomeCustomShortcut final {
public:
    struct Entry {
        QString path;    // the entry's settings path
        QString name;    // "Cardwick: summon a card"
        QString command; // as GNOME runs it
        QString binding; // as GNOME has it: "<Control><Shift>space"; empty: no key
        // The binding as a combination this program knows; nothing for a key
        // it has no name for.
        std::optional<KeyCombination> combination() const {
            return KeyCombination::fromGtkAccelerator(binding);
        }
    };

    explicit GnomeCustomShortcut(QString command);

    static QString entryName(); // "Cardwick: summon a card"

    // Whether GNOME's schema for custom shortcuts is installed; without it
    // (no GNOME settings daemon) there is nowhere to write.
    static bool isAvailable();

    // This program's entry as GNOME has it now; nothing when there is none.
    std::optional<Entry> read() const;

    // Adds this program's entry, or brings the one there up to date: its name,
    // the command, and `combination` as the binding. Then reads it back. On
    // failure nothing is returned and `error` says why.
    std::optional<Entry> write(const KeyCombination& combination, QString* error = nullptr);

private:
    QString m_command;
};
