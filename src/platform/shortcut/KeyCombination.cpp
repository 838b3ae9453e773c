/*
 * Converts a shortcut, held as carbonKeyCode and carbonModifiers, to and from JSON, X11 keysyms,
 * Qt keys and the text forms of the portal and GTK. Apart from JSON, which carries the numbers as
 * they are, conversions find the key in keyTable, or in shiftedTable for characters typed with
 * Shift, which leads back to the same key codes. The text parsers translate the modifiers
 * themselves and pass the key's name through xkbcommon to fromX11Keysym(). A key that cannot be
 * matched gives nullopt or an empty result, never a guess.
 */
#include "KeyCombination.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cmath>

namespace {

// One key in three numberings. keypad separates keys that share a Qt key: Key_1 is 0x12 in the
// main row and 0x53 on the keypad. Their keysyms differ already, so only the Qt conversions need
// the flag.
struct KeyRow {
    int carbon;
    quint32 keysym;
    int qtKey;
    bool keypad = false;
};

// The keys a user can reasonably record, by their position on a US ANSI keyboard.
constexpr std::array keyTable{
    KeyRow{0x00, XK_a, Qt::Key_A},
    KeyRow{0x01, XK_s, Qt::Key_S},
    KeyRow{0x02, XK_d, Qt::Key_D},
    KeyRow{0x03, XK_f, Qt::Key_F},
    KeyRow{0x04, XK_h, Qt::Key_H},
    KeyRow{0x05, XK_g, Qt::Key_G},
    KeyRow{0x06, XK_z, Qt::Key_Z},
    KeyRow{0x07, XK_x, Qt::Key_X},
    KeyRow{0x08, XK_c, Qt::Key_C},
    KeyRow{0x09, XK_v, Qt::Key_V},
    KeyRow{0x0B, XK_b, Qt::Key_B},
    KeyRow{0x0C, XK_q, Qt::Key_Q},
    KeyRow{0x0D, XK_w, Qt::Key_W},
    KeyRow{0x0E, XK_e, Qt::Key_E},
    KeyRow{0x0F, XK_r, Qt::Key_R},
    KeyRow{0x10, XK_y, Qt::Key_Y},
    KeyRow{0x11, XK_t, Qt::Key_T},
    KeyRow{0x12, XK_1, Qt::Key_1},
    KeyRow{0x13, XK_2, Qt::Key_2},
    KeyRow{0x14, XK_3, Qt::Key_3},
    KeyRow{0x15, XK_4, Qt::Key_4},
    KeyRow{0x16, XK_6, Qt::Key_6},
    KeyRow{0x17, XK_5, Qt::Key_5},
    KeyRow{0x18, XK_equal, Qt::Key_Equal},
    KeyRow{0x19, XK_9, Qt::Key_9},
    KeyRow{0x1A, XK_7, Qt::Key_7},
    KeyRow{0x1B, XK_minus, Qt::Key_Minus},
    KeyRow{0x1C, XK_8, Qt::Key_8},
    KeyRow{0x1D, XK_0, Qt::Key_0},
    KeyRow{0x1E, XK_bracketright, Qt::Key_BracketRight},
    KeyRow{0x1F, XK_o, Qt::Key_O},
    KeyRow{0x20, XK_u, Qt::Key_U},
    KeyRow{0x21, XK_bracketleft, Qt::Key_BracketLeft},
    KeyRow{0x22, XK_i, Qt::Key_I},
    KeyRow{0x23, XK_p, Qt::Key_P},
    KeyRow{0x24, XK_Return, Qt::Key_Return},
    KeyRow{0x25, XK_l, Qt::Key_L},
    KeyRow{0x26, XK_j, Qt::Key_J},
    KeyRow{0x27, XK_apostrophe, Qt::Key_Apostrophe},
    KeyRow{0x28, XK_k, Qt::Key_K},
    KeyRow{0x29, XK_semicolon, Qt::Key_Semicolon},
    KeyRow{0x2A, XK_backslash, Qt::Key_Backslash},
    KeyRow{0x2B, XK_comma, Qt::Key_Comma},
    KeyRow{0x2C, XK_slash, Qt::Key_Slash},
    KeyRow{0x2D, XK_n, Qt::Key_N},
    KeyRow{0x2E, XK_m, Qt::Key_M},
    KeyRow{0x2F, XK_period, Qt::Key_Period},
    KeyRow{0x30, XK_Tab, Qt::Key_Tab},
    KeyRow{0x31, XK_space, Qt::Key_Space},
    KeyRow{0x32, XK_grave, Qt::Key_QuoteLeft},
    KeyRow{0x33, XK_BackSpace, Qt::Key_Backspace},
    KeyRow{0x35, XK_Escape, Qt::Key_Escape},
    KeyRow{0x40, XK_F17, Qt::Key_F17},
    KeyRow{0x41, XK_KP_Decimal, Qt::Key_Period, true},
    KeyRow{0x43, XK_KP_Multiply, Qt::Key_Asterisk, true},
    KeyRow{0x45, XK_KP_Add, Qt::Key_Plus, true},
    KeyRow{0x4B, XK_KP_Divide, Qt::Key_Slash, true},
    KeyRow{0x4C, XK_KP_Enter, Qt::Key_Enter, true},
    KeyRow{0x4E, XK_KP_Subtract, Qt::Key_Minus, true},
    KeyRow{0x4F, XK_F18, Qt::Key_F18},
    KeyRow{0x50, XK_F19, Qt::Key_F19},
    KeyRow{0x51, XK_KP_Equal, Qt::Key_Equal, true},
    KeyRow{0x52, XK_KP_0, Qt::Key_0, true},
    KeyRow{0x53, XK_KP_1, Qt::Key_1, true},
    KeyRow{0x54, XK_KP_2, Qt::Key_2, true},
    KeyRow{0x55, XK_KP_3, Qt::Key_3, true},
    KeyRow{0x56, XK_KP_4, Qt::Key_4, true},
    KeyRow{0x57, XK_KP_5, Qt::Key_5, true},
    KeyRow{0x58, XK_KP_6, Qt::Key_6, true},
    KeyRow{0x59, XK_KP_7, Qt::Key_7, true},
    KeyRow{0x5A, XK_F20, Qt::Key_F20},
    KeyRow{0x5B, XK_KP_8, Qt::Key_8, true},
    KeyRow{0x5C, XK_KP_9, Qt::Key_9, true},
    KeyRow{0x60, XK_F5, Qt::Key_F5},
    KeyRow{0x61, XK_F6, Qt::Key_F6},
    KeyRow{0x62, XK_F7, Qt::Key_F7},
    KeyRow{0x63, XK_F3, Qt::Key_F3},
    KeyRow{0x64, XK_F8, Qt::Key_F8},
    KeyRow{0x65, XK_F9, Qt::Key_F9},
    KeyRow{0x67, XK_F11, Qt::Key_F11},
    KeyRow{0x69, XK_F13, Qt::Key_F13},
    KeyRow{0x6A, XK_F16, Qt::Key_F16},
    KeyRow{0x6B, XK_F14, Qt::Key_F14},
    KeyRow{0x6D, XK_F10, Qt::Key_F10},
    KeyRow{0x6F, XK_F12, Qt::Key_F12},
    KeyRow{0x71, XK_F15, Qt::Key_F15},
    KeyRow{0x72, XK_Insert, Qt::Key_Insert}, // Help sits where PC keyboards have Insert
    KeyRow{0x73, XK_Home, Qt::Key_Home},
    KeyRow{0x74, XK_Prior, Qt::Key_PageUp},
    KeyRow{0x75, XK_Delete, Qt::Key_Delete},
    KeyRow{0x76, XK_F4, Qt::Key_F4},
    KeyRow{0x77, XK_End, Qt::Key_End},
    KeyRow{0x78, XK_F2, Qt::Key_F2},
    KeyRow{0x79, XK_Next, Qt::Key_PageDown},
    KeyRow{0x7A, XK_F1, Qt::Key_F1},
    KeyRow{0x7B, XK_Left, Qt::Key_Left},
    KeyRow{0x7C, XK_Right, Qt::Key_Right},
    KeyRow{0x7D, XK_Down, Qt::Key_Down},
    KeyRow{0x7E, XK_Up, Qt::Key_Up},
};

// Leads from a shifted character to the key beneath it. Each code here also needs a row in
// keyTable, or the combination could not be converted back: XK_exclam gives 0x12, which keyTable
// knows as the 1 key.
struct ShiftedRow {
    quint32 keysym;
    int qtKey;
    int carbon;
};

// What Shift makes of a key on a US layout: a recorded Ctrl+Shift+1 arrives as "!".
constexpr std::array shiftedTable{
    ShiftedRow{XK_exclam, Qt::Key_Exclam, 0x12},
    ShiftedRow{XK_at, Qt::Key_At, 0x13},
    ShiftedRow{XK_numbersign, Qt::Key_NumberSign, 0x14},
    ShiftedRow{XK_dollar, Qt::Key_Dollar, 0x15},
    ShiftedRow{XK_percent, Qt::Key_Percent, 0x17},
    ShiftedRow{XK_asciicircum, Qt::Key_AsciiCircum, 0x16},
    ShiftedRow{XK_ampersand, Qt::Key_Ampersand, 0x1A},
    ShiftedRow{XK_asterisk, Qt::Key_Asterisk, 0x1C},
    ShiftedRow{XK_parenleft, Qt::Key_ParenLeft, 0x19},
    ShiftedRow{XK_parenright, Qt::Key_ParenRight, 0x1D},
    ShiftedRow{XK_underscore, Qt::Key_Underscore, 0x1B},
    ShiftedRow{XK_plus, Qt::Key_Plus, 0x18},
    ShiftedRow{XK_braceleft, Qt::Key_BraceLeft, 0x21},
    ShiftedRow{XK_braceright, Qt::Key_BraceRight, 0x1E},
    ShiftedRow{XK_bar, Qt::Key_Bar, 0x2A},
    ShiftedRow{XK_colon, Qt::Key_Colon, 0x29},
    ShiftedRow{XK_quotedbl, Qt::Key_QuoteDbl, 0x27},
    ShiftedRow{XK_less, Qt::Key_Less, 0x2B},
    ShiftedRow{XK_greater, Qt::Key_Greater, 0x2F},
    ShiftedRow{XK_question, Qt::Key_Question, 0x2C},
    ShiftedRow{XK_asciitilde, Qt::Key_AsciiTilde, 0x32},
    ShiftedRow{XK_ISO_Left_Tab, Qt::Key_Backtab, 0x30},
};

// The codes in the table are unique, so the first match is the only one. The pointer refers to a
// table that lives as long as the program. A code without a row, such as 0x34, gives null.
const KeyRow* rowForCarbon(int carbon) {
    for (const KeyRow& row : keyTable) {
        if (row.carbon == carbon)
            return &row;
    }
    return nullptr;
}

// These names are part of the stored format: with either one changed, fromJson() would reject
// every combination saved before.
constexpr QLatin1StringView keyCodeMember("carbonKeyCode");
constexpr QLatin1StringView modifiersMember("carbonModifiers");

// JSON has a single number type, read as double, so whole numbers have to be checked for. 49
// passes; 49.5, -1, 65536 and the string "49" do not. A missing member is not a double either and
// is refused the same way.
std::optional<int> boundedInteger(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // The range comes first and keeps the cast below within what an int can hold.
    if (!(d >= 0 && d <= 65535) || std::floor(d) != d)
        return std::nullopt;
    return int(d);
}

} // namespace

