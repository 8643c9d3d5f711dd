// access_client.cpp - a screen reader's view of the wizard, from another
// process: finds the wizard's window, asks it for its client area's
// IAccessible (AccessibleObjectFromWindow), and reads each page's children
// (names, roles, states, values, default actions), comparing the controls
// with a table of the page. Then it installs the demo game by default
// actions alone: "Choose Install Location  >", unticking the shortcuts and
// the uninstaller, "Install Velm  >", and on the completion page unticking
// "Launch Velm now" and pressing "Finish", after which the window must go.
//   access_client.exe <install folder the wizard was given with --dir>
// Prints one line a check that failed and ends with exit code 0 only when
// none did. Windows only (tests/accessibility_test.sh runs it under Wine).
#include <windows.h>

#include <oleacc.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// {618736E0-3C3D-11CF-810C-00AA00389B71}: our own constant, as the import
// library's can resolve to an import thunk.
const IID AccessibleInterface = {
    0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Number of failed checks so far. Only Fail raises it; a failed check does not end the run by
// itself, so one run can report several, and the exit code is 0 only while this stays 0.
int failures = 0;

// Records a failure and returns; the caller decides whether later steps still make sense. The
// flush puts the line out at once, even if the process is ended from outside while it waits.
void Fail(const char *what, const std::string &detail) {
    printf("FAIL: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    fflush(stdout);
    failures++;
}

void Note(const std::string &line) {
    printf("%s\n", line.c_str());
    fflush(stdout);
}

// Takes ownership of text and frees it, so the caller must not use or free it afterwards. A null
// BSTR, the usual answer for "no such property", becomes the empty string. The result has to fit
// 2048 bytes with its terminator; longer text makes the conversion return 0 and comes back as "?".
std::string Utf8(BSTR text) {
    if (text == nullptr) return "";
    char out[2048];
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
    SysFreeString(text);
    return bytes > 0 ? std::string(out) : std::string("?");
}

// Wraps a child id in the VARIANT form the IAccessible methods expect. Id 0 (CHILDID_SELF) means
// the object itself, children count from 1. A VT_I4 owns nothing, so it needs no VariantClear.
VARIANT Child(LONG id) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

// A copy of one child's properties at the moment of reading. It does not follow later changes in
// the wizard; a new ReadTree is needed to see them.
typedef struct Node {
    LONG id;
    LONG role;
    LONG state;
    std::string name, value, description, action;
} Node;

// The client's children as they are now.
bool ReadTree(IAccessible *client, std::vector<Node> *nodes) {
    // Emptied first, so nodes of an earlier page never mix with new ones. A false return can still
    // leave the children read before the failing call.
    nodes->clear();
    LONG count = 0;
    if (FAILED(client->get_accChildCount(&count))) return false;
    for (LONG id = 1; id <= count; id++) {
        Node node = {id, 0, 0, "", "", "", ""};
        VARIANT child = Child(id), out;
        BSTR text = nullptr;
        // FAILED is true only for negative results, so S_FALSE with a null text passes here and is
        // stored as an empty string.
        if (FAILED(client->get_accName(child, &text))) return false;
        node.name = Utf8(text);
        VariantInit(&out);
        // MSAA also allows a role or state to be given as a string; only the numeric form can be
        // compared with the tables, so another type fails the whole read.
        if (FAILED(client->get_accRole(child, &out)) || out.vt != VT_I4) return false;
        node.role = out.lVal;
        VariantInit(&out);
        if (FAILED(client->get_accState(child, &out)) || out.vt != VT_I4) return false;
        node.state = out.lVal;
        text = nullptr;
        if (FAILED(client->get_accValue(child, &text))) return false;
        node.value = Utf8(text);
        text = nullptr;
        if (FAILED(client->get_accDescription(child, &text))) return false;
        node.description = Utf8(text);
        // Static text is not asked for a default action and keeps the empty one; an error from
        // that call would otherwise reject the whole tree.
        if (node.role != ROLE_SYSTEM_STATICTEXT) {
            text = nullptr;
            if (FAILED(client->get_accDefaultAction(child, &text))) return false;
            node.action = Utf8(text);
        }
        nodes->push_back(node);
    }
    return true;
}

// The wizard tells its current page through the description of the client itself. A failed call
// gives "", which matches no page name, so the polling callers simply try again.
std::string PageOf(IAccessible *client) {
    BSTR text = nullptr;
    if (FAILED(client->get_accDescription(Child(CHILDID_SELF), &text))) return "";
    return Utf8(text);
}

// The first node of that name in child order. The pointer reaches into the vector and is dead once
// ReadTree fills the same vector again, so look the node up anew after each wait.
const Node *Find(const std::vector<Node> &nodes, const char *name) {
    for (const Node &node : nodes)
        if (node.name == name) return &node;
    return nullptr;
}

// Waits up to seconds for the page, its tree read; false when it never came.
bool WaitForPage(IAccessible *client, const char *page, std::vector<Node> *nodes, int seconds,
                 std::vector<std::string> *seen) {
    // GetTickCount wraps to 0 after about 49.7 days, so times are compared by signed difference.
    // With a deadline of 0x10 just past the wrap and a current tick of 0xFFFFFFF0, the difference
    // is 0xFFFFFFE0, or -32: not yet due.
    DWORD deadline = GetTickCount() + (DWORD)seconds * 1000;
    for (;;) {
        std::string now = PageOf(client);
        // Polling sees the same page many times; it is added only when it differs from the last
        // one, so seen holds the order of pages passed. A page shorter than the polling gap can be
        // missed.
        if (seen != nullptr && !now.empty() && (seen->empty() || seen->back() != now)) seen->push_back(now);
        // The page is asked again after the tree is read: if the wizard moved on in between, the
        // tree could hold children of two pages, so it is dropped and read again.
        if (now == page && ReadTree(client, nodes) && !nodes->empty() && PageOf(client) == page) return true;
        if ((LONG)(GetTickCount() - deadline) > 0) return false;
        Sleep(50);
    }
}

// Waits until the named node's state has (or lacks) the bits.
bool WaitForState(IAccessible *client, const char *name, LONG bits, bool set, std::vector<Node> *nodes) {
    DWORD deadline = GetTickCount() + 60000;
    for (;;) {
        if (ReadTree(client, nodes)) {
            const Node *node = Find(*nodes, name);
            // With set true all the bits must be present; with set false it is enough that one of
            // them is missing. A node not found counts as neither and the wait goes on. On success
            // nodes holds the very tree that met the condition, ready for Find and Press.
            if (node != nullptr && ((node->state & bits) == bits) == set) return true;
        }
        if ((LONG)(GetTickCount() - deadline) > 0) return false;
        Sleep(100);
    }
}

// One expected row of a page table. Name, role, state and action must match exactly, so an
// additional state bit is a failure too.
typedef struct Control {
    LONG role;
    const char *name;
    const char *value;  // nullptr: not compared
    LONG state;         // compared without FOCUSED, which moves
    const char *action; // the default action
} Control;

const LONG FOCUSABLE = STATE_SYSTEM_FOCUSABLE, DEFAULT = STATE_SYSTEM_DEFAULT, CHECKED = STATE_SYSTEM_CHECKED,
           UNAVAILABLE = STATE_SYSTEM_UNAVAILABLE;

// The page's controls (every child that is no static text), in order, against the table.
void CheckControls(const char *page, const std::vector<Node> &nodes, const Control *table, size_t rows) {
    std::vector<const Node *> controls;
    // Static texts are left out, so the tables need not list a page's wording; the texts that
    // matter are looked up by name in Run.
    for (const Node &node : nodes)
        if (node.role != ROLE_SYSTEM_STATICTEXT) controls.push_back(&node);
    std::string names;
    for (const Node *node : controls) names += "[" + node->name + "] ";
    // With unequal counts the rows no longer pair up and controls[i] could run past the end, so
    // all names are reported once and no row is compared.
    if (controls.size() != rows) {
        Fail(page, "controls " + std::to_string(controls.size()) + ", expected " + std::to_string(rows) +
                       ": " + names);
        return;
    }
    for (size_t i = 0; i < rows; i++) {
        const Node *node = controls[i];
        const Control *want = &table[i];
        // Longer details are cut to 1023 bytes, which shortens the message only; the comparison
        // below uses the full strings.
        char detail[1024];
        snprintf(detail, sizeof detail, "%s: control %zu is [%s] role %ld state 0x%lx value [%s] action [%s]",
                 page, i + 1, node->name.c_str(), node->role, node->state, node->value.c_str(),
                 node->action.c_str());
        // FOCUSED is masked out: a default button that has the focus reads FOCUSABLE | DEFAULT |
        // FOCUSED and still equals the FOCUSABLE | DEFAULT of its row.
        if (node->name != want->name || node->role != want->role ||
            (node->state & ~STATE_SYSTEM_FOCUSED) != want->state ||
            (want->value != nullptr && node->value != want->value) || node->action != want->action)
            Fail(detail, std::string("expected [") + want->name + "]");
    }
}

// Presses a child by its default action.
void Press(IAccessible *client, const std::vector<Node> &nodes, const char *name) {
    // The id comes from nodes, so they must be the latest tree of the page now shown; an id from
    // an older page could name another control. Success means only that the press was accepted:
    // callers wait for its effect themselves.
    const Node *node = Find(nodes, name);
    if (node == nullptr) {
        Fail("no such control to press", name);
        return;
    }
    HRESULT hr = client->accDoDefaultAction(Child(node->id));
    if (FAILED(hr)) Fail("accDoDefaultAction failed", name);
}

// Carries the result out of the EnumWindows callback, which gets its address as the LPARAM.
typedef struct Search {
    HWND found;
} Search;

BOOL CALLBACK LookAtWindow(HWND hwnd, LPARAM user) {
    wchar_t title[256];
    // Compares the 13 characters of "Velm Setup - " only, so whatever follows in the title may
    // vary. Hidden and untitled windows are passed over.
    if (IsWindowVisible(hwnd) && GetWindowTextW(hwnd, title, 256) > 0 &&
        wcsncmp(title, L"Velm Setup - ", 13) == 0) {
        reinterpret_cast<Search *>(user)->found = hwnd;
        // FALSE ends the enumeration, so the first match is kept.
        return FALSE;
    }
    return TRUE;
}

HWND FindWizard(int seconds) {
    DWORD deadline = GetTickCount() + (DWORD)seconds * 1000;
    for (;;) {
        Search search = {nullptr};
        // The return value is no use here, as EnumWindows also returns FALSE when the callback
        // stops it; found alone tells the outcome. It starts as null on every round.
        EnumWindows(LookAtWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) return search.found;
        if ((LONG)(GetTickCount() - deadline) > 0) return nullptr;
        Sleep(100);
    }
}

// Walks the wizard from the first page to its closing. It returns early where the next steps would
// have nothing to work on, such as a page that never comes; other failures are counted and the
// walk goes on.
int Run(const char *folder) {
    HWND window = FindWizard(120);
    if (window == nullptr) {
        Fail("no window titled \"Velm Setup - ...\"", "");
        return 1;
    }
    IAccessible *client = nullptr;
    // The interface belongs to another process, so its calls travel through COM, which main must
    // have initialised first. The reference gained here is released after Finish is pressed.
    HRESULT hr = AccessibleObjectFromWindow(window, (DWORD)OBJID_CLIENT, AccessibleInterface,
                                            reinterpret_cast<void **>(&client));
    if (FAILED(hr) || client == nullptr) {
        char code[32];
        snprintf(code, sizeof code, "0x%08lx", (unsigned long)hr);
        Fail("AccessibleObjectFromWindow", code);
        return 1;
    }

    // The client itself.
    VARIANT role;
    VariantInit(&role);
    if (FAILED(client->get_accRole(Child(CHILDID_SELF), &role)) || role.vt != VT_I4 ||
        role.lVal != ROLE_SYSTEM_CLIENT)
        Fail("the client's role is not ROLE_SYSTEM_CLIENT", "");
    BSTR text = nullptr;
    // The result needs no test: after a failure text is still null, title becomes empty and the
    // prefix check below reports it.
    client->get_accName(Child(CHILDID_SELF), &text);
    std::string title = Utf8(text);
    if (title.rfind("Velm Setup - ", 0) != 0) Fail("the client is not named by the window's title", title);

    // 1. The intro page.
    std::vector<Node> nodes;
    std::vector<std::string> seen;
    if (!WaitForPage(client, "1. Game Intro & Version", &nodes, 120, &seen)) {
        Fail("the intro page never showed", PageOf(client));
        return 1;
    }
    const Control intro[] = {
        {ROLE_SYSTEM_PUSHBUTTON, "Quit Setup", "", FOCUSABLE, "Press"},
        {ROLE_SYSTEM_PUSHBUTTON, "Choose Install Location  >", "", FOCUSABLE | DEFAULT, "Press"},
    };
    CheckControls("intro", nodes, intro, 2);
    // heading and step point into nodes and are used only before the next wait refills it.
    const Node *heading = Find(nodes, "THE WORLD OF VELM");
    if (heading == nullptr || heading->role != ROLE_SYSTEM_STATICTEXT || heading->description != "heading")
        Fail("the intro's panel title is no heading", "");
    const Node *step = Find(nodes, "1. Game Intro & Version");
    if (step == nullptr || step->description != "current step") Fail("the intro is not the current step", "");
    Note("intro page read: " + std::to_string(nodes.size()) + " children");
    Press(client, nodes, "Choose Install Location  >");

    // 2. The location page, once the payload's check has let Install on.
    if (!WaitForPage(client, "2. Install Location", &nodes, 60, &seen)) {
        Fail("the location page never showed", PageOf(client));
        return 1;
    }
    // This wait has to come before the table check: the table expects Install without UNAVAILABLE,
    // and would fail if it were read while the button is still disabled.
    if (!WaitForState(client, "Install Velm  >", UNAVAILABLE, false, &nodes))
        Fail("Install stayed unavailable", "");
    const Control location[] = {
        {ROLE_SYSTEM_TEXT, "Install Folder", folder, FOCUSABLE, ""},
        {ROLE_SYSTEM_PUSHBUTTON, "Browse...", "", FOCUSABLE, "Press"},
        {ROLE_SYSTEM_PUSHBUTTON, "C:\\Games\\Velm", "", FOCUSABLE, "Press"},
        {ROLE_SYSTEM_PUSHBUTTON, "User AppData\\Programs", "", FOCUSABLE, "Press"},
        {ROLE_SYSTEM_PUSHBUTTON, "Program Files\\Velm", "", FOCUSABLE, "Press"},
        {ROLE_SYSTEM_CHECKBUTTON, "Velm Game Client (Required)", "", CHECKED | UNAVAILABLE, ""},
        {ROLE_SYSTEM_CHECKBUTTON, "Local World Server (velm_server.exe)", "", FOCUSABLE | CHECKED, "Uncheck"},
        {ROLE_SYSTEM_CHECKBUTTON, "Create Desktop Shortcut", "", FOCUSABLE | CHECKED, "Uncheck"},
        {ROLE_SYSTEM_CHECKBUTTON, "Create Start Menu Shortcuts", "", FOCUSABLE | CHECKED, "Uncheck"},
        {ROLE_SYSTEM_CHECKBUTTON, "Include Windows Uninstaller (VelmUninstall.exe)", "", FOCUSABLE | CHECKED,
         "Uncheck"},
        {ROLE_SYSTEM_PUSHBUTTON, "<  Back", "", FOCUSABLE, "Press"},
        {ROLE_SYSTEM_PUSHBUTTON, "Quit", "", FOCUSABLE, "Press"},
        {ROLE_SYSTEM_PUSHBUTTON, "Install Velm  >", "", FOCUSABLE | DEFAULT, "Press"},
    };
    CheckControls("location", nodes, location, sizeof location / sizeof location[0]);
    const Node *verdict = Find(nodes, "Ready to install Velm into this folder.");
    if (verdict == nullptr) Fail("the location's verdict is not told", "");
    // The required client cannot be unticked.
    const Node *required = Find(nodes, "Velm Game Client (Required)");
    // Here success is the failure: the call is expected to return an error for the locked box.
    if (required != nullptr && SUCCEEDED(client->accDoDefaultAction(Child(required->id))))
        Fail("the required client took a press", "");
    const char *untick[] = {"Create Desktop Shortcut", "Create Start Menu Shortcuts",
                            "Include Windows Uninstaller (VelmUninstall.exe)"};
    for (const char *name : untick) {
        Press(client, nodes, name);
        // Each press is waited for before the next one. The wait also refills nodes, so both the
        // action check below and the next Press work on the current tree.
        if (!WaitForState(client, name, CHECKED, false, &nodes)) Fail("a press did not untick", name);
        // The action names what a press would do next, so it must have turned from "Uncheck" to
        // "Check".
        const Node *box = Find(nodes, name);
        if (box != nullptr && box->action != "Check") Fail("an unticked box's action is not Check", name);
    }
    Note("location page read: " + std::to_string(nodes.size()) + " children");
    Press(client, nodes, "Install Velm  >");

    // 3. Installing, then 4. the completion page.
    if (!WaitForPage(client, "4. Complete", &nodes, 180, &seen)) {
        Fail("the completion page never showed", PageOf(client));
        return 1;
    }
    const Control complete[] = {
        {ROLE_SYSTEM_PUSHBUTTON, "Open Folder", "", FOCUSABLE, "Press"},
        {ROLE_SYSTEM_CHECKBUTTON, "Launch Velm now", "", FOCUSABLE | CHECKED, "Uncheck"},
        {ROLE_SYSTEM_CHECKBUTTON, "Start Local World Server (velm_server.exe)", "", FOCUSABLE, "Check"},
        {ROLE_SYSTEM_PUSHBUTTON, "Finish", "", FOCUSABLE | DEFAULT, "Press"},
    };
    CheckControls("complete", nodes, complete, sizeof complete / sizeof complete[0]);
    if (Find(nodes, "Velm has been installed successfully.") == nullptr)
        Fail("the completion page does not say the install succeeded", "");
    const Node *where = Find(nodes, folder);
    if (where == nullptr) Fail("the completion page does not name the folder", folder);
    // The pages seen are printed for the log, not checked. The installing page is not waited for
    // by name, since a quick install could pass it between two polls.
    std::string road;
    for (const std::string &page : seen) road += "[" + page + "] ";
    Note("pages passed: " + road);
    Press(client, nodes, "Launch Velm now");
    // Waits for the box to clear before pressing Finish, so that Finish acts on the new choice.
    if (!WaitForState(client, "Launch Velm now", CHECKED, false, &nodes))
        Fail("Launch Velm now stayed ticked", "");
    Press(client, nodes, "Finish");
    // Nothing is asked of the wizard through this interface any more; from here on only the window
    // handle is watched.
    client->Release();

    DWORD deadline = GetTickCount() + 60000;
    while (IsWindow(window) && (LONG)(GetTickCount() - deadline) < 0) Sleep(100);
    // The loop ends either because the window went or because 60 seconds passed, so this second
    // look tells the two apart.
    if (IsWindow(window)) Fail("the window stayed after Finish", "");
    return failures == 0 ? 0 : 1;
}

} // namespace

// Exit code 2 means wrong usage, 1 a failed check or a walk cut short, 0 that every check made
// passed. The folder argument must be spelled exactly as the wizard shows it, since it is compared
// as text with the folder field and the completion page.
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: access_client.exe <install folder>\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int code = Run(argv[1]);
    CoUninitialize();
    if (code == 0 && failures == 0) Note("all checks passed");
    return code == 0 && failures == 0 ? 0 : 1;
}
