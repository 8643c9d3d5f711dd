// accessibility_win32.cpp - what a screen reader is told about the window
// (see platform.h), through Microsoft Active Accessibility.
//
// The window's procedure is subclassed: WM_GETOBJECT for the client area is
// answered with LresultFromObject over one IAccessible of ours, written as C
// writes a COM object (a vtable of free functions). The client is the
// object itself (CHILDID_SELF, ROLE_SYSTEM_CLIENT, named by the window's
// title); the nodes of the last list are its simple children, ids 1..n in
// reading order. Every question is answered from a copy of that list, taken
// under a lock at the end of each frame. A client's press is only noted
// here; the frame loop takes it (PlatformAccessibilityTakePress) and the
// widget acts on it as on a click.
//
// The object lives in the window thread's single-threaded apartment, so a
// question from another process is answered while that thread handles its
// window messages, once a frame.
//
// OLEACC.dll is not one of Windows' known DLLs: it is loaded at the first
// question by its full path in System32 (never imported, so the loader
// never looks for it beside the program), and IID_IAccessible is our own
// constant: taken from the import library it can resolve to an import thunk
// instead of the GUID.
#define CINTERFACE
#define COBJMACROS
#include "platform/win32/win32_internal.h"

#include <oleacc.h>

#include <cstring>

// {618736E0-3C3D-11CF-810C-00AA00389B71}
static const IID AccessibleInterface = {
    0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

typedef LRESULT(WINAPI *LresultFromObjectFn)(REFIID, WPARAM, LPUNKNOWN);
typedef HRESULT(WINAPI *CreateStdAccessibleObjectFn)(HWND, LONG, REFIID, void **);

// The one object handed out; it lives as long as the program.
typedef struct AccessObject {
    IAccessible iface; // first, so the interface pointer is the object's
    LONG references;
} AccessObject;

static AccessObject object;
static CRITICAL_SECTION lock;
static bool lockReady = false;
static HWND window = nullptr;
static WNDPROC chained = nullptr;
static bool comStarted = false;
static volatile LONG wanted = 0;
static LresultFromObjectFn lresultFromObject = nullptr;
static CreateStdAccessibleObjectFn createStdAccessibleObject = nullptr;

// The last list, under the lock.
static PlatformAccessNode shown[PLATFORM_ACCESS_NODES_MAX];
static int shownCount = 0;
static uint32_t shownPage = 0;
static bool published = false;
static char shownPageName[PLATFORM_ACCESS_PAGE_BYTES];
static int shownFocus = 0; // child id of the focused node, or 0
// The press a client asked for, under the lock.
static bool pressPending = false;
static int pressAction = -1;
static uint32_t pressPage = 0;

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------
// OLEACC.dll from System32 by its full path, and the two calls we make.
static bool LoadOleacc(void) {
    if (lresultFromObject != nullptr) return true;
    wchar_t path[MAX_PATH + 16];
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    wcscpy(path + length, L"\\oleacc.dll");
    HMODULE module = LoadLibraryW(path);
    if (module == nullptr) return false;
    lresultFromObject = reinterpret_cast<LresultFromObjectFn>(
        reinterpret_cast<void *>(GetProcAddress(module, "LresultFromObject")));
    createStdAccessibleObject = reinterpret_cast<CreateStdAccessibleObjectFn>(
        reinterpret_cast<void *>(GetProcAddress(module, "CreateStdAccessibleObject")));
    return lresultFromObject != nullptr;
}

// UTF-8 text as a new BSTR; nullptr for an empty text or when it cannot be made.
static BSTR NewText(const char *text) {
    if (text == nullptr || text[0] == 0) return nullptr;
    wchar_t wide[PLATFORM_ACCESS_NAME_BYTES];
    int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, PLATFORM_ACCESS_NAME_BYTES);
    if (units <= 0) return nullptr;
    wide[PLATFORM_ACCESS_NAME_BYTES - 1] = 0;
    return SysAllocString(wide);
}

