/*
 * Builds the table of mouse, keyboard, typing and clipboard tweaks. Each entry joins the Windows
 * settings to change with the texts that explain the change, its gain and its cost to the user.
 * The settings take one of two routes: spi_setting pairs a system parameter with a typed value,
 * while registry_setting takes a key path, a value name and the numbers that go with it. Key
 * paths, page names and on/off values shared by several entries are constants, so those entries
 * cannot drift apart. The function takes no arguments and keeps no state between calls, so it can
 * be called at any point and builds a new vector every time.
 */
#include "optimizer/tweaks/tweak_tables.h"

namespace veltra::optimizer::tweaks {

namespace {

// Registry key shared by the typing insights, text suggestions and multilingual entries. The path
// has no root key in front, and neither do the other paths in this table, so a new one should also
// start below the root. The raw string keeps each backslash single; in an ordinary literal every
// one would have to be doubled.
constexpr std::string_view kInputSettings = R"(Software\Microsoft\Input\Settings)";
// Registry key shared by the autocorrect and spell check entries and by the three touch keyboard
// entries. The last part, 1.7, is the name of a subkey and has to stay in the path, since the
// values named below are looked up directly under it. A change here moves all five entries at
// once.
constexpr std::string_view kTabletTip = R"(Software\Microsoft\TabletTip\1.7)";

}  // namespace

using sys::SpiBool;
using sys::SpiMouse;
using sys::SpiNumber;
using sys::SpiSetting;

// Returns the entries by value, so the caller owns the vector and may change or sort it without
// affecting a later call. The fields of an entry are set by name, and C++ requires those names to
// follow the order in which the struct declares them. That is why min_build comes after
// settings_location and before requires_signout, and category comes last. A field that is left
// out, such as min_build in the autocorrect entry, takes its default. The id strings differ from
// one another and carry the input prefix; a new entry needs its own.
std::vector<TweakDefinition> input_tweaks() {
    // Page name shown for the pointer vanish, locator circle and default button entries. It is
    // display text, not a path that Windows can open. The › sign is not ASCII, so its bytes depend
    // on the character set the compiler is told to use, and this file must be saved and compiled
    // with matching encodings for the text to appear correctly.
    constexpr std::string_view kPointerOptions = "Control Panel › Mouse › Pointer Options";
    // Shared by autocorrect, spell check, typing insights, text suggestions and multilingual
    // suggestions. These entries sit on one Settings page but write under two different registry
    // keys, so the page name says nothing about which key an entry needs.
    constexpr std::string_view kTyping = "Settings › Time & language › Typing";
    // Repeats the whole kTyping text and adds one more step, because a string_view cannot be
    // joined to a literal the way two adjacent literals can. If the Typing page is renamed, both
    // constants have to be edited.
    constexpr std::string_view kTouchKeyboard = "Settings › Time & language › Typing › Touch keyboard";
    // The value given to the Windows feature, not the state of the tweak. Applying
    // input.pointer_circle_off, for example, asks for MouseSonar to be false, so the tweak being
    // on means that the feature is off. The pointer vanish and default beep entries use it the
    // same way.
    constexpr SpiBool kOff{false};
    // Used where a tweak switches a Windows feature on: snapping to the default button and
    // activating windows by hovering. Here the tweak and the feature point the same way, unlike
    // the entries that use kOff. SpiBool is a separate type from SpiNumber, so a switch is not
    // written as a plain 0 or 1.
    constexpr SpiBool kOn{true};

    // The number above each entry is a label, not its position: 6 stands at index 0 and 103
    // directly follows 52. Values must be read per setting, because the fast end differs. For the
    // fastest key repeat, the delay is 0, its shortest, while the speed is 31, its highest.
    // WheelScrollLines takes a line count, so three notches at 6 move 18 lines instead of 9 at the
    // usual 3. Mouse acceleration needs three numbers together, all zero to turn it off. Registry
    // entries that stop a feature pass 0 first, and those that start one, such as clipboard
    // history, pass 1.
    return {
        // 6
        {
            .settings = {spi_setting(SpiSetting::MouseAcceleration, SpiMouse{{0, 0, 0}})},
            .id = "input.disable_mouse_acceleration",
            .name = "Turn off Enhance pointer precision",
            .description = "Disables Windows mouse acceleration so pointer movement is directly proportional "
                           "to physical mouse movement.",
            .benefit = "Consistent, predictable aiming in games and design tools.",
            .drawbacks = "The pointer may feel slower at first; you may want to adjust mouse sensitivity. "
                         "Personal preference rather than a performance change.",
            .settings_location = "Settings › Bluetooth & devices › Mouse › Additional mouse settings",
            .category = TweakCategory::Input,
        },
        // 45
        {
            .settings = {spi_setting(SpiSetting::KeyboardDelay, SpiNumber{0}),
                         spi_setting(SpiSetting::KeyboardSpeed, SpiNumber{31})},
            .id = "input.fast_key_repeat",
            .name = "Fastest key repeat",
            .description = "Sets the shortest repeat delay and the fastest repeat rate for held keys.",
            .benefit = "Holding an arrow key or Backspace moves through text faster.",
            .drawbacks = "Keys repeat sooner, which can cause double letters if you press keys slowly.",
            .settings_location = "Control Panel › Keyboard",
            .category = TweakCategory::Input,
        },
        // 46
        {
            .settings = {spi_setting(SpiSetting::MouseVanish, kOff)},
            .id = "input.pointer_vanish_off",
            .name = "Keep the pointer visible while typing",
            .description = "Stops Windows from hiding the mouse pointer while you type.",
            .benefit = "You always know where the pointer is when you reach for the mouse.",
            .drawbacks = "The pointer can cover the text you are typing.",
            .settings_location = kPointerOptions,
            .category = TweakCategory::Input,
        },
        // 47
        {
            .settings = {spi_setting(SpiSetting::MouseSonar, kOff)},
            .id = "input.pointer_circle_off",
            .name = "Turn off the pointer locator circle",
            .description = "Stops Windows from drawing circles around the pointer when you press Ctrl.",
            .benefit = "Pressing Ctrl in games and shortcuts no longer flashes circles on the screen.",
            .drawbacks = "You can no longer find the pointer by pressing Ctrl.",
            .settings_location = kPointerOptions,
            .category = TweakCategory::Input,
        },
        // 48
        {
            .settings = {spi_setting(SpiSetting::Beep, kOff)},
            .id = "input.default_beep_off",
            .name = "Turn off the default beep",
            .description =
                "Turns off the warning beep that Windows plays for invalid key presses and similar errors.",
            .benefit = "No more beeps when a program refuses a key press.",
            .drawbacks = "You no longer hear when a key press was not accepted.",
            .settings_location = "Windows API only (no Settings page)",
            .category = TweakCategory::Input,
        },
        // 49
        {
            .settings = {registry_setting(kTabletTip, "EnableAutocorrection", 0, true, 1)},
            .id = "input.autocorrect_off",
            .name = "Turn off autocorrect",
            .description = "Stops Windows from correcting words it thinks you misspelled as you type.",
            .benefit = "Names, technical terms and slang stay exactly as you typed them.",
            .drawbacks = "Real typing mistakes are no longer fixed for you.",
            .settings_location = kTyping,
            .category = TweakCategory::Input,
        },
        // 50
        {
            .settings = {registry_setting(kTabletTip, "EnableSpellchecking", 0, true, 1)},
            .id = "input.spellcheck_off",
            .name = "Turn off misspelling highlights",
            .description = "Stops Windows from underlining words it thinks are misspelled.",
            .benefit = "No red lines under names, code or words in other languages.",
            .drawbacks =
                "Real spelling mistakes are no longer pointed out. Apps with their own spell check keep it.",
            .settings_location = kTyping,
            .category = TweakCategory::Input,
        },
        // 51
        {
            .settings = {registry_setting(kInputSettings, "InsightsEnabled", 0, true, 1)},
            .id = "input.typing_insights_off",
            .name = "Turn off typing insights",
            .description = "Stops Windows from collecting statistics about your typing and its suggestions.",
            .benefit = "Windows keeps no record of how much you type and correct.",
            .drawbacks = "The typing insights page in Settings stays empty.",
            .settings_location = kTyping,
            .min_build = 18362,
            .category = TweakCategory::Input,
        },
        // 52
        {
            .settings = {registry_setting(R"(Software\Microsoft\Clipboard)", "EnableClipboardHistory", 1,
                                          true, 0)},
            .id = "input.clipboard_history_on",
            .name = "Turn on clipboard history",
            .description = "Keeps a list of the things you copied, which Win+V opens.",
            .benefit = "Paste something you copied earlier, not only the last thing.",
            .drawbacks = "Copied text and pictures, passwords included, stay in the list until you clear it.",
            .settings_location = "Settings › System › Clipboard",
            .min_build = 17763,
            .category = TweakCategory::Input,
        },
        // 103
        {
            .settings = {registry_setting(R"(Control Panel\Keyboard)", "PrintScreenKeyForSnippingEnabled", 0,
                                          false, 0)},
            .id = "input.print_screen_free",
            .name = "Free the Print Screen key",
            .description = "Stops Print Screen from opening the Snipping Tool.",
            .benefit = "The key copies the whole screen again, or works in your own screenshot program.",
            .drawbacks = "Open the Snipping Tool with Win+Shift+S instead.",
            .settings_location = "Settings › Accessibility › Keyboard",
            .min_build = 17763,
            .requires_signout = true,
            .category = TweakCategory::Input,
        },
        // 104
        {
            .settings = {spi_setting(SpiSetting::WheelScrollLines, SpiNumber{6})},
            .id = "input.scroll_faster",
            .name = "Scroll twice as far",
            .description = "Scrolls 6 lines for each notch of the mouse wheel instead of 3.",
            .benefit = "Long pages and documents go by with less turning of the wheel.",
            .drawbacks = "Fine scrolling is harder; you may skip past what you look for.",
            .settings_location = "Settings › Bluetooth & devices › Mouse",
            .category = TweakCategory::Input,
        },
        // 105
        {
            .settings = {spi_setting(SpiSetting::SnapToDefaultButton, kOn)},
            .id = "input.snap_to_button",
            .name = "Jump the pointer to the default button",
            .description = "Moves the mouse pointer onto the default button whenever a dialog box opens.",
            .benefit = "Confirm a dialog with one click and no mouse travel.",
            .drawbacks = "The pointer jumps around, and it is easier to confirm something by mistake.",
            .settings_location = kPointerOptions,
            .category = TweakCategory::Input,
        },
        // 106
        {
            .settings = {spi_setting(SpiSetting::ActiveWindowTracking, kOn)},
            .id = "input.hover_to_focus",
            .name = "Activate windows by pointing at them",
            .description = "Makes a window active as soon as the mouse pointer rests on it, without a click.",
            .benefit = "Type into another window by just pointing at it.",
            .drawbacks = "Moving the mouse across windows changes which one gets your typing.",
            .settings_location = "Control Panel › Ease of Access › Make the mouse easier to use",
            .category = TweakCategory::Input,
        },
        // 107
        {
            .settings = {registry_setting(kInputSettings, "EnableHwkbTextPrediction", 1, true, 0)},
            .id = "input.text_suggestions_on",
            .name = "Suggest words while typing",
            .description = "Shows word suggestions as you type on a hardware keyboard.",
            .benefit = "Finish long words with a key press instead of typing them out.",
            .drawbacks = "The suggestion bar can get in the way while you type.",
            .settings_location = kTyping,
            .min_build = 17134,
            .category = TweakCategory::Input,
        },
        // 108
        {
            .settings = {registry_setting(kInputSettings, "MultilingualEnabled", 1, true, 0)},
            .id = "input.multilingual_suggestions",
            .name = "Suggestions in all your languages",
            .description = "Bases text suggestions on all the languages you use, not only the current one.",
            .benefit = "Useful suggestions when you mix languages while typing.",
            .drawbacks = "Suggestions in the language you are typing can be pushed aside by other languages.",
            .settings_location = kTyping,
            .min_build = 17134,
            .category = TweakCategory::Input,
        },
        // 109
        {
            .settings = {registry_setting(kTabletTip, "EnableKeyAudioFeedback", 0, true, 1)},
            .id = "input.touch_sounds_off",
            .name = "Silent touch keyboard",
            .description = "Turns off the key sounds of the touch keyboard.",
            .benefit = "Typing on a touch screen makes no noise.",
            .drawbacks = "You no longer hear that a key was pressed.",
            .settings_location = kTouchKeyboard,
            .category = TweakCategory::Input,
        },
        // 110
        {
            .settings = {registry_setting(kTabletTip, "EnableAutoShiftEngage", 0, true, 1)},
            .id = "input.touch_capitals_off",
            .name = "No automatic capitals on the touch keyboard",
            .description = "Stops the touch keyboard from capitalising the first letter of each sentence.",
            .benefit = "Text, user names and commands stay in the case you type.",
            .drawbacks = "Start each sentence with Shift yourself.",
            .settings_location = kTouchKeyboard,
            .category = TweakCategory::Input,
        },
        // 111
        {
            .settings = {registry_setting(kTabletTip, "EnableDoubleTapSpace", 0, true, 1)},
            .id = "input.touch_double_space_off",
            .name = "No full stop after two spaces",
            .description = "Stops the touch keyboard from turning two taps of the space bar into a full stop "
                           "and a space.",
            .benefit = "Two spaces stay two spaces.",
            .drawbacks = "End sentences by typing the full stop yourself.",
            .settings_location = kTouchKeyboard,
            .category = TweakCategory::Input,
        },
    };
}

}  // namespace veltra::optimizer::tweaks
