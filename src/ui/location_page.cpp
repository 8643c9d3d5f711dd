// location_page.cpp - the second page: the install folder (typed, picked with
// the shell's folder picker, or one of three quick folders), the space it
// needs and has, a one-line verdict, the optional components and shortcuts,
// and the install button. Also the single-line text field and the picker.
#include "engine/install.h"
#include "engine/install_space.h"
#include "engine/payload.h"
#include "engine/wide_text.h"
#include "platform/platform.h"
#include "setup/location.h"
#include "ui/fonts.h"
#include "ui/pages.h"
#include "ui/scale.h"
#include "ui/shapes.h"
#include "ui/text_edit.h"
#include "ui/theme.h"
#include "vfs/vfs.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------
// Rules
// ---------------------------------------------------------------------------
bool QuickChipSelected(int k, const char *folder) {
    // Chip 0 stands for one fixed path and is compared whole, ignoring case. The other two depend
    // on the user or the system drive, so only the known part of the path is searched for, with
    // case: "D:\Program Files\Velm" selects chip 2.
    switch (k) {
    case 0:
        return VfsStrCaseCmp(folder, "C:\\Games\\Velm") == 0;
    case 1:
        return strstr(folder, "\\Programs\\Velm") != nullptr;
    case 2:
        return strstr(folder, "Program Files\\Velm") != nullptr;
    default:
        return false;
    }
}

// The first matching rule wins, from what blocks an install to what merely informs. The order
// matters: a refused location must hide the later messages, which would otherwise call the folder
// ready.
LocationVerdict LocationVerdictOf(void) {
    if (!InstallLocationOk()) {
        // Lack of space is blamed only when the free space is known and the text itself was not
        // refused; otherwise the user is asked for a proper path.
        if (Setup.freeSpaceKnown && !InstallFolderTextRefused()) return {INSTALL_SPACE_TEXT, ThemeError};
        return {"Enter a valid local drive path (for example C:\\Games\\Velm).", ThemeError};
    }
    // The verdict carries just a pointer, so this text must outlive the call and is kept in a
    // static buffer. The next call that comes this way overwrites it.
    if (Setup.filesInTheWay.count > 0) {
        static char text[LOCATION_VERDICT_BYTES];
        DescribeFilesInTheWay(&Setup.filesInTheWay, text, sizeof text);
        return {text, ThemeError};
    }
    // This is tested ahead of the permission rules, so with an existing installation in a folder
    // that needs elevation, only the button's label mentions the elevation.
    if (Setup.existingInstall)
        return {"Existing Velm installation detected - game files will update while keeping your accounts & "
                "settings.",
                ThemeInfo};
    if (Setup.folderWritable || Setup.isElevated)
        return {"Ready to install Velm into this folder.", ThemeSuccess};
    return {"Administrator permission required for this folder - Setup will ask to elevate when you click "
            "Install.",
            ThemeGoldBright};
}

// Stricter than the verdict: the payload must be ready too, so the page can say "Ready to install"
// while the button is still disabled during the check of the game files.
bool InstallButtonEnabled(void) {
    return InstallLocationOk() && Setup.payloadReady && Setup.filesInTheWay.count == 0;
}

// The label changes only while the button is enabled, so a disabled button does not promise an
// elevation. It is wording alone: the page calls StartInstall in both cases.
const char *InstallButtonLabel(void) {
    if (InstallButtonEnabled() && !Setup.folderWritable && !Setup.isElevated) return "Elevate & Install  >";
    return "Install Velm  >";
}

// "C:\Games" becomes "C:\Games\Velm", the root "D:\" becomes "D:\Velm", and a path already ending
// in "velm" in any case stays as picked. picked must not be null and must not overlap out, since
// snprintf reads one while writing the other.
void AppendVelmFolder(const char *picked, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    size_t len = strlen(picked);
    const char *slash = strrchr(picked, '\\');
    const char *name = slash != nullptr ? slash + 1 : picked;
    // The added backslash, name and terminator take 6 bytes. A path without that room is copied
    // unchanged instead of ending in a cut-off name: with a capacity of 260, a length of 253 is
    // still extended and 254 is not.
    if (VfsStrCaseCmp(name, "Velm") == 0 || len + 6 >= (size_t)capacity)
        snprintf(out, (size_t)capacity, "%s", picked);
    else if (len > 0 && picked[len - 1] == '\\')
        snprintf(out, (size_t)capacity, "%sVelm", picked);
    else
        snprintf(out, (size_t)capacity, "%s\\Velm", picked);
}

