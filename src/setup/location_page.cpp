// location_page.cpp - the second page: the install folder (typed, picked with
// the shell's folder picker, or one of three quick folders), the space it
// needs and has, a one-line verdict, the optional components and shortcuts,
// and the install button. Also the single-line text field and the picker.
#include "engine/install.h"
#include "setup/install_start.h"
#include "engine/install_space.h"
#include "engine/patch_folder.h"
#include "engine/payload.h"
#include "engine/wide_text.h"
#include "platform/platform.h"
#include "setup/location.h"
#include "setup/payload_check.h"
#include "setup/repair_check.h"
#include "ui/access_tree.h"
#include "ui/fonts.h"
#include "setup/pages.h"
#include "ui/scale.h"
#include "ui/shapes.h"
#include "ui/text_edit.h"
#include "ui/theme.h"
#include "vfs/vfs.h"
#include "platform/limits.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------
// Rules
// ---------------------------------------------------------------------------
bool QuickChipSelected(int k, const char *folder) {
    // Chip 0 compares the whole text without regard to case. Chips 1 and 2 look for a piece
    // anywhere in the text, case-sensitively, because what stands before it depends on the user or
    // the machine: "C:\Users\me\AppData\Local\Programs\Velm" lights chip 1.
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

// The rules run from what blocks every folder to what merely describes a usable one, and the first
// match returns. They read the results the last assessment left in Setup, so AssessInstallLocation
// has to run first for the current text.
LocationVerdict LocationVerdictOf(void) {
    // No folder helps a download that is missing its game or the wizard's
    // fonts.
    if (PayloadFailed()) return {PayloadProblemText(), ThemeError};
    // Formatted verdicts are returned as a pointer into this one buffer, so a caller must be done
    // with the text before the next call overwrites it.
    static char text[LOCATION_VERDICT_BYTES];
    FormatFontPackageProblem(&Setup.fontPackage, text, sizeof text);
    if (text[0] != 0) return {text, ThemeError};
    // This comes before the folder rules because the field still holds its earlier text: the
    // results further down describe that text, not the one just refused.
    if (Setup.InstallFolderField.tooLong) {
        snprintf(
            text, sizeof text,
            "Path too long - an install folder has at most %d characters; the field kept the one it had.",
            TextEditLimit(&Setup.InstallFolderField));
        return {text, ThemeError};
    }
    switch (Setup.folderProblem) {
    case FOLDER_PROBLEM_FILE:
        return {"This path names a file, not a folder - choose another folder for Velm.", ThemeError};
    case FOLDER_PROBLEM_READ_ONLY:
        return {"This drive is read-only - choose a folder on another drive.", ThemeError};
    case FOLDER_PROBLEM_NOT_CREATED: {
        // With at most 119 characters of reason, 31 characters in front and the full stop, the
        // line has 151 characters and fits the 160 bytes of text.
        char reason[120];
        PlatformErrorText(Setup.folderError, reason, sizeof reason);
        snprintf(text, sizeof text, "This folder cannot be created: %s.", reason);
        return {text, ThemeError};
    }
    case FOLDER_PROBLEM_NONE:
        break;
    }
    // One false result covers both a bad path and too little room, so the next line separates
    // them. Room is blamed only when it was read and the text is not refused in itself: "C:\" gets
    // the path message even if its free space is known.
    if (!InstallLocationOk()) {
        if (Setup.freeSpaceKnown && !InstallFolderTextRefused()) return {INSTALL_SPACE_TEXT, ThemeError};
        return {"Enter a valid local drive path (for example C:\\Games\\Velm).", ThemeError};
    }
    if (Setup.filesInTheWay.count > 0) {
        DescribeFilesInTheWay(&Setup.filesInTheWay, text, sizeof text);
        return {text, ThemeError};
    }
    // The patch fields and the manifest are consulted only once the payload is ready. A refusal
    // text wins over the two release messages below.
    if (Setup.payloadReady && EmbeddedPayload.isPatch) {
        if (Setup.patchRefusal[0] != 0) return {Setup.patchRefusal, ThemeError};
        char from[96], to[96];
        FormatPatchRelease(from, sizeof from, EmbeddedPayload.patchBase.versionText,
                           EmbeddedPayload.patchBase.buildNumber);
        FormatPatchRelease(to, sizeof to, Manifest.versionText, Manifest.buildNumber);
        // Both messages use the info colour, but only the second leaves the button usable:
        // UpdateRefused turns down every patchFolder value except PATCH_FOLDER_BASE.
        if (Setup.patchFolder == PATCH_FOLDER_UPDATED)
            snprintf(text, sizeof text, "%s is already installed here - there is nothing to update.", to);
        else
            snprintf(text, sizeof text, "%s is installed here - Install updates it to %s.", from, to);
        return {text, ThemeInfo};
    }
    // Tested before existingInstall, whose general update message would otherwise hide this more
    // exact one for a folder where both hold.
    if (InstallRepairsFolder()) {
        snprintf(text, sizeof text,
                 "Velm %s is already installed here - Install checks every file and mends what is damaged.",
                 Setup.installedRelease);
        return {text, ThemeInfo};
    }
    if (Setup.existingInstall)
        return {"Existing Velm installation detected - game files will update while keeping your accounts & "
                "settings.",
                ThemeInfo};
    // An elevated process counts as able to write even when the probe failed. What falls through
    // is neither writable nor elevated, the same condition under which InstallButtonLabel asks to
    // elevate.
    if (Setup.folderWritable || Setup.isElevated)
        return {"Ready to install Velm into this folder.", ThemeSuccess};
    return {"Administrator permission required for this folder - Setup will ask to elevate when you click "
            "Install.",
            ThemeGoldBright};
}

void FormatPayloadFigure(uint64_t bytes, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    // Callers may pass bytes before the payload is ready; the number is then ignored, so no
    // unchecked size is shown.
    if (Setup.payloadReady)
        FormatByteSize(bytes, out, capacity);
    else
        snprintf(out, (size_t)capacity, "%s", Setup.payloadChecking ? "checking..." : "unknown");
}

bool InstallButtonEnabled(void) {
    // A folder without write permission is deliberately no obstacle here, since the button then
    // offers elevation. The other blocking conditions each have a message in LocationVerdictOf, so
    // a new condition here needs one there too, or the button goes grey without a reason.
    return InstallLocationOk() && Setup.payloadReady && Setup.fontPackage.state == UI_FONT_PACKAGE_SOUND &&
           Setup.filesInTheWay.count == 0 && Setup.folderProblem == FOLDER_PROBLEM_NONE &&
           !Setup.InstallFolderField.tooLong && !UpdateRefused();
}

bool UpdateRefused(void) {
    // The isPatch test comes first so that a full payload is never refused because of patch fields
    // that do not concern it.
    return EmbeddedPayload.isPatch && (Setup.patchRefusal[0] != 0 || Setup.patchFolder != PATCH_FOLDER_BASE);
}

const char *InstallButtonLabel(void) {
    // Asking InstallButtonEnabled first keeps a greyed button from promising elevation for a
    // folder that is blocked anyway.
    if (InstallButtonEnabled() && !Setup.folderWritable && !Setup.isElevated)
        return EmbeddedPayload.isPatch ? "Elevate & Update  >" : "Elevate & Install  >";
    return EmbeddedPayload.isPatch ? "Update Velm  >" : "Install Velm  >";
}

void AppendVelmFolder(const char *picked, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    size_t len = strlen(picked);
    const char *slash = strrchr(picked, '\\');
    // After a trailing backslash the name is empty, so "D:\" is not taken for a Velm folder and
    // becomes "D:\Velm"; "D:\Games" becomes "D:\Games\Velm" and "D:\velm" stays as it is.
    const char *name = slash != nullptr ? slash + 1 : picked;
    // The 6 is the five characters of "\Velm" plus the terminator. With a capacity of 260, a
    // picked path of 253 characters still gets the suffix, while one of 254 is passed on
    // unchanged.
    if (VfsStrCaseCmp(name, "Velm") == 0 || len + 6 >= (size_t)capacity)
        snprintf(out, (size_t)capacity, "%s", picked);
    else if (len > 0 && picked[len - 1] == '\\')
        snprintf(out, (size_t)capacity, "%sVelm", picked);
    else
        snprintf(out, (size_t)capacity, "%s\\Velm", picked);
}

bool PickInstallFolder(void *owner, const char *title, const char *start, char *result, int capacity) {
    if (result == nullptr || capacity <= 0) return false;
    WideChar titleWide[256];
    if (!Utf8ToWide(title, titleWide, 256)) titleWide[0] = 0; // the dialog keeps its own title

    // The dialog opens in the nearest folder of the start text that exists;
    // a drive root (its backslash at index 2) is never cut further.
    WideChar startWide[FOLDER_PATH_SIZE];
    startWide[0] = 0;
    if (start != nullptr && start[0] != 0) {
        char copy[FOLDER_PATH_SIZE];
        snprintf(copy, sizeof copy, "%s", start);
        if (!Utf8ToWide(copy, startWide, FOLDER_PATH_SIZE))
            startWide[0] = 0; // the dialog starts where it likes
        // Each pass cuts the text at its last backslash, so the loop must end. Text without a
        // backslash leaves last at -1, which the same test as for the drive root catches before
        // anything is written at that index.
        while (startWide[0] != 0 && PlatformGetFileAttributes(startWide) == PLATFORM_INVALID_ATTRIBUTES) {
            int last = -1;
            for (int i = 0; startWide[i] != 0; i++)
                if (startWide[i] == '\\') last = i;
            if (last <= 2) break;
            startWide[last] = 0;
        }
    }

    WideChar picked[FOLDER_PATH_SIZE];
    // Cancelling and an empty pick both end here. The result buffer is written only by
    // AppendVelmFolder at the end, so every earlier return leaves the caller's text alone.
    if (!PlatformPickFolder(owner, titleWide, startWide, picked, FOLDER_PATH_SIZE) || picked[0] == 0)
        return false;
    picked[FOLDER_PATH_SIZE - 1] = 0;
    char path[FOLDER_PATH_SIZE];
    if (PlatformWideToUtf8(picked, -1, path, sizeof path) == 0) return false;
    path[259] = 0;
    AppendVelmFolder(path, result, capacity);
    return true;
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
    // Enter is only remembered here and acted on at the end of the page, after the text typed in
    // this frame has been assessed.
    bool submitted = UiTextField(field, &fieldBounds);
    if (UiButton(Rectangle{L + IW - 112, top + 56, 112, 28}, "Browse...", true)) {
        char picked[FOLDER_PATH_SIZE];
        picked[0] = 0;
        if (PickInstallFolder(GetWindowHandle(), "Choose where to install Velm", field->text, picked,
                              sizeof picked)) {
            snprintf(field->text, sizeof field->text, "%s", picked);
            // The flag belongs to a text the field refused. Left set after a pick, it would keep
            // the too-long verdict up and the install button disabled.
            field->tooLong = false;
            // Forced, so that picking the same folder again looks at the disk anew instead of
            // being skipped as already assessed.
            AssessInstallLocation(true);
        }
    }

    UiShadowText(&FontSmallBold, "Quick folders:", L, top + 100, ThemeGold);
    static const float chipX[3] = {96, 238, 424}, chipW[3] = {134, 178, 154};
    static const char *const chipLabel[3] = {"C:\\Games\\Velm", "User AppData\\Programs",
                                             "Program Files\\Velm"};
    // The chip's position k is also the index QuickFolderPath understands, so labels, positions
    // and candidates must keep the same order.
    for (int k = 0; k < 3; k++)
        if (UiChip(Rectangle{L + chipX[k], top + 94, chipW[k], 24}, chipLabel[k],
                   QuickChipSelected(k, field->text)))
            ApplyQuickFolder(k);

    // Placed after the field, the picker and the chips, and before the figures, verdict and button
    // that read its results; moved up, those would describe the previous frame's text.
    AssessInstallLocation(false);

    char requiredText[32], availableText[40], line[80];
    FormatPayloadFigure(RequiredInstallBytes(), requiredText, sizeof requiredText);
    if (Setup.freeSpaceKnown)
        FormatByteSize(Setup.freeBytes, availableText, sizeof availableText);
    else
        snprintf(availableText, sizeof availableText, "%s", "Unknown drive");
    snprintf(line, sizeof line, "Space Required:  %s", requiredText);
    UiShadowText(&FontBodyBold, line, L, top + 128, ThemeText);
    snprintf(line, sizeof line, "Space Available:  %s", availableText);
    // The colour follows the space rule, not a comparison of the two figures shown: an unknown
    // drive is drawn in the error colour, and an update may be green with less room than a first
    // install takes.
    UiShadowText(&FontBodyBold, line, L + 230, top + 128, InstallSpaceEnough() ? ThemeSuccess : ThemeError);

    UiCard(Rectangle{L, top + 152, IW, 32});
    LocationVerdict verdict = LocationVerdictOf();
    // The one verdict of no fixed length, naming the player's files, keeps
    // to its card: fewer names while it would run past it.
    char fitted[LOCATION_VERDICT_BYTES];
    // The capacity falls from 152 in steps of 8, at most 19 tries, until the text fits between the
    // 12-pixel insets of the card. The shortened text lives in fitted, so it has to be drawn
    // within this function.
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
    char clientSize[24], serverSize[24], clientText[120], serverText[120];
    FormatPayloadFigure(Manifest.clientBytes, clientSize, sizeof clientSize);
    FormatPayloadFigure(Manifest.serverBytes, serverSize, sizeof serverSize);
    snprintf(clientText, sizeof clientText,
             "velm.exe + 3D character, wardrobe, and 100 forest tree models (%s)", clientSize);
    snprintf(serverText, sizeof serverText,
             "velm_server.exe - host your own local or LAN 500-player world (%s)", serverSize);

    // The required client: a ticked box nobody can untick.
    UiAccessAdd(PLATFORM_ACCESS_CHECK_BOX, Rectangle{L, B + 42, IW, 36},
                PLATFORM_ACCESS_CHECKED | PLATFORM_ACCESS_DISABLED, -1, "Velm Game Client (Required)",
                nullptr, clientText);
    // The entry just added already describes the whole row, so the hand-drawn pieces are hushed.
    // The closing call after them matters as much, since the check boxes and buttons below need
    // their own entries.
    UiAccessHush(true);
    DrawRectangleRounded(Rectangle{L + 6, B + 49, 18, 18}, 0.25f, 4, ThemeWell);
    UiOutline(Rectangle{L + 6, B + 49, 18, 18}, 0.25f, 4, 1.5f, ThemeTextDim);
    UiDiamond(Vector2{L + 15, B + 58}, 5.5f, ThemeTextDim);
    UiShadowText(&FontBodyBold, "Velm Game Client (Required)", L + 32, B + 45, ThemeTextDim);
    if (clientText[0] != 0) UiShadowText(&FontSmall, clientText, L + 32, B + 61, ThemeTextDim);
    UiAccessHush(false);

    // Each row points straight at its flag in Setup, so a click changes the choice in place. The
    // space figures above are already drawn by then and show the change in the next frame.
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
    // The panel's height less the first row's offset and the last row's 36 pixels is shared by
    // three gaps. H = 460 gives 42, capped to 38; H = 430 gives 32, and the last row ends at 80 +
    // 96 + 32 = 208 inside a panel of 212.
    float pitch = floorf((H - 218 - 36 - firstRow) / 3);
    if (pitch > 38) pitch = 38;
    for (int i = 0; i < 4; i++) {
        // The height shrinks with the pitch below 36, so that neighbouring rows do not overlap and
        // a click belongs to one box.
        Rectangle bounds = {L, B + firstRow + pitch * (float)i, IW, pitch < 36 ? pitch : 36};
        UiCheckBox(&bounds, rows[i].value, rows[i].label, rows[i].description, false);
    }

    if (UiButton(Rectangle{x, WH - 46, 110, 32}, "<  Back", true)) Setup.page = PAGE_INTRO;
    if (UiButton(Rectangle{x + 122, WH - 46, 100, 32}, "Quit", true) || UiEscapePressed())
        Setup.quitRequested = true;
    // Enter in the folder field does what Enter does with nothing focused.
    bool enabled = InstallButtonEnabled();
    if (UiButton(Rectangle{x + W - 190, WH - 46, 190, 32}, InstallButtonLabel(), enabled) ||
        (enabled && (submitted || UiDefaultAction())))
        StartInstall();
}
