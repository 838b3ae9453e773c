/*
 * Checks KeyCombination, a macOS virtual key code with Carbon modifier bits, against the other
 * notations it converts to and from: X11 keysyms, Qt keys and key sequences, JSON, portal triggers
 * and GTK accelerators. Tables give the expected values, and the matching test takes one row at a
 * time, usually converting in both directions so that a mistake in either table or parser shows.
 * Other cases cover input that has several spellings for one key, and input that must give no
 * result instead of a near match. The tests share no state and can run in any order.
 */
#include "KeyCombination.h"

#include <QTest>

#include <X11/keysym.h>

// QtTest pairs the slots by name: the one ending in _data fills the table, and its partner runs
// once for each row. Renaming one of a pair means renaming the other.
class TestKeyCombination : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keysOfTheStoredForm_data();
    void keysOfTheStoredForm();
    void shiftedSymbolsNameTheirKey_data();
    void shiftedSymbolsNameTheirKey();
    void modifiers_data();
    void modifiers();
    void unknownKeyCodes();
    void keySequence();
    void json_data();
    void json();
    void refusedJson_data();
    void refusedJson();
    void desktopSyntax_data();
    void desktopSyntax();
    void descriptionsOfOtherDesktops_data();
    void descriptionsOfOtherDesktops();
};

void TestKeyCombination::keysOfTheStoredForm_data() {
    QTest::addColumn<int>("carbon");
    QTest::addColumn<quint32>("keysym");
    QTest::addColumn<int>("qtKey");
    // Qt uses one key value for a digit in the main row and on the keypad, so a flag has to tell
    // them apart. Key codes need none: 5 is 23 in the main row and 87 on the keypad.
    QTest::addColumn<bool>("keypad");
    // Virtual key codes as macOS numbers the keys of a US ANSI keyboard.
    QTest::newRow("Space") << 49 << quint32(XK_space) << int(Qt::Key_Space) << false;
    QTest::newRow("Return") << 36 << quint32(XK_Return) << int(Qt::Key_Return) << false;
    QTest::newRow("K") << 40 << quint32(XK_k) << int(Qt::Key_K) << false;
    QTest::newRow("Escape") << 53 << quint32(XK_Escape) << int(Qt::Key_Escape) << false;
    // Key code 0 is a real key, so zero can't serve as a mark for "no key".
    QTest::newRow("A") << 0 << quint32(XK_a) << int(Qt::Key_A) << false;
    QTest::newRow("B") << 11 << quint32(XK_b) << int(Qt::Key_B) << false;
    QTest::newRow("Z") << 6 << quint32(XK_z) << int(Qt::Key_Z) << false;
    QTest::newRow("1") << 18 << quint32(XK_1) << int(Qt::Key_1) << false;
    QTest::newRow("5") << 23 << quint32(XK_5) << int(Qt::Key_5) << false;
    // Codes follow no numeric order: 5 is 23 but 6 is 22. The conversion can't be done by adding
    // an offset.
    QTest::newRow("6") << 22 << quint32(XK_6) << int(Qt::Key_6) << false;
    QTest::newRow("0") << 29 << quint32(XK_0) << int(Qt::Key_0) << false;
    QTest::newRow("grave") << 50 << quint32(XK_grave) << int(Qt::Key_QuoteLeft) << false;
    QTest::newRow("Tab") << 48 << quint32(XK_Tab) << int(Qt::Key_Tab) << false;
    // macOS calls this key Delete. The one Qt and X11 call Delete is the forward delete, code 117
    // in the next row.
    QTest::newRow("Backspace") << 51 << quint32(XK_BackSpace) << int(Qt::Key_Backspace) << false;
    QTest::newRow("Delete") << 117 << quint32(XK_Delete) << int(Qt::Key_Delete) << false;
    QTest::newRow("F1") << 122 << quint32(XK_F1) << int(Qt::Key_F1) << false;
    QTest::newRow("F5") << 96 << quint32(XK_F5) << int(Qt::Key_F5) << false;
    QTest::newRow("F12") << 111 << quint32(XK_F12) << int(Qt::Key_F12) << false;
    QTest::newRow("Left") << 123 << quint32(XK_Left) << int(Qt::Key_Left) << false;
    QTest::newRow("Up") << 126 << quint32(XK_Up) << int(Qt::Key_Up) << false;
    QTest::newRow("Page Down") << 121 << quint32(XK_Next) << int(Qt::Key_PageDown) << false;
    QTest::newRow("keypad 5") << 87 << quint32(XK_KP_5) << int(Qt::Key_5) << true;
    // Here Qt does have a separate key, Key_Enter beside Key_Return, and still expects the keypad
    // flag.
    QTest::newRow("keypad Enter") << 76 << quint32(XK_KP_Enter) << int(Qt::Key_Enter) << true;
    QTest::newRow("keypad plus") << 69 << quint32(XK_KP_Add) << int(Qt::Key_Plus) << true;
}