// Hands out text as *out: S_OK, or S_FALSE with nothing when it is empty.
static HRESULT GiveText(const char *text, BSTR *out) {
    if (out == nullptr) return E_POINTER;
    *out = NewText(text);
    return *out != nullptr ? S_OK : S_FALSE;
}

static void SetChild(VARIANT *out, LONG id) {
    VariantInit(out);
    out->vt = VT_I4;
    out->lVal = id;
}

// The index into shown of a child id, -1 for the client itself, or -2 for
// an id that names nothing. Under the lock.
static int NodeOf(VARIANT child) {
    if (child.vt != VT_I4) return -2;
    if (child.lVal == CHILDID_SELF) return -1;
    if (child.lVal < 1 || child.lVal > shownCount) return -2;
    return (int)child.lVal - 1;
}

static LONG RoleOf(PlatformAccessRole role) {
    switch (role) {
    case PLATFORM_ACCESS_BUTTON:
        return ROLE_SYSTEM_PUSHBUTTON;
    case PLATFORM_ACCESS_CHECK_BOX:
        return ROLE_SYSTEM_CHECKBUTTON;
    case PLATFORM_ACCESS_TEXT_FIELD:
        return ROLE_SYSTEM_TEXT;
    case PLATFORM_ACCESS_PROGRESS_BAR:
        return ROLE_SYSTEM_PROGRESSBAR;
    case PLATFORM_ACCESS_TEXT:
    case PLATFORM_ACCESS_HEADING:
    default:
        return ROLE_SYSTEM_STATICTEXT;
    }
}

static LONG StateOf(const PlatformAccessNode *node) {
    LONG state = 0;
    if (node->state & PLATFORM_ACCESS_FOCUSABLE) state |= STATE_SYSTEM_FOCUSABLE;
    if (node->state & PLATFORM_ACCESS_FOCUSED) state |= STATE_SYSTEM_FOCUSED;
    if (node->state & PLATFORM_ACCESS_CHECKED)
        state |= node->role == PLATFORM_ACCESS_CHECK_BOX ? STATE_SYSTEM_CHECKED : STATE_SYSTEM_PRESSED;
    if (node->state & PLATFORM_ACCESS_DISABLED) state |= STATE_SYSTEM_UNAVAILABLE;
    if (node->state & PLATFORM_ACCESS_DEFAULT) state |= STATE_SYSTEM_DEFAULT;
    if (node->role == PLATFORM_ACCESS_TEXT || node->role == PLATFORM_ACCESS_HEADING ||
        node->role == PLATFORM_ACCESS_PROGRESS_BAR)
        state |= STATE_SYSTEM_READONLY;
    return state;
}

// The default action of a node: pressing a button, ticking or unticking a
// check box; none for the others, nor for a control a press cannot act on
// (an unavailable button, the box of a part that is always installed).
static const char *DefaultActionOf(const PlatformAccessNode *node) {
    if (node->action < 0 || (node->state & PLATFORM_ACCESS_DISABLED)) return "";
    if (node->role == PLATFORM_ACCESS_BUTTON) return "Press";
    if (node->role == PLATFORM_ACCESS_CHECK_BOX)
        return (node->state & PLATFORM_ACCESS_CHECKED) ? "Uncheck" : "Check";
    return "";
}

static void Lock(void) { EnterCriticalSection(&lock); }
static void Unlock(void) { LeaveCriticalSection(&lock); }

// ---------------------------------------------------------------------------
// IUnknown and IDispatch
// ---------------------------------------------------------------------------
static HRESULT STDMETHODCALLTYPE QueryInterface(IAccessible *self, REFIID riid, void **out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) &&
        !IsEqualIID(riid, AccessibleInterface))
        return E_NOINTERFACE;
    *out = self;
    IAccessible_AddRef(self);
    return S_OK;
}

static ULONG STDMETHODCALLTYPE AddRef(IAccessible *) {
    return (ULONG)InterlockedIncrement(&object.references);
}

// The object is static: the count is kept for clients, nothing is freed.
static ULONG STDMETHODCALLTYPE Release(IAccessible *) {
    return (ULONG)InterlockedDecrement(&object.references);
}

