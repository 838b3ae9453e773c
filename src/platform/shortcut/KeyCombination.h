#pragma once

#include <QKeySequence>
#include <QString>

#include <array>
#include <optional>

// A shortcut in its stored form: the virtual key code of the key's position on
// a US ANSI keyboard as macOS counts it (Space 49, Return 36, K 40, Escape 53)
// and the modifier bits of the older macOS event interface. Ctrl plays the part
// of Command, Alt of Option and Super of Control, so Ctrl+Shift+Space is
// {49, 768}. Stored shortcuts stay readable by every version of the program.
struct KeyCombination {
    static constexpr int commandBit = 256; // Ctrl
    static constexpr int shiftBit = 512;
    static constexpr int optionBit = 2048;  // Alt
    static constexpr int controlBit = 4096; // Super
    static constexpr int modifierBits = commandBit | shiftBit | optionBit | controlBit;

    int carbonKeyCode = 0;
    int carbonModifiers = 0;

    friend bool operator==(const KeyCombination&, const KeyCombination&) = default;

    // Ctrl+Shift+Space.
    static constexpr KeyCombination summonDefault() { return {49, commandBit | shiftBit}; }

    // {"carbonKeyCode":49,"carbonModifiers":768}
    QString toJson() const;
    // Nothing unless `json` is an object with both members as integers in 0..65535.
    static std::optional<KeyCombination> fromJson(const QString& json);

    // The X11 keysym of the key (its unshifted symbol on a US layout); nothing
    // for a key code this program does not know.
    std::optional<quint32> x11Keysym() const;
    // From a keysym as an X11 key event reports it; shifted symbols of the US
    // layout ("exclam", "K") give the key they are typed on.
    static std::optional<KeyCombination> fromX11Keysym(quint32 keysym, int carbonModifiers);

    // For menus and the recorder: Qt's key and modifiers. Keypad keys carry
    // Qt::KeypadModifier.
    Qt::KeyboardModifiers qtModifiers() const;
    std::optional<int> qtKey() const;
    QKeySequence toKeySequence() const; // empty for an unknown key
    static std::optional<KeyCombination> fromQt(int qtKey, Qt::KeyboardModifiers modifiers);

    static int carbonModifiersFromQt(Qt::KeyboardModifiers modifiers);

    // The desktop portal's trigger syntax: "CTRL+SHIFT+space" (modifiers
    // CTRL, ALT, SHIFT, LOGO, then the key's symbol name). Empty for an
    // unknown key.
    QString portalTrigger() const;
    // GTK's accelerator syntax, as GNOME's keyboard settings store it:
    // "<Control><Shift>space". Empty for an unknown key.
    QString gtkAccelerator() const;
    // Read back from either syntax; nothing for a key this program does not
    // know or a modifier it cannot record (NUM, Hyper).
    static std::optional<KeyCombination> fromPortalTrigger(const QString& trigger);
    static std::optional<KeyCombination> fromGtkAccelerator(const QString& accelerator);
    // A desktop's description of a trigger, in whichever of the usual forms
    // it comes ("Ctrl+Shift+Space", "CTRL+SHIFT+space", "<Control><Shift>space").
    static std::optional<KeyCombination> fromDescription(const QString& description);

private:
    QString spelled(const std::array<QStringView, 4>& names) const;
};