void TestKeyCombination::keysOfTheStoredForm() {
    QFETCH(int, carbon);
    QFETCH(quint32, keysym);
    QFETCH(int, qtKey);
    QFETCH(bool, keypad);
    // 256 for Ctrl and 512 for Shift, together 768.
    const int modifiers = KeyCombination::commandBit | KeyCombination::shiftBit;
    const KeyCombination combination{carbon, modifiers};

    // The keysym names the key without its modifiers: K gives the lower-case XK_k although Shift
    // is part of the combination.
    QCOMPARE(combination.x11Keysym(), keysym);
    QCOMPARE(KeyCombination::fromX11Keysym(keysym, modifiers), combination);
    QCOMPARE(combination.qtKey(), qtKey);
    // The command bit becomes Qt's Control. The keypad flag exists only on Qt's side, since the
    // key code already says which key it is.
    const Qt::KeyboardModifiers qtModifiers =
        Qt::ControlModifier | Qt::ShiftModifier | (keypad ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(KeyCombination::fromQt(qtKey, qtModifiers), combination);
    QCOMPARE(combination.toKeySequence(),
             QKeySequence(QKeyCombination(qtModifiers, Qt::Key(qtKey))));
}

void TestKeyCombination::shiftedSymbolsNameTheirKey_data() {
    QTest::addColumn<int>("qtKey");
    QTest::addColumn<quint32>("keysym");
    QTest::addColumn<int>("carbon");
    QTest::newRow("! on 1") << int(Qt::Key_Exclam) << quint32(XK_exclam) << 18;
    QTest::newRow("@ on 2") << int(Qt::Key_At) << quint32(XK_at) << 19;
    // Without the keypad flag, plus is the shifted = key, code 24. With the flag the same Qt key
    // is code 69, as in the table above.
    QTest::newRow("+ on =") << int(Qt::Key_Plus) << quint32(XK_plus) << 24;
    QTest::newRow("_ on -") << int(Qt::Key_Underscore) << quint32(XK_underscore) << 27;
    QTest::newRow("? on /") << int(Qt::Key_Question) << quint32(XK_question) << 44;
    QTest::newRow("~ on `") << int(Qt::Key_AsciiTilde) << quint32(XK_asciitilde) << 50;
    QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << quint32(XK_ISO_Left_Tab) << 48;
    // Qt has one value for both cases of a letter, so only the keysym differs here: XK_K must lead
    // to the same code 40 as XK_k.
    QTest::newRow("upper-case K") << int(Qt::Key_K) << quint32(XK_K) << 40;
}

void TestKeyCombination::shiftedSymbolsNameTheirKey() {
    QFETCH(int, qtKey);
    QFETCH(quint32, keysym);
    QFETCH(int, carbon);
    // Shift stays in the result. Ctrl with ! becomes key 18 with 768, not key 18 with 256, or the
    // shortcut would answer to a different press.
    const KeyCombination expected{carbon, KeyCombination::commandBit | KeyCombination::shiftBit};
    QCOMPARE(KeyCombination::fromQt(qtKey, Qt::ControlModifier | Qt::ShiftModifier), expected);
    QCOMPARE(KeyCombination::fromX11Keysym(keysym, expected.carbonModifiers), expected);
}

void TestKeyCombination::modifiers_data() {
    QTest::addColumn<Qt::KeyboardModifiers>("qt");
    QTest::addColumn<int>("carbon");
    QTest::newRow("none") << Qt::KeyboardModifiers() << 0;
    QTest::newRow("Ctrl+Shift") << (Qt::ControlModifier | Qt::ShiftModifier) << 768;
    QTest::newRow("Ctrl") << Qt::KeyboardModifiers(Qt::ControlModifier) << 256;
    QTest::newRow("Alt") << Qt::KeyboardModifiers(Qt::AltModifier) << 2048;
    QTest::newRow("Super") << Qt::KeyboardModifiers(Qt::MetaModifier) << 4096;
    // Adds up to 6912, the value used again in the JSON table.
    QTest::newRow("all four") << (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier |
                                  Qt::MetaModifier)
                              << (256 | 512 | 2048 | 4096);
}

void TestKeyCombination::modifiers() {
    QFETCH(Qt::KeyboardModifiers, qt);
    QFETCH(int, carbon);
    QCOMPARE(KeyCombination::carbonModifiersFromQt(qt), carbon);
    // The keypad flag describes the key and not a held modifier, so it must add no bit.
    QCOMPARE(KeyCombination::carbonModifiersFromQt(qt | Qt::KeypadModifier), carbon);
    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces. 49 is just a valid key, as only the modifiers are read.
    QCOMPARE((KeyCombination{49, carbon}.qtModifiers()), qt);
    // Caps Lock (1024) and other bits of the old interface carry no meaning here.
    QCOMPARE((KeyCombination{49, carbon | 1024 | 8192}.qtModifiers()), qt);
}

void TestKeyCombination::unknownKeyCodes() {
    // The ISO key beside the left Shift, and a code beyond every key.
    for (int code : {10, 200}) {
        // The modifiers are valid, so an empty result can come only from the key code.
        const KeyCombination combination{code, 768};
        QVERIFY(!combination.x11Keysym());
        QVERIFY(!combination.qtKey());
        QVERIFY(combination.toKeySequence().isEmpty());
    }
    QVERIFY(!KeyCombination::fromQt(Qt::Key_VolumeUp, Qt::ControlModifier));
    // No keypad key carries this symbol, so the flag must prevent the fallback to the 1 key.
    QVERIFY(!KeyCombination::fromQt(Qt::Key_Exclam, Qt::KeypadModifier));
    // A modifier pressed by itself is not a key that a combination can end in.
    QVERIFY(!KeyCombination::fromX11Keysym(XK_Shift_L, 0));
}

void TestKeyCombination::keySequence() {
    QCOMPARE(KeyCombination::summonDefault().toKeySequence(),
             QKeySequence(QStringLiteral("Ctrl+Shift+Space")));
    // Command maps to Ctrl and the Carbon control bit, 4096, to Meta, the reverse of what the
    // names suggest.
    QCOMPARE((KeyCombination{40, 256 | 2048 | 4096}.toKeySequence()),
             QKeySequence(QStringLiteral("Ctrl+Alt+Meta+K")));
}

void TestKeyCombination::json_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("keyCode");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("default") << QStringLiteral(R"({"carbonKeyCode":49,"carbonModifiers":768})")
                             << 49 << 768;
    // Covers two edges at once: key code 0 is accepted, and the members are found by name and not
    // by position.
    QTest::newRow("spaced, reordered")
        << QStringLiteral(R"( { "carbonModifiers" : 6912 , "carbonKeyCode" : 0 } )") << 0 << 6912;
    // A number with a zero fraction counts as whole, while 49.5 is refused in the table below.
    QTest::newRow("written as 40.0")
        << QStringLiteral(R"({"carbonKeyCode":40.0,"carbonModifiers":256})") << 40 << 256;
    QTest::newRow("further members")
        << QStringLiteral(R"({"carbonKeyCode":36,"carbonModifiers":0,"x":1})") << 36 << 0;
}