// Returns true only after a folder was picked and converted. On a cancel or a failure result keeps
// its old content, so callers have to test the return value before using it.
bool PickInstallFolder(void *owner, const char *title, const char *start, char *result, int capacity) {
    if (result == nullptr || capacity <= 0) return false;
    WideChar titleWide[256];
    if (!Utf8ToWide(title, titleWide, 256)) titleWide[0] = 0; // the dialog keeps its own title

    // The dialog opens in the nearest folder of the start text that exists;
    // a drive root (its backslash at index 2) is never cut further.
    WideChar startWide[260];
    startWide[0] = 0;
    if (start != nullptr && start[0] != 0) {
        char copy[260];
        snprintf(copy, sizeof copy, "%s", start);
        if (!Utf8ToWide(copy, startWide, 260)) startWide[0] = 0; // the dialog starts where it likes
        // Each pass cuts the last component or leaves the loop, so it ends. From a missing
        // "C:\Games\Velm" it tries "C:\Games"; there the last backslash is at index 2 and the
        // cutting stops. A text without a backslash leaves last at -1 and stops as well.
        while (startWide[0] != 0 && PlatformGetFileAttributes(startWide) == PLATFORM_INVALID_ATTRIBUTES) {
            int last = -1;
            for (int i = 0; startWide[i] != 0; i++)
                if (startWide[i] == '\\') last = i;
            if (last <= 2) break;
            startWide[last] = 0;
        }
    }

    WideChar picked[260];
    if (!PlatformPickFolder(owner, titleWide, startWide, picked, 260) || picked[0] == 0) return false;
    // The conversion below is given length -1 and so reads up to the terminator; this guarantees
    // one inside the buffer.
    picked[259] = 0;
    char path[260];
    // Zero counts as failure. A path that fits 260 wide characters can need more than 260 bytes in
    // UTF-8, where a letter such as é takes two.
    if (PlatformWideToUtf8(picked, -1, path, sizeof path) == 0) return false;
    path[259] = 0;
    AppendVelmFolder(path, result, capacity);
    return true;
}

// ---------------------------------------------------------------------------
// The text field
// ---------------------------------------------------------------------------
// Width of the first bytes of the field's text as drawn (bullets when masked).
static float DisplayWidth(const char *text, int bytes, void *user) {
    // The field travels through the untyped user pointer because TextEditIndexAt takes this
    // function as a callback to find the character under a click.
    const TextField *field = (const TextField *)user;
    char display[3 * 170 + 1];
    if (field->masked) {
        // One bullet stands for each byte and takes three bytes in UTF-8: 8 digits fill 24 bytes
        // and the terminator goes to index 24. The limit of 170 is what the buffer holds, 3 * 170
        // + 1.
        int bullets = bytes > 170 ? 170 : bytes;
        for (int i = 0; i < bullets; i++) memcpy(display + 3 * i, "\xE2\x80\xA2", 3);
        display[3 * bullets] = 0;
    } else {
        snprintf(display, sizeof display, "%.*s", bytes, text);
    }
    // Must use the font and size that UiTextField draws with, or the caret, the selection and the
    // click positions drift away from the letters.
    return MeasureTextEx(FontWidget, display, UiWidgetFontSize(&FontWidget), 0).x;
}

// This frame's keys and characters, in order, on the focused field; true
// when Enter was among them.
static bool EditWithFrameKeys(TextField *field) {
    bool submitted = false;
    // Keys and characters are applied strictly in the order they came, so a Backspace between two
    // letters removes the first one. Enter does not end the loop; events after it still reach the
    // field.
    for (int i = 0; i < UiFrameInput.eventCount; i++) {
        const UiInputEvent *event = &UiFrameInput.events[i];
        if (event->kind == UI_EVENT_CHAR) {
            if (event->code < 32 || event->code > 126) continue; // never allowed
            char typed[2] = {(char)event->code, 0};
            TextEditInsert(field, typed);
            continue;
        }
        const char *clipboard = nullptr;
        // The clipboard is fetched only for Ctrl+V; for other keys TextEditKey gets null.
        if (event->control && event->code == KEY_V) clipboard = GetClipboardText();
        char copied[260];
        // TextEditKey reports copied text through the buffer and its result, and the window's
        // clipboard is set here.
        switch (
            TextEditKey(field, event->code, event->shift, event->control, clipboard, copied, sizeof copied)) {
        case TEXT_KEY_COPIED:
            SetClipboardText(copied);
            break;
        case TEXT_KEY_SUBMITTED:
            submitted = true;
            break;
        default:
            break;
        }
    }
    return submitted;
}