static HRESULT STDMETHODCALLTYPE GetTypeInfoCount(IAccessible *, UINT *count) {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE GetTypeInfo(IAccessible *, UINT, LCID, ITypeInfo **info) {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
}

static HRESULT STDMETHODCALLTYPE GetIDsOfNames(IAccessible *, REFIID, LPOLESTR *, UINT, LCID, DISPID *) {
    return E_NOTIMPL;
}

static HRESULT STDMETHODCALLTYPE Invoke(IAccessible *, DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *,
                                        EXCEPINFO *, UINT *) {
    return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// IAccessible
// ---------------------------------------------------------------------------
// The window's own object (its frame, title bar and client) is the parent.
static HRESULT STDMETHODCALLTYPE GetParent(IAccessible *, IDispatch **parent) {
    if (parent == nullptr) return E_POINTER;
    *parent = nullptr;
    if (createStdAccessibleObject == nullptr || window == nullptr) return S_FALSE;
    HRESULT hr =
        createStdAccessibleObject(window, OBJID_WINDOW, IID_IDispatch, reinterpret_cast<void **>(parent));
    return SUCCEEDED(hr) ? S_OK : S_FALSE;
}

static HRESULT STDMETHODCALLTYPE GetChildCount(IAccessible *, LONG *count) {
    if (count == nullptr) return E_POINTER;
    Lock();
    *count = shownCount;
    Unlock();
    return S_OK;
}

// The children are simple elements, not objects of their own.
static HRESULT STDMETHODCALLTYPE GetChild(IAccessible *, VARIANT child, IDispatch **out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    Lock();
    int index = NodeOf(child);
    Unlock();
    return index == -2 ? E_INVALIDARG : S_FALSE;
}

static HRESULT STDMETHODCALLTYPE GetName(IAccessible *, VARIANT child, BSTR *name) {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    Lock();
    int index = NodeOf(child);
    HRESULT hr = E_INVALIDARG;
    if (index >= 0) hr = GiveText(shown[index].name, name);
    Unlock();
    if (index == -1) {
        wchar_t title[256];
        int length = GetWindowTextW(window, title, 256);
        *name = length > 0 ? SysAllocString(title) : nullptr;
        hr = *name != nullptr ? S_OK : S_FALSE;
    }
    return hr;
}

static HRESULT STDMETHODCALLTYPE GetValue(IAccessible *, VARIANT child, BSTR *value) {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    Lock();
    int index = NodeOf(child);
    HRESULT hr = index == -2 ? E_INVALIDARG : index == -1 ? S_FALSE : GiveText(shown[index].value, value);
    Unlock();
    return hr;
}

// The client is described by its page's name; a heading as a heading,
// unless it has a description of its own.
static HRESULT STDMETHODCALLTYPE GetDescription(IAccessible *, VARIANT child, BSTR *description) {
    if (description == nullptr) return E_POINTER;
    *description = nullptr;
    Lock();
    int index = NodeOf(child);
    HRESULT hr = E_INVALIDARG;
    if (index == -1) {
        hr = GiveText(shownPageName, description);
    } else if (index >= 0) {
        const PlatformAccessNode *node = &shown[index];
        const char *text = node->description;
        if (text[0] == 0 && node->role == PLATFORM_ACCESS_HEADING) text = "heading";
        hr = GiveText(text, description);
    }
    Unlock();
    return hr;
}

static HRESULT STDMETHODCALLTYPE GetRole(IAccessible *, VARIANT child, VARIANT *role) {
    if (role == nullptr) return E_POINTER;
    VariantInit(role);
    Lock();
    int index = NodeOf(child);
    LONG value = index >= 0 ? RoleOf(shown[index].role) : ROLE_SYSTEM_CLIENT;
    Unlock();
    if (index == -2) return E_INVALIDARG;
    role->vt = VT_I4;
    role->lVal = value;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE GetState(IAccessible *, VARIANT child, VARIANT *state) {
    if (state == nullptr) return E_POINTER;
    VariantInit(state);
    Lock();
    int index = NodeOf(child);
    LONG value = index >= 0 ? StateOf(&shown[index]) : 0;
    Unlock();
    if (index == -2) return E_INVALIDARG;
    if (index == -1) value = STATE_SYSTEM_FOCUSABLE | (GetFocus() == window ? STATE_SYSTEM_FOCUSED : 0);
    state->vt = VT_I4;
    state->lVal = value;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE GetHelp(IAccessible *, VARIANT, BSTR *help) {
    if (help != nullptr) *help = nullptr;
    return S_FALSE;
}

static HRESULT STDMETHODCALLTYPE GetHelpTopic(IAccessible *, BSTR *file, VARIANT, LONG *topic) {
    if (file != nullptr) *file = nullptr;
    if (topic != nullptr) *topic = 0;
    return S_FALSE;
}

static HRESULT STDMETHODCALLTYPE GetKeyboardShortcut(IAccessible *, VARIANT, BSTR *shortcut) {
    if (shortcut != nullptr) *shortcut = nullptr;
    return S_FALSE;
}

// The focused node, else the client when the window has the focus.
static HRESULT STDMETHODCALLTYPE GetFocusChild(IAccessible *, VARIANT *focus) {
    if (focus == nullptr) return E_POINTER;
    VariantInit(focus);
    Lock();
    int id = shownFocus;
    Unlock();
    if (id > 0) {
        SetChild(focus, id);
        return S_OK;
    }
    if (GetFocus() != window) return S_FALSE;
    SetChild(focus, CHILDID_SELF);
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE GetSelection(IAccessible *, VARIANT *selection) {
    if (selection == nullptr) return E_POINTER;
    VariantInit(selection);
    return S_FALSE;
}

static HRESULT STDMETHODCALLTYPE GetDefaultAction(IAccessible *, VARIANT child, BSTR *action) {
    if (action == nullptr) return E_POINTER;
    *action = nullptr;
    Lock();
    int index = NodeOf(child);
    HRESULT hr = index == -2   ? E_INVALIDARG
                 : index == -1 ? S_FALSE
                               : GiveText(DefaultActionOf(&shown[index]), action);
    Unlock();
    return hr;
}

static HRESULT STDMETHODCALLTYPE Select(IAccessible *, LONG, VARIANT) { return DISP_E_MEMBERNOTFOUND; }

static HRESULT STDMETHODCALLTYPE Location(IAccessible *, LONG *left, LONG *top, LONG *width, LONG *height,
                                          VARIANT child) {
    if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) return E_POINTER;
    *left = *top = *width = *height = 0;
    RECT box = {};
    Lock();
    int index = NodeOf(child);
    if (index >= 0) {
        const PlatformAccessNode *node = &shown[index];
        box = RECT{node->x, node->y, node->x + node->width, node->y + node->height};
    }
    Unlock();
    if (index == -2) return E_INVALIDARG;
    if (index == -1 && !GetClientRect(window, &box)) return E_FAIL;
    POINT origin = {box.left, box.top};
    if (!ClientToScreen(window, &origin)) return E_FAIL;
    *left = origin.x;
    *top = origin.y;
    *width = box.right - box.left;
    *height = box.bottom - box.top;
    return S_OK;
}

// Reading order: the next and previous nodes; the first and last children
// of the client.
static HRESULT STDMETHODCALLTYPE Navigate(IAccessible *, LONG direction, VARIANT start, VARIANT *end) {
    if (end == nullptr) return E_POINTER;
    VariantInit(end);
    Lock();
    int index = NodeOf(start), count = shownCount, to = 0;
    Unlock();
    if (index == -2) return E_INVALIDARG;
    if (index == -1) {
        if (direction == NAVDIR_FIRSTCHILD) to = 1;
        if (direction == NAVDIR_LASTCHILD) to = count;
    } else if (direction == NAVDIR_NEXT || direction == NAVDIR_DOWN || direction == NAVDIR_RIGHT) {
        to = index + 2;
    } else if (direction == NAVDIR_PREVIOUS || direction == NAVDIR_UP || direction == NAVDIR_LEFT) {
        to = index;
    }
    if (to < 1 || to > count) return S_FALSE;
    SetChild(end, to);
    return S_OK;
}

// The control under a point on the screen, else the text there, else the
// client; nothing outside the client area.
static HRESULT STDMETHODCALLTYPE HitTest(IAccessible *, LONG x, LONG y, VARIANT *hit) {
    if (hit == nullptr) return E_POINTER;
    VariantInit(hit);
    POINT at = {x, y};
    RECT client;
    if (!ScreenToClient(window, &at) || !GetClientRect(window, &client)) return E_FAIL;
    if (!PtInRect(&client, at)) return S_FALSE;
    int found = 0;
    Lock();
    for (int pass = 0; pass < 2 && found == 0; pass++)
        for (int i = shownCount - 1; i >= 0 && found == 0; i--) {
            const PlatformAccessNode *node = &shown[i];
            bool control = node->action >= 0 || (node->state & PLATFORM_ACCESS_FOCUSABLE);
            if (pass == 0 && !control) continue;
            if (at.x >= node->x && at.x < node->x + node->width && at.y >= node->y &&
                at.y < node->y + node->height)
                found = i + 1;
        }
    Unlock();
    SetChild(hit, found > 0 ? found : CHILDID_SELF);
    return S_OK;
}

// The press is noted for the frame loop, with the page its list showed.
static HRESULT STDMETHODCALLTYPE DoDefaultAction(IAccessible *, VARIANT child) {
    Lock();
    int index = NodeOf(child);
    HRESULT hr = index == -2 ? E_INVALIDARG : DISP_E_MEMBERNOTFOUND;
    if (index >= 0) {
        const PlatformAccessNode *node = &shown[index];
        if (DefaultActionOf(node)[0] != 0) {
            pressPending = true;
            pressAction = node->action;
            pressPage = shownPage;
            hr = S_OK;
        }
    }
    Unlock();
    return hr;
}

static HRESULT STDMETHODCALLTYPE PutName(IAccessible *, VARIANT, BSTR) { return DISP_E_MEMBERNOTFOUND; }
static HRESULT STDMETHODCALLTYPE PutValue(IAccessible *, VARIANT, BSTR) { return DISP_E_MEMBERNOTFOUND; }

static IAccessibleVtbl accessVtbl = {
    QueryInterface, AddRef,          Release,          GetTypeInfoCount, GetTypeInfo,  GetIDsOfNames,
    Invoke,         GetParent,       GetChildCount,    GetChild,         GetName,      GetValue,
    GetDescription, GetRole,         GetState,         GetHelp,          GetHelpTopic, GetKeyboardShortcut,
    GetFocusChild,  GetSelection,    GetDefaultAction, Select,           Location,     Navigate,
    HitTest,        DoDefaultAction, PutName,          PutValue,
};

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------
static LRESULT CALLBACK AccessibleWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The object id travels in the low 32 bits.
    if (message == WM_GETOBJECT && static_cast<DWORD>(lParam) == static_cast<DWORD>(OBJID_CLIENT) &&
        LoadOleacc()) {
        InterlockedExchange(&wanted, 1);
        return lresultFromObject(AccessibleInterface, wParam, reinterpret_cast<IUnknown *>(&object.iface));
    }
    return CallWindowProcW(chained, hwnd, message, wParam, lParam);
}

void PlatformAccessibilityStart(void *handle) {
    HWND hwnd = static_cast<HWND>(handle);
    if (hwnd == nullptr || window != nullptr) return;
    if (!lockReady) {
        InitializeCriticalSection(&lock);
        lockReady = true;
    }
    object.iface.lpVtbl = &accessVtbl;
    // The object is marshalled in this thread's apartment, which must exist.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    comStarted = hr == S_OK || hr == S_FALSE;
    window = hwnd;
    chained = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AccessibleWindowProc)));
    if (chained == nullptr) { // not subclassed: nothing will be asked
        window = nullptr;
        if (comStarted) CoUninitialize();
        comStarted = false;
    }
}