void TestKeyCombination::json() {
    QFETCH(QString, json);
    QFETCH(int, keyCode);
    QFETCH(int, modifiers);
    const std::optional<KeyCombination> read = KeyCombination::fromJson(json);
    // Also guards the next line: on an empty result the test ends here, before read is
    // dereferenced.
    QCOMPARE(read, (KeyCombination{keyCode, modifiers}));
    // Compares values and not text, because the input may differ from toJson() in spacing, order
    // or extra members. The exact text is pinned separately for the default.
    QCOMPARE(KeyCombination::fromJson(read->toJson()), read);
    QCOMPARE(KeyCombination::summonDefault().toJson(),
             QStringLiteral(R"({"carbonKeyCode":49,"carbonModifiers":768})"));
}

// Each row must be refused outright. Nothing is filled in for a missing member, and no text or
// Boolean is converted to a number.
void TestKeyCombination::refusedJson_data() {
    QTest::addColumn<QString>("json");
    QTest::newRow("empty") << QString();
    QTest::newRow("false") << QStringLiteral("false");
    QTest::newRow("array") << QStringLiteral("[49,768]");
    QTest::newRow("truncated") << QStringLiteral(R"({"carbonKeyCode":49,"carbonMod)");
    QTest::newRow("no modifiers") << QStringLiteral(R"({"carbonKeyCode":49})");
    QTest::newRow("no key code") << QStringLiteral(R"({"carbonModifiers":768})");
    QTest::newRow("string") << QStringLiteral(R"({"carbonKeyCode":"49","carbonModifiers":768})");
    QTest::newRow("Boolean") << QStringLiteral(R"({"carbonKeyCode":true,"carbonModifiers":768})");
    QTest::newRow("fraction") << QStringLiteral(R"({"carbonKeyCode":49.5,"carbonModifiers":768})");
    QTest::newRow("negative") << QStringLiteral(R"({"carbonKeyCode":-1,"carbonModifiers":768})");
    // 4294967296 is 2 to the power of 32. Cut down to 32 bits it would become 0 and pass as "no
    // modifiers", so the range must be checked before narrowing.
    QTest::newRow("too large") << QStringLiteral(
        R"({"carbonKeyCode":49,"carbonModifiers":4294967296})");
}