// One call per frame does it all: measure, take a press or the focus ring, apply the keys, measure
// again, draw. Returns true in the frame in which Enter reached the focused field.
bool UiTextField(TextField *field, const Rectangle *bounds) {
    float x = bounds->x, y = bounds->y, w = bounds->width, h = bounds->height;
    UiPointer pointer = UiGetPointer();
    int slot;
    bool ringed = UiTakeFocusSlot(&slot);
    bool hovered = CheckCollisionPointRec(pointer.position, *bounds);
    // Browse writes a new path into text without moving the caret, so the caret has to be brought
    // back into range before anything is measured with it.
    TextEditClamp(field);
    // Where the text starts and how far it is scrolled: the end of a long
    // text shows, and a caret left of the shown part brings it into view.
    float visibleWidth = w - 16 - (field->filter == TEXT_FILTER_DIGITS && field->masked ? 26.0f : 0.0f);
    float textWidth = DisplayWidth(field->text, (int)strlen(field->text), field);
    // A text of 300 in a visible width of 240 scrolls by 60, showing its end. With the caret at 20
    // the scroll drops to 20, which puts the caret at the left edge.
    float scroll = textWidth > visibleWidth ? textWidth - visibleWidth : 0.0f;
    float caretOffset = DisplayWidth(field->text, field->caret, field);
    if (caretOffset < scroll) scroll = caretOffset;
    float textX = x + 8 - scroll;

    if (hovered && pointer.pressed) {
        UiPressTaken = true;
        UiTextFieldTookPress(slot);
        UiFocusedField = field;
        // The press is matched against the layout from before this frame's keys, and textX already
        // contains the scroll, so the difference is an offset into the whole text.
        TextEditPlaceCaret(field,
                           TextEditIndexAt(field->text, pointer.position.x - textX, DisplayWidth, field));
    } else if (ringed && UiFocusedField != field) {
        UiFocusedField = field; // the ring came with Tab: all of the text is selected, as on Windows
        TextEditSelectAll(field);
    }
    // Read after both branches above, so a field that gains the focus in this frame also receives
    // this frame's keys.
    bool focused = UiFocusedField == field;
    bool submitted = false;
    if (focused) {
        UiTextFieldHasFocus(slot);
        submitted = EditWithFrameKeys(field);
        // The keys may have changed the text or the caret, so the layout is worked out again;
        // without it the caret and scroll would be drawn one frame late.
        textWidth = DisplayWidth(field->text, (int)strlen(field->text), field);
        scroll = textWidth > visibleWidth ? textWidth - visibleWidth : 0.0f;
        caretOffset = DisplayWidth(field->text, field->caret, field);
        if (caretOffset < scroll) scroll = caretOffset;
        textX = x + 8 - scroll;
    }

    if (field->label != nullptr) UiWidgetTextShadow(field->label, x + 1, y - 15, ThemeGold);
    if (focused)
        DrawRectangleRounded(Rectangle{x - 3, y - 3, w + 6, h + 6}, 0.3f, 8, Color{255, 214, 110, 40});
    DrawRectangleRounded(*bounds, 0.3f, 8, Color{6, 8, 28, 230});
    DrawRectangleGradientV((int)x + 2, (int)y + 2, (int)w - 4, (int)h / 2, Color{255, 255, 255, 14},
                           Color{255, 255, 255, 0});
    if (focused)
        UiOutline(*bounds, 0.3f, 8, 1.5f, ThemeGoldBright);
    else
        UiOutline(*bounds, 0.3f, 8, 1.0f, hovered ? ThemeGold : Fade(ThemeGold, 0.6f));

    // The same buffer size and bullet limit as in DisplayWidth, so that what is drawn is what was
    // measured.
    char display[3 * 170 + 1];
    if (field->masked) {
        size_t bullets = strlen(field->text);
        if (bullets > 170) bullets = 170;
        for (size_t i = 0; i < bullets; i++) memcpy(display + 3 * i, "\xE2\x80\xA2", 3);
        display[3 * bullets] = 0;
    } else {
        snprintf(display, sizeof display, "%s", field->text);
    }
    float ty = y + (h - 11) * 0.5f - 1;

    // Scrolled text would spill over the frame without this clip. Every path below must reach
    // EndScissorMode, or the rest of the page is clipped too.
    UiBeginClip(Rectangle{(float)((int)x + 3), (float)(int)y, (float)((int)w - 6), (float)(int)h});
    if (field->text[0] == 0 && !focused && field->placeholder != nullptr) {
        UiWidgetText(field->placeholder, x + 8, ty, Color{140, 136, 150, 200});
    } else {
        int start, end;
        // start and end are read only when there is a selection. The bar goes down before the text
        // so that the letters stay on top.
        if (focused && TextEditSelection(field, &start, &end)) {
            float sx = textX + DisplayWidth(field->text, start, field);
            float ex = textX + DisplayWidth(field->text, end, field);
            DrawRectangleRec(Rectangle{sx, y + 5, ex - sx, h - 10}, Color{222, 184, 84, 110});
        }
        DrawTextEx(FontWidget, display, Vector2{floorf(textX + 0.5f), floorf(ty + 0.5f)},
                   UiWidgetFontSize(&FontWidget), 0, ThemeText);
        // The caret blinks in a cycle of one second, visible for the first 0.55 of it.
        if (focused && fmodf((float)GetTime(), 1.0f) < 0.55f) {
            float cx = textX + caretOffset + 1;
            UiLine(Vector2{cx, y + 5}, Vector2{cx, y + h - 5}, 1.0f, ThemeGoldBright);
        }
    }
    EndScissorMode();

    // Drawn after the clip has ended, in the strip kept free on the right; its colour changes once
    // the length reaches maxLength, as at 8/8.
    if (field->filter == TEXT_FILTER_DIGITS && field->masked && field->maxLength > 0) {
        char counter[16];
        int length = (int)strlen(field->text);
        snprintf(counter, sizeof counter, "%d/%d", length, field->maxLength);
        float cw = MeasureTextEx(FontWidget, counter, UiWidgetFontSize(&FontWidget), 0).x;
        UiWidgetText(counter, x + w - cw - 8, ty, length == field->maxLength ? ThemeSuccess : ThemeTextDim);
    }
    return submitted;
}