// The numbers are written without a look at keyTable, so a code with no row still survives saving
// and loading.
QString KeyCombination::toJson() const {
    const QJsonObject object{{keyCodeMember, carbonKeyCode}, {modifiersMember, carbonModifiers}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<KeyCombination> KeyCombination::fromJson(const QString& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    // Text that does not parse gives a null document, so broken JSON and a JSON array both end
    // here.
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const std::optional<int> keyCode = boundedInteger(object.value(keyCodeMember));
    const std::optional<int> modifiers = boundedInteger(object.value(modifiersMember));
    if (!keyCode || !modifiers)
        return std::nullopt;
    // The key code need not have a row: 52 (0x34) is accepted, and then x11Keysym() gives nothing
    // and toKeySequence() is empty.
    return KeyCombination{*keyCode, *modifiers};
}

// Gives the keysym of the key without Shift, whatever the modifiers say: 0x12 is XK_1 even with
// shiftBit set.
std::optional<quint32> KeyCombination::x11Keysym() const {
    if (const KeyRow* row = rowForCarbon(carbonKeyCode))
        return row->keysym;
    return std::nullopt;
}

// The modifiers pass through unchanged. A shifted character does not add shiftBit by itself; the
// caller's modifiers have to carry it.
std::optional<KeyCombination> KeyCombination::fromX11Keysym(quint32 keysym, int carbonModifiers) {
    // keyTable lists letters in lower case, but with Shift or Caps Lock they arrive as capitals.
    // Both ranges run in the same order, so one offset serves: XK_A (0x41) becomes XK_a (0x61).
    if (keysym >= XK_A && keysym <= XK_Z)
        keysym += XK_a - XK_A;
    for (const KeyRow& row : keyTable) {
        if (row.keysym == keysym)
            return KeyCombination{row.carbon, carbonModifiers};
    }
    for (const ShiftedRow& row : shiftedTable) {
        if (row.keysym == keysym)
            return KeyCombination{row.carbon, carbonModifiers};
    }
    return std::nullopt;
}

// The names cross over here: commandBit is Qt's Control and controlBit is Qt's Meta.
// carbonModifiersFromQt() has to mirror this exactly, or a recorded shortcut would come back with
// other modifiers.
Qt::KeyboardModifiers KeyCombination::qtModifiers() const {
    Qt::KeyboardModifiers result;
    result.setFlag(Qt::ControlModifier, carbonModifiers & commandBit);
    result.setFlag(Qt::ShiftModifier, carbonModifiers & shiftBit);
    result.setFlag(Qt::AltModifier, carbonModifiers & optionBit);
    result.setFlag(Qt::MetaModifier, carbonModifiers & controlBit);
    return result;
}

// Modifiers without a bit are dropped, KeypadModifier among them; the key code itself tells a
// keypad key from its twin.
int KeyCombination::carbonModifiersFromQt(Qt::KeyboardModifiers modifiers) {
    int result = 0;
    if (modifiers & Qt::ControlModifier)
        result |= commandBit;
    if (modifiers & Qt::ShiftModifier)
        result |= shiftBit;
    if (modifiers & Qt::AltModifier)
        result |= optionBit;
    if (modifiers & Qt::MetaModifier)
        result |= controlBit;
    return result;
}

// The keypad flag is lost here: 0x12 and 0x53 both give Key_1. toKeySequence() keeps them apart.
std::optional<int> KeyCombination::qtKey() const {
    if (const KeyRow* row = rowForCarbon(carbonKeyCode))
        return row->qtKey;
    return std::nullopt;
}

QKeySequence KeyCombination::toKeySequence() const {
    const KeyRow* row = rowForCarbon(carbonKeyCode);
    if (!row)
        return {};
    Qt::KeyboardModifiers modifiers = qtModifiers();
    // Without this flag the two 1 keys would give the same sequence, and fromQt() could not lead
    // back to the keypad one.
    modifiers.setFlag(Qt::KeypadModifier, row->keypad);
    return QKeySequence(QKeyCombination(modifiers, Qt::Key(row->qtKey)));
}

std::optional<KeyCombination> KeyCombination::fromQt(int qtKey, Qt::KeyboardModifiers modifiers) {
    const int carbonModifiers = carbonModifiersFromQt(modifiers);
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    for (const KeyRow& row : keyTable) {
        // Both have to match: Key_Slash is 0x4B with the keypad flag and 0x2C without it.
        if (row.qtKey == qtKey && row.keypad == keypad)
            return KeyCombination{row.carbon, carbonModifiers};
    }
    // shiftedTable describes keys outside the keypad, so a keypad key with no row of its own must
    // not be looked up there.
    if (keypad)
        return std::nullopt;
    // Key_Asterisk without the keypad flag has no match above and ends here as 0x1C, the 8 key;
    // with the flag it was already found as 0x43.
    for (const ShiftedRow& row : shiftedTable) {
        if (row.qtKey == qtKey)
            return KeyCombination{row.carbon, carbonModifiers};
    }
    return std::nullopt;
}

namespace {

QString keysymName(quint32 keysym) {
    char name[64];
    // A negative result means the keysym is not valid. The callers then see an empty name.
    if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0)
        return {};
    return QString::fromLatin1(name);
}

std::optional<KeyCombination> fromKeysymName(const QString& name, int carbonModifiers) {
    if (name.isEmpty())
        return std::nullopt;
    const QByteArray latin = name.toLatin1();
    xkb_keysym_t keysym = xkb_keysym_from_name(latin.constData(), XKB_KEYSYM_NO_FLAGS);
    // The exact spelling is tried first because case can tell keysyms apart, as with "a" and "A".
    // The second try helps text in another case: "SPACE" matches nothing exactly but is found as
    // "space".
    if (keysym == XKB_KEY_NoSymbol)
        keysym = xkb_keysym_from_name(latin.constData(), XKB_KEYSYM_CASE_INSENSITIVE);
    if (keysym == XKB_KEY_NoSymbol)
        return std::nullopt;
    // A name xkbcommon knows may still have no row: "F21" is a keysym, yet the result is nothing.
    return KeyCombination::fromX11Keysym(keysym, carbonModifiers);
}

} // namespace

// The combination spelled with the given names of Ctrl, Alt, Shift and Super
// before the key's name: the portal's "CTRL+" and GTK's "<Control>" styles.
QString KeyCombination::spelled(const std::array<QStringView, 4>& names) const {
    // Checked before any modifier is added, so an unknown key gives an empty string and not a lone
    // "<Control>". GnomeCustomShortcut::write() relies on that to refuse such a combination.
    const std::optional<quint32> keysym = x11Keysym();
    if (!keysym)
        return {};
    QString text;
    // The order has to match that of `names`: Ctrl, Alt, Shift, Super. With commandBit and
    // shiftBit set and code 0x31, GTK's names give "<Control><Shift>space" and the portal's
    // "CTRL+SHIFT+space".
    const int bits[] = {commandBit, optionBit, shiftBit, controlBit};
    for (size_t i = 0; i < names.size(); ++i) {
        if (carbonModifiers & bits[i])
            text += names[i];
    }
    return text + keysymName(*keysym);
}

// fromPortalTrigger() has to accept each of these four names for the text to be read back.
QString KeyCombination::portalTrigger() const {
    return spelled({u"CTRL+", u"ALT+", u"SHIFT+", u"LOGO+"});
}

// fromGtkAccelerator() lowers the case before comparing, so these names match its list.
QString KeyCombination::gtkAccelerator() const {
    return spelled({u"<Control>", u"<Alt>", u"<Shift>", u"<Super>"});
}

std::optional<KeyCombination> KeyCombination::fromPortalTrigger(const QString& trigger) {
    // Splitting at "+" works because the plus key is spelled by name, as in "KP_Add". "CTRL++"
    // leaves an empty part in the middle, which is refused below as an unknown modifier.
    const QStringList parts = trigger.trimmed().split(u'+');
    if (parts.size() < 1)
        return std::nullopt;
    int modifiers = 0;
    // Stops before the last part, which is the key. A lone "F5" skips the loop and has no
    // modifiers. An unknown modifier rejects the whole text, since dropping it would yield a
    // different shortcut.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString modifier = parts[i].trimmed().toUpper();
        if (modifier == u"CTRL" || modifier == u"CONTROL")
            modifiers |= commandBit;
        else if (modifier == u"ALT")
            modifiers |= optionBit;
        else if (modifier == u"SHIFT")
            modifiers |= shiftBit;
        else if (modifier == u"LOGO" || modifier == u"SUPER" || modifier == u"META")
            modifiers |= controlBit;
        else
            return std::nullopt;
    }
    // Empty input splits into one empty part, which fromKeysymName() turns away.
    return fromKeysymName(parts.last().trimmed(), modifiers);
}