void TestKeyCombination::refusedJson() {
    QFETCH(QString, json);
    QCOMPARE(KeyCombination::fromJson(json), std::nullopt);
}

void TestKeyCombination::desktopSyntax_data() {
    QTest::addColumn<int>("keyCode");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("portal");
    QTest::addColumn<QString>("gtk");
    // Named after the keys on a PC keyboard, since the Carbon names mislead here: controlBit is
    // Super, and Ctrl is commandBit.
    constexpr int ctrl = KeyCombination::commandBit, shift = KeyCombination::shiftBit,
                  alt = KeyCombination::optionBit, super = KeyCombination::controlBit;
    QTest::newRow("Ctrl+Shift+Space") << 49 << (ctrl | shift) << QStringLiteral("CTRL+SHIFT+space")
                                      << QStringLiteral("<Control><Shift>space");
    // Modifiers are a set of bits, so the order in the text is fixed by the writer: Ctrl, Alt,
    // Shift, then the logo key, which the portal calls LOGO and GTK calls Super.
    QTest::newRow("all four") << 0x2D << (ctrl | shift | alt | super)
                              << QStringLiteral("CTRL+ALT+SHIFT+LOGO+n")
                              << QStringLiteral("<Control><Alt><Shift><Super>n");
    QTest::newRow("F5 alone") << 0x60 << 0 << QStringLiteral("F5") << QStringLiteral("F5");
    // 0x45 is 69, keypad plus. The key is written by its keysym name, which keeps it apart from
    // the plus on the = key.
    QTest::newRow("keypad") << 0x45 << ctrl << QStringLiteral("CTRL+KP_Add")
                            << QStringLiteral("<Control>KP_Add");
    QTest::newRow("punctuation") << 0x2F << alt << QStringLiteral("ALT+period")
                                 << QStringLiteral("<Alt>period");
}