// ---------------------------------------------------------------------------
// The page
// ---------------------------------------------------------------------------
void DrawLocationPage(float x, float top, float W, float H) {
    float WH = UiScreenHeight();
    float L = x + 22, IW = W - 44;
    TextField *field = &Setup.InstallFolderField;

    UiPanel(Rectangle{x, top, W, 204}, "WHERE TO INSTALL VELM");
    Rectangle fieldBounds = {L, top + 56, IW - 122, 28};
    // The field comes before the assessment below, so a path typed and confirmed with Enter in one
    // frame is judged before the install can start.
    bool submitted = UiTextField(field, &fieldBounds);
    if (UiButton(Rectangle{L + IW - 112, top + 56, 112, 28}, "Browse...", true)) {
        // The picker fills a separate buffer, so a cancelled dialog leaves the typed folder alone.
        char picked[260];
        picked[0] = 0;
        if (PickInstallFolder(GetWindowHandle(), "Choose where to install Velm", field->text, picked,
                              sizeof picked)) {
            snprintf(field->text, sizeof field->text, "%s", picked);
            AssessInstallLocation(true);
        }
    }

    UiShadowText(&FontSmallBold, "Quick folders:", L, top + 100, ThemeGold);
    static const float chipX[3] = {96, 238, 424}, chipW[3] = {134, 178, 154};
    static const char *const chipLabel[3] = {"C:\\Games\\Velm", "User AppData\\Programs",
                                             "Program Files\\Velm"};
    for (int k = 0; k < 3; k++)
        if (UiChip(Rectangle{L + chipX[k], top + 94, chipW[k], 24}, chipLabel[k],
                   QuickChipSelected(k, field->text)))
            ApplyQuickFolder(k);

    // Runs each frame after the field, Browse and the chips have had their chance to change the
    // folder. The space figures, the verdict and the button below read its results from Setup, so
    // it has to stay ahead of them.
    AssessInstallLocation(false);

    char requiredText[32], availableText[40], line[80];
    FormatByteSize(RequiredInstallBytes(), requiredText, sizeof requiredText);
    if (Setup.freeSpaceKnown)
        FormatByteSize(Setup.freeBytes, availableText, sizeof availableText);
    else
        snprintf(availableText, sizeof availableText, "%s", "Unknown drive");
    snprintf(line, sizeof line, "Space Required:  %s", requiredText);
    UiShadowText(&FontBodyBold, line, L, top + 128, ThemeText);
    snprintf(line, sizeof line, "Space Available:  %s", availableText);
    UiShadowText(&FontBodyBold, line, L + 230, top + 128, InstallSpaceEnough() ? ThemeSuccess : ThemeError);

    UiCard(Rectangle{L, top + 152, IW, 32});
    LocationVerdict verdict = LocationVerdictOf();
    // The one verdict of no fixed length, naming the player's files, keeps
    // to its card: fewer names while it would run past it.
    char fitted[LOCATION_VERDICT_BYTES];
    // The first test measures the verdict as it came; each further pass rebuilds the text with 8
    // bytes less until it fits between the 12 units of padding on both sides. fitted lives until
    // the page is drawn, so the pointer stays valid.
    for (int capacity = LOCATION_VERDICT_BYTES - 8;
         Setup.filesInTheWay.count > 0 && capacity > 0 &&
         MeasureTextEx(FontSmall, verdict.text, UiFontSize(&FontSmall), 0).x > IW - 24;
         capacity -= 8) {
        DescribeFilesInTheWay(&Setup.filesInTheWay, fitted, capacity);
        verdict.text = fitted;
    }
    UiShadowText(&FontSmall, verdict.text, L + 12, top + 162, verdict.color);

    // Components and shortcuts.
    float B = top + 218;
    UiPanel(Rectangle{x, B, W, H - 218}, "COMPONENTS & SHORTCUTS");
    bool ready = Setup.payloadReady;
    char clientSize[24], serverSize[24], clientText[120], serverText[120];
    // Fixed sizes fill the descriptions until the manifest can be read.
    FormatByteSize(ready ? Manifest.clientBytes : 4800000ull, clientSize, sizeof clientSize);
    FormatByteSize(ready ? Manifest.serverBytes : 85504ull, serverSize, sizeof serverSize);
    snprintf(clientText, sizeof clientText,
             "velm.exe + 3D character, wardrobe, and 100 forest tree models (%s)", clientSize);
    snprintf(serverText, sizeof serverText,
             "velm_server.exe - host your own local or LAN 500-player world (%s)", serverSize);

    // The required client: a ticked box nobody can untick.
    DrawRectangleRounded(Rectangle{L + 6, B + 49, 18, 18}, 0.25f, 4, ThemeWell);
    UiOutline(Rectangle{L + 6, B + 49, 18, 18}, 0.25f, 4, 1.5f, ThemeTextDim);
    UiDiamond(Vector2{L + 15, B + 58}, 5.5f, ThemeTextDim);
    UiShadowText(&FontBodyBold, "Velm Game Client (Required)", L + 32, B + 45, ThemeTextDim);
    if (clientText[0] != 0) UiShadowText(&FontSmall, clientText, L + 32, B + 61, ThemeTextDim);

    // Each row points at its option in Setup, so a tick takes effect directly and nothing has to
    // be copied back.
    struct Row {
        bool *value;
        const char *label;
        const char *description;
    } rows[4] = {
        {&Setup.installServer, "Local World Server (velm_server.exe)", serverText},
        {&Setup.desktopShortcut, "Create Desktop Shortcut", "Places a Velm shortcut on your Windows Desktop"},
        {&Setup.startMenuShortcuts, "Create Start Menu Shortcuts",
         "Adds Velm, World Server, and Uninstall shortcuts to Start Menu"},
        {&Setup.registerUninstaller, "Include Windows Uninstaller (VelmUninstall.exe)",
         "Registers Velm in Windows Installed Apps for clean removal"},
    };
    // 38 pixels a row where the panel has room; in a lower window the rows
    // close up so that the last description stays inside the panel.
    const float firstRow = 80;
    // Four rows mean three steps, with 36 kept for the last row. H = 420 gives 86 / 3, so 28; H =
    // 500 gives 55, limited to 38 below.
    float pitch = floorf((H - 218 - 36 - firstRow) / 3);
    if (pitch > 38) pitch = 38;
    for (int i = 0; i < 4; i++) {
        // The height shrinks with the pitch so that neighbouring rows do not overlap and a click
        // belongs to one row.
        Rectangle bounds = {L, B + firstRow + pitch * (float)i, IW, pitch < 36 ? pitch : 36};
        UiCheckBox(&bounds, rows[i].value, rows[i].label, rows[i].description, false);
    }

    if (UiButton(Rectangle{x, WH - 46, 110, 32}, "<  Back", true)) Setup.page = PAGE_INTRO;
    if (UiButton(Rectangle{x + 122, WH - 46, 100, 32}, "Quit", true)) Setup.quitRequested = true;
    // Enter in the folder field does what Enter does with nothing focused.
    bool enabled = InstallButtonEnabled();
    // Enter does not pass through the button, so it needs its own test of enabled; without it the
    // keyboard could start an install that the button refuses.
    if (UiButton(Rectangle{x + W - 190, WH - 46, 190, 32}, InstallButtonLabel(), enabled) ||
        (enabled && (submitted || UiDefaultAction())))
        StartInstall();
}