void PlatformAccessibilityStop(void) {
    if (window == nullptr) return;
    if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)) == AccessibleWindowProc)
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(chained));
    CoDisconnectObject(reinterpret_cast<IUnknown *>(&object.iface), 0);
    if (comStarted) CoUninitialize();
    comStarted = false;
    Lock();
    window = nullptr;
    shownCount = 0;
    published = false;
    pressPending = false;
    Unlock();
}

bool PlatformAccessibilityWanted(void) {
    return window != nullptr && InterlockedCompareExchange(&wanted, 0, 0) != 0;
}

// The events one list raises, at most this many besides those of a page.
#define EVENTS_MAX 16

typedef struct WinEvent {
    DWORD event;
    LONG child;
} WinEvent;

static void AddEvent(WinEvent *events, int *count, DWORD event, LONG child) {
    if (*count < EVENTS_MAX) events[(*count)++] = WinEvent{event, child};
}

void PlatformAccessibilityPublish(const PlatformAccessNode *nodes, int count, uint32_t page,
                                  const char *pageName) {
    if (window == nullptr || nodes == nullptr) return;
    if (count < 0) count = 0;
    if (count > PLATFORM_ACCESS_NODES_MAX) count = PLATFORM_ACCESS_NODES_MAX;
    int focus = 0;
    for (int i = 0; i < count && focus == 0; i++)
        if (nodes[i].state & PLATFORM_ACCESS_FOCUSED) focus = i + 1;

    WinEvent events[EVENTS_MAX];
    int eventCount = 0;
    Lock();
    bool newPage = !published || page != shownPage;
    int lastFocus = shownFocus;
    if (!newPage) {
        // The same page: what changed in place, node by node.
        int same = count < shownCount ? count : shownCount;
        for (int i = 0; i < same; i++) {
            const PlatformAccessNode *was = &shown[i], *now = &nodes[i];
            if (was->role != now->role) continue;
            if (strcmp(was->name, now->name) != 0)
                AddEvent(events, &eventCount, EVENT_OBJECT_NAMECHANGE, i + 1);
            if (strcmp(was->value, now->value) != 0)
                AddEvent(events, &eventCount, EVENT_OBJECT_VALUECHANGE, i + 1);
            uint32_t shownBits = PLATFORM_ACCESS_CHECKED | PLATFORM_ACCESS_DISABLED | PLATFORM_ACCESS_DEFAULT;
            if ((was->state & shownBits) != (now->state & shownBits))
                AddEvent(events, &eventCount, EVENT_OBJECT_STATECHANGE, i + 1);
        }
        if (count != shownCount) AddEvent(events, &eventCount, EVENT_OBJECT_REORDER, CHILDID_SELF);
    }
    memcpy(shown, nodes, sizeof nodes[0] * (size_t)count);
    shownCount = count;
    shownPage = page;
    shownFocus = focus;
    published = true;
    snprintf(shownPageName, sizeof shownPageName, "%s", pageName != nullptr ? pageName : "");
    Unlock();

    // Outside the lock: a hook in this process may ask at once.
    for (int i = 0; i < eventCount; i++)
        NotifyWinEvent(events[i].event, window, OBJID_CLIENT, events[i].child);
    bool focused = GetFocus() == window;
    if (newPage) {
        NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, window, OBJID_CLIENT, CHILDID_SELF);
        NotifyWinEvent(EVENT_OBJECT_REORDER, window, OBJID_CLIENT, CHILDID_SELF);
        if (focused)
            NotifyWinEvent(EVENT_OBJECT_FOCUS, window, OBJID_CLIENT, focus > 0 ? focus : CHILDID_SELF);
    } else if (focus != lastFocus && focused) {
        NotifyWinEvent(EVENT_OBJECT_FOCUS, window, OBJID_CLIENT, focus > 0 ? focus : CHILDID_SELF);
    }
}

bool PlatformAccessibilityTakePress(int *action, uint32_t *page) {
    if (window == nullptr || action == nullptr || page == nullptr) return false;
    Lock();
    bool pending = pressPending;
    *action = pressAction;
    *page = pressPage;
    pressPending = false;
    Unlock();
    return pending;
}
