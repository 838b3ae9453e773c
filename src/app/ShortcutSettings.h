#pragma once

#include <QSettings>

#include <memory>

class UserDefaults;

// The global-shortcut facility keeps its shortcut in the user-defaults file
// through a QSettings of its own. This one reads and writes the same file with
// the same JSON codec, and never writes over a file that does not parse.
std::unique_ptr<QSettings> makeShortcutSettings(const UserDefaults& defaults);
