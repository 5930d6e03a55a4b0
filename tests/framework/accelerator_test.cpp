// Accelerator texts of the global shortcuts: what parses, to which keys, and what fails.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "platform/hotkeys.hpp"

namespace {

using kelvo::platform::parse_accelerator;

// One accepted spelling with the text and the key it must come out as. The rendering is the normal
// form: modifiers in a fixed order whatever the input order, then the key's code name, so
// "Ctrl+Shift+X" and "Shift+Ctrl+X" both give "shift+control+KeyX".
struct Parsed {
    const char* text;
    const char* rendering;
    // The keysym without modifiers applied: "Shift+Alt+A" still expects XK_a, not XK_A.
    unsigned keysym;
};

// A new alias or key needs a row here. A modifier named twice counts once, and a function key or
// PrintScreen may stand without a modifier.
const Parsed kAccepted[] = {
    // The program's defaults and the forms the shortcut page writes.
    {"Alt+Z", "alt+KeyZ", XK_z},
    {"Shift+Alt+A", "shift+alt+KeyA", XK_a},
    {"Ctrl+Shift+X", "shift+control+KeyX", XK_x},
    {"Shift+Ctrl+X", "shift+control+KeyX", XK_x},
    {"Ctrl+Alt+Digit1", "control+alt+Digit1", XK_1},
    {"Alt+1", "alt+Digit1", XK_1},
    {"F5", "F5", XK_F5},
    {"Ctrl+Space", "control+Space", XK_space},
    {"Ctrl+Enter", "control+Enter", XK_Return},
    {"Ctrl+ArrowUp", "control+ArrowUp", XK_Up},
    // Case, blanks and the other modifier spellings.
    {"ctrl+shift+x", "shift+control+KeyX", XK_x},
    {" Ctrl + KeyQ ", "control+KeyQ", XK_q},
    {"Control+Q", "control+KeyQ", XK_q},
    {"CommandOrControl+Q", "control+KeyQ", XK_q},
    {"CmdOrCtrl+Q", "control+KeyQ", XK_q},
    {"Option+Q", "alt+KeyQ", XK_q},
    {"Super+Q", "super+KeyQ", XK_q},
    {"Meta+Q", "super+KeyQ", XK_q},
    {"Cmd+Q", "super+KeyQ", XK_q},
    {"Command+Q", "super+KeyQ", XK_q},
    {"Ctrl+Ctrl+Q", "control+KeyQ", XK_q},
    // Keys by name and alias.
    {"f24", "F24", XK_F24},
    {"Alt+Tab", "alt+Tab", XK_Tab},
    {"Shift+Esc", "shift+Escape", XK_Escape},
    {"Shift+Return", "shift+Enter", XK_Return},
    {"Alt+Backspace", "alt+Backspace", XK_BackSpace},
    {"Alt+Insert", "alt+Insert", XK_Insert},
    {"Alt+Del", "alt+Delete", XK_Delete},
    {"Alt+Home", "alt+Home", XK_Home},
    {"Alt+End", "alt+End", XK_End},
    {"Alt+PageUp", "alt+PageUp", XK_Page_Up},
    {"Alt+PageDown", "alt+PageDown", XK_Page_Down},
    {"Alt+Down", "alt+ArrowDown", XK_Down},
    {"Alt+Left", "alt+ArrowLeft", XK_Left},
    {"Alt+ArrowRight", "alt+ArrowRight", XK_Right},
    {"PrintScreen", "PrintScreen", XK_Print},
    // Punctuation by code name and as the plain character.
    {"Ctrl+Minus", "control+Minus", XK_minus},
    {"Ctrl+-", "control+Minus", XK_minus},
    {"Ctrl+=", "control+Equal", XK_equal},
    {"Ctrl+BracketLeft", "control+BracketLeft", XK_bracketleft},
    {"Ctrl+]", "control+BracketRight", XK_bracketright},
    {"Ctrl+\\", "control+Backslash", XK_backslash},
    {"Ctrl+;", "control+Semicolon", XK_semicolon},
    {"Ctrl+Quote", "control+Quote", XK_apostrophe},
    {"Ctrl+`", "control+Backquote", XK_grave},
    {"Ctrl+Comma", "control+Comma", XK_comma},
    {"Ctrl+.", "control+Period", XK_period},
    {"Ctrl+Slash", "control+Slash", XK_slash},
};

TEST(Accelerator, AcceptedTextsParseToTheirKeys) {
    for (const auto& c : kAccepted) {
        SCOPED_TRACE(c.text);
        auto a = parse_accelerator(c.text);
        // Leaves the test at the first text that fails to parse, because the lines below read the
        // parsed value.
        ASSERT_TRUE(a.ok()) << a.error();
        EXPECT_EQ(a->to_string(), c.rendering);
        EXPECT_EQ(a->keysym, c.keysym);
    }
}

TEST(Accelerator, RejectedTextsSayWhy) {
    // Each text is paired with a part of the message it must give. Parts are split at "+", and
    // just the last one may be a key: in "A+B" the "A" is therefore judged as a modifier. "F25"
    // lies one past the highest function key accepted above, F24.
    const std::pair<const char*, const char*> cases[] = {
        {"", "empty"},
        {"   ", "empty"},
        {"Ctrl+", "no key"},
        {"+A", "empty"},
        {"Ctrl++A", "empty"},
        {"Ctrl+Shift", "no key, only modifiers"},
        {"Alt", "no key, only modifiers"},
        {"A+B", "\"A\" is not a modifier"},
        {"Ctrl+A+B", "\"A\" is not a modifier"},
        {"Hyper+A", "\"Hyper\" is not a modifier"},
        {"Ctrl+Foo", "unknown key \"Foo\""},
        {"F25", "unknown key"},
        {"Ctrl+NumpadAdd", "unknown key"},
        {"Ctrl+!", "unknown key"},
        {"Ctrl+KeyAB", "unknown key"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        auto a = parse_accelerator(text);
        ASSERT_FALSE(a.ok()) << a->to_string();
        // Both fragments must be in the message: the reason for this text and the general prefix
        // that marks it as an accelerator error.
        EXPECT_NE(a.error().find(reason), std::string::npos) << a.error();
        EXPECT_NE(a.error().find("invalid accelerator"), std::string::npos) << a.error();
    }
}

// The id has to follow the parsed combination, not the text, so that two spellings of one shortcut
// are recognised as the same.
TEST(Accelerator, SpellingsOfOneCombinationAreEqualAndShareAnId) {
    auto a = parse_accelerator("Shift+Ctrl+A");
    auto b = parse_accelerator("control+shift+KeyA");
    // Differs from the first in its key alone, while the next one has the same key and lacks
    // Shift. Together they show that key and modifiers both enter the comparison and the id.
    auto c = parse_accelerator("Ctrl+Shift+B");
    auto d = parse_accelerator("Ctrl+A");
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->id(), b->id());
    EXPECT_FALSE(*a == *c);
    EXPECT_NE(a->id(), c->id());
    EXPECT_FALSE(*a == *d);
    EXPECT_NE(a->id(), d->id());
}

}  // namespace