void TestKeyCombination::desktopSyntax() {
    QFETCH(int, keyCode);
    QFETCH(int, modifiers);
    QFETCH(QString, portal);
    QFETCH(QString, gtk);
    const KeyCombination combination{keyCode, modifiers};
    QCOMPARE(combination.portalTrigger(), portal);
    QCOMPARE(combination.gtkAccelerator(), gtk);
    QCOMPARE(KeyCombination::fromPortalTrigger(portal), combination);
    QCOMPARE(KeyCombination::fromGtkAccelerator(gtk), combination);
    // fromDescription() accepts either notation without being told which one it gets, so each row
    // is read through it twice.
    QCOMPARE(KeyCombination::fromDescription(portal), combination);
    QCOMPARE(KeyCombination::fromDescription(gtk), combination);
    QCOMPARE((KeyCombination{0x7F, 0}).portalTrigger(), QString()); // no such key
}

void TestKeyCombination::descriptionsOfOtherDesktops_data() {
    QTest::addColumn<QString>("description");
    QTest::addColumn<std::optional<KeyCombination>>("combination");
    constexpr int ctrl = KeyCombination::commandBit, shift = KeyCombination::shiftBit;
    const KeyCombination summon = KeyCombination::summonDefault();
    QTest::newRow("KDE's words") << QStringLiteral("Ctrl+Shift+Space") << std::optional(summon);
    QTest::newRow("GNOME Settings' own")
        << QStringLiteral("<Primary><Shift>space") << std::optional(summon);
    QTest::newRow("GTK short forms")
        << QStringLiteral("<Ctrl><Shft>space") << std::optional(summon);
    // The capital alone does not imply Shift: the result is key 40 with Ctrl only.
    QTest::newRow("upper-case letter")
        << QStringLiteral("<Control>K") << std::optional(KeyCombination{0x28, ctrl});
    // The symbol is traced to its key, as with keysyms: exclam becomes 0x12, the 1 key, and Shift
    // is kept.
    QTest::newRow("shifted symbol") << QStringLiteral("<Control><Shift>exclam")
                                    << std::optional(KeyCombination{0x12, ctrl | shift});
    // An unknown modifier rejects the whole text. Dropping it would leave plain Space, a different
    // shortcut from the one described.
    QTest::newRow("Hyper is not ours")
        << QStringLiteral("<Hyper>space") << std::optional<KeyCombination>();
    QTest::newRow("NUM is not ours")
        << QStringLiteral("NUM+space") << std::optional<KeyCombination>();
    // Modifiers without a key give no combination.
    QTest::newRow("no key") << QStringLiteral("<Control>") << std::optional<KeyCombination>();
    // The name belongs to a real X11 key, but no key code stands for it.
    QTest::newRow("unknown key") << QStringLiteral("CTRL+XF86Launch5")
                                 << std::optional<KeyCombination>();
    QTest::newRow("empty") << QString() << std::optional<KeyCombination>();
}

void TestKeyCombination::descriptionsOfOtherDesktops() {
    QFETCH(QString, description);
    QFETCH(std::optional<KeyCombination>, combination);
    QCOMPARE(KeyCombination::fromDescription(description), combination);
}

// QKeySequence belongs to Qt Gui. This macro picks the application class by the Qt modules in use,
// where the guiless one always creates a core application.
QTEST_MAIN(TestKeyCombination)
#include "tst_KeyCombination.moc"
