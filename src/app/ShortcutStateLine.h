#pragma once

class GlobalShortcut;

// Says on standard error, once for each state it comes to, what summons the
// card when that is not simply the shortcut held (taken by another program,
// bound by the desktop to some key, refused, no portal, the command line),
// so that someone who starts the program from a terminal knows. A state that
// comes later (the desktop portal answers, or leaves) is said when it comes.
// `shortcut` may be null; it must outlive the program's event loop.
void sayShortcutStates(GlobalShortcut* shortcut);