std::optional<KeyCombination> KeyCombination::fromGtkAccelerator(const QString& accelerator) {
    QStringView rest = QStringView(accelerator).trimmed();
    int modifiers = 0;
    // Each pass takes one modifier off the front: "<Control><Shift>space" sets commandBit, then
    // shiftBit, and leaves "space". The view points into `accelerator`, so nothing is copied but
    // the modifier's name.
    while (rest.startsWith(u'<')) {
        const qsizetype end = rest.indexOf(u'>');
        if (end < 0)
            return std::nullopt;
        // The length leaves out both brackets: for "<Alt>" end is 4, and three characters are
        // taken from position 1.
        const QString modifier = rest.mid(1, end - 1).toString().toLower();
        if (modifier == u"control" || modifier == u"ctrl" || modifier == u"ctl" ||
            modifier == u"primary")
            modifiers |= commandBit;
        else if (modifier == u"alt" || modifier == u"mod1")
            modifiers |= optionBit;
        else if (modifier == u"shift" || modifier == u"shft")
            modifiers |= shiftBit;
        else if (modifier == u"super" || modifier == u"mod4" || modifier == u"meta")
            modifiers |= controlBit;
        else
            return std::nullopt;
        // Steps past the closing bracket, so the text shrinks with every pass and the loop ends.
        rest = rest.mid(end + 1);
    }
    // With modifiers alone, or an empty accelerator such as a GNOME entry without a key, the name
    // is empty and the result is nothing.
    return fromKeysymName(rest.toString(), modifiers);
}

// Tries the known text forms in turn, for text whose style is not known beforehand.
std::optional<KeyCombination> KeyCombination::fromDescription(const QString& description) {
    const QString text = description.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // A leading "<" settles the style: if GTK's form does not parse, the others are not tried.
    if (text.startsWith(u'<'))
        return fromGtkAccelerator(text);
    // Much of Qt's text is already understood here, as modifier names ignore case:
    // "Ctrl+Shift+Space" gives code 0x31. Names that xkbcommon lacks go on to Qt's parser, such as
    // "Ctrl+PgUp", which becomes 0x74.
    if (const std::optional<KeyCombination> combination = fromPortalTrigger(text))
        return combination;
    // Qt's own text form, as KDE describes its triggers.
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    // A sequence may hold several chords, or none, and a combination is exactly one. The count is
    // tested first, so that sequence[0] exists when its key is looked at.
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown)
        return std::nullopt;
    // The keypad flag travels along in the modifiers: "Num+1" fails as a portal trigger, and Qt's
    // parser then leads to 0x53 rather than 0x12.
    return fromQt(sequence[0].key(), sequence[0].keyboardModifiers());
}
