/*
 * Lets copies of one program find and drive each other's windows, using Unix sockets with abstract
 * names behind the Win32 calls. A named mutex is a bound socket: a name already taken means
 * another copy runs. OfferWindowClass listens under a class's name, with a thread that answers
 * requests. FindWindowW looks among local windows, then asks that endpoint, and returns a handle
 * that is the address of a RemoteWindow. Later calls on such a handle go through AskRemote, with
 * one connection per request. gInstancesLock guards the tables here but is not held while another
 * copy is asked.
 */
#include "Platform/Window/Instances.h"

#include "Platform/Win32/Errors.h"
#include "Platform/Window/WindowInternal.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Every request and answer across processes is one of these, then the request's bytes.
enum class Request : std::uint32_t
{
    // The numbers travel between processes, so every running copy has to give them the same
    // meaning.
    Find = 1,
    LastActivePopup,
    BringToTop,
    IsIconic,
    Show,
    CopyData,
};

// Sent as raw memory, so its layout is the protocol: 32 bytes with no padding. length counts the
// bytes that follow, and window is the handle as the offering copy knows it, 0 for Find. Show puts
// its command in first; CopyData puts wParam in first and dwData in second.
struct RequestHeader
{
    Request request;
    std::uint32_t length;
    std::uint64_t window;
    std::uint64_t first;
    std::uint64_t second;
};

// Carries a window handle, a BOOL or a message result, each widened to 64 bits.
struct Answer
{
    std::int64_t result;
};

// A window of another copy: the endpoint that offers it and its handle there.
struct RemoteWindow
{
    std::string endpoint;
    std::uint64_t window;
};

std::string Utf8(std::u16string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        char32_t c = text[i];
        // Joins a surrogate pair and steps over its second half: D834 DD1E becomes 1D11E, written
        // as F0 9D 84 9E. A surrogate on its own fails the test and is written as three bytes like
        // any other unit, so nothing is dropped from the name.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800)
        {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Compares without regard to case, but only for the letters A to Z. FindLocal uses it for titles
// as well.
bool SameClass(const std::u16string& a, LPCWSTR b)
{
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    std::size_t i = 0;
    for (; b[i] != 0; ++i)
        if (i >= a.size() || lower(a[i]) != lower(b[i]))
            return false;
    // The loop ends with b, so a longer a that merely begins with b must still be turned down
    // here.
    return i == a.size();
}

// Guards the scope, the held names, the offers and the remote handles.
std::mutex gInstancesLock;
// Set with the first remote handle, so that the calls on local windows need not take the lock.
std::atomic<bool> gAnyRemote{false};

// Call it with gInstancesLock held. The environment is read once, on first use; after that the
// text changes only through SetInstanceScope. QV_INSTANCE_SCOPE wins over DISPLAY, and a display
// of :0 gives display:0.
std::string& ScopeLocked()
{
    // Names are a session's own, and a display is a session's desktop: copies on two displays
    // never meet.
    static std::string scope = [] {
        if (const char* given = std::getenv("QV_INSTANCE_SCOPE"))
            return std::string(given);
        const char* display = std::getenv("DISPLAY");
        return display != nullptr && *display != '\0' ? "display" + std::string(display) : std::string();
    }();
    return scope;
}

// An abstract socket name of the user's: no file is left behind and no other user's program
// can take it. Long class names are hashed to fit.
std::string EndpointLocked(const char* kind, LPCWSTR name)
{
    std::string text = Utf8(name != nullptr ? std::u16string_view(name) : std::u16string_view());
    std::string endpoint = "qv." + std::to_string(getuid()) + "." + ScopeLocked() + "." + kind + ".";
    // The leading zero byte of an abstract name and one spare byte are taken off; with the 108
    // bytes Linux has for sun_path, 106 remain.
    constexpr std::size_t Room = sizeof(sockaddr_un::sun_path) - 2;
    if (endpoint.size() + text.size() > Room)
    {
        // Each copy works out the name by itself and must arrive at the same one, so copies that
        // are to meet need the same constants and steps here.
        std::uint64_t hash = 1469598103934665603ull;
        for (const unsigned char c : text)
            hash = (hash ^ c) * 1099511628211ull;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
        text = hex;
    }
    // A long scope can fill the room before the name is added; the cut keeps what Address copies
    // within sun_path.
    return (endpoint + text).substr(0, Room);
}

// Expects an endpoint that fits in sun_path after the zero byte, which the cut in EndpointLocked
// ensures.
socklen_t Address(const std::string& endpoint, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The leading zero byte makes the name abstract.
    std::memcpy(address.sun_path + 1, endpoint.data(), endpoint.size());
    // Every byte within the length is part of an abstract name, zeros included, so the exact
    // length is given and not the size of the structure. An endpoint of 20 characters gives 2 + 1
    // + 20 = 23.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + endpoint.size());
}

// 0 when bound, else the errno.
int Bind(int socketFd, const std::string& endpoint)
{
    sockaddr_un address;
    const socklen_t length = Address(endpoint, address);
    return bind(socketFd, reinterpret_cast<const sockaddr*>(&address), length) == 0 ? 0 : errno;
}

bool WriteAll(int fd, const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0)
    {
        // MSG_NOSIGNAL turns a write to a copy that has gone into an error; otherwise SIGPIPE
        // would by default end this process. send may take only part of the data, hence the loop.
        const ssize_t written = send(fd, bytes, length, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ReadAll(int fd, void* data, std::size_t length)
{
    auto* bytes = static_cast<char*>(data);
    while (length > 0)
    {
        const ssize_t got = recv(fd, bytes, length, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // 0 means that the other side closed before everything came, so a message cut short counts
        // as a failure.
        if (got <= 0)
            return false;
        bytes += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

// Held names of this process: the marker that the name is taken, whoever asks.
std::map<std::string, int>& HeldLocked()
{
    // The value is the socket that holds the name, or -1 where another copy holds it. Mutex
    // handles are the addresses of these values, which a map never moves. Nothing erases an entry,
    // so a handle stays valid and a name stays held until the process ends.
    static std::map<std::string, int> held;
    return held;
}

std::set<std::unique_ptr<RemoteWindow>>& RemotesLocked()
{
    // Each object stays where it was allocated, since its address is the handle given out. None is
    // removed, so a remote handle keeps its meaning even after the other copy has gone.
    static std::set<std::unique_ptr<RemoteWindow>> remotes;
    return remotes;
}

// Compares addresses and never follows the handle it was given, so local, stale or null handles
// may be passed.
RemoteWindow* FindRemoteLocked(HWND window)
{
    for (const auto& remote : RemotesLocked())
        if (reinterpret_cast<HWND>(remote.get()) == window)
            return remote.get();
    return nullptr;
}

// The same window of the same copy gets the same handle each time, so callers can compare handles,
// for instance a popup with its main window.
HWND RemoteHandleLocked(const std::string& endpoint, std::uint64_t window)
{
    for (const auto& remote : RemotesLocked())
        if (remote->endpoint == endpoint && remote->window == window)
            return reinterpret_cast<HWND>(remote.get());
    auto made = std::make_unique<RemoteWindow>(RemoteWindow{endpoint, window});
    const HWND handle = reinterpret_cast<HWND>(made.get());
    RemotesLocked().insert(std::move(made));
    // Set before the first handle is given out, so whoever holds a remote handle finds the flag on
    // in IsRemoteWindow.
    gAnyRemote = true;
    return handle;
}

// Sends one request and waits for its answer; false when the other copy is gone or refused.
bool Ask(const std::string& endpoint, const RequestHeader& header, const void* bytes, std::int64_t& result)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address;
    const socklen_t length = Address(endpoint, address);
    Answer answer{0};
    // The first step to fail skips the others, and the answer stays 0. A copy that refuses closes
    // without answering, which ReadAll reports as a failure. There is no time limit: the read
    // lasts as long as the other side takes to handle the request.
    const bool done = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                      WriteAll(fd, &header, sizeof header) &&
                      (header.length == 0 || WriteAll(fd, bytes, header.length)) &&
                      ReadAll(fd, &answer, sizeof answer);
    close(fd);
    result = answer.result;
    return done;
}

// The windows another copy may reach: a live top-level window of the offered class or a popup
// it owns.
bool Reachable(HWND window, const std::u16string& className)
{
    // Held for this check only; GetLastActivePopup and IsIconic, which Handle calls afterwards,
    // take the lock themselves.
    std::lock_guard hold(window::detail::WindowLock());
    // The number came from another process, so it is looked up before anything is read through it.
    const HWND__* w = window::detail::FindLocked(window);
    if (w == nullptr || (w->style & WS_CHILD) != 0)
        return false;
    if (SameClass(w->className, className.c_str()))
        return true;
    // Ownership is followed one step only: a popup owned by a popup of the offered class is out of
    // reach.
    const HWND__* owner = window::detail::FindLocked(w->parent);
    return owner != nullptr && (owner->style & WS_CHILD) == 0 && SameClass(owner->className, className.c_str());
}

HWND FindLocal(LPCWSTR className, LPCWSTR title)
{
    std::lock_guard hold(window::detail::WindowLock());
    // A null class name or title matches any window, and the first match in the order of the
    // top-level list is the answer.
    for (HWND h : window::detail::TopLevelLocked())
    {
        const HWND__* w = window::detail::FindLocked(h);
        if (w != nullptr && (className == nullptr || SameClass(w->className, className)) &&
            (title == nullptr || SameClass(w->title, title)))
            return h;
    }
    return nullptr;
}

// One offered class: a listening socket and the thread that answers the other copies.
class Offer
{
public:
    // Takes over the listening socket. The thread starts in the body, when the class name and the
    // socket that Serve uses are already set.
    Offer(std::u16string className, int fd) : mClassName(std::move(className)), mFd(fd)
    {
        mThread = std::thread([this] { Serve(); });
    }
    ~Offer()
    {
        // Shutting the socket down wakes the thread out of accept4, which then fails and ends
        // Serve. The socket is closed only after the join, so its number cannot be given to
        // something else while the thread still uses it.
        shutdown(mFd, SHUT_RDWR);
        mThread.join();
        close(mFd);
    }
    Offer(const Offer&) = delete;
    Offer& operator=(const Offer&) = delete;

private:
    void Serve()
    {
        for (;;)
        {
            // Callers are served one at a time; the others wait in the queue that listen set up.
            const int peer = accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
            {
                // An interrupted wait, or a caller that gave up before it was accepted, is no
                // reason to stop answering the rest.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            Answer(peer);
            close(peer);
        }
    }

    void Answer(int peer)
    {
        // Only the same user's programs may move or feed this one's windows.
        ucred credentials{};
        // The user id comes from the kernel, as recorded when the peer connected, and not from
        // anything the peer sends.
        socklen_t size = sizeof credentials;
        if (getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != getuid())
            return;
        RequestHeader header{};
        // The length is checked before the buffer is made, so a request cannot ask for more memory
        // than MaxCopyDataBytes. Leaving without an answer closes the connection, which the asking
        // side takes as a failure.
        if (!ReadAll(peer, &header, sizeof header) || header.length > window::MaxCopyDataBytes)
            return;
        std::vector<std::uint8_t> bytes(header.length);
        if (header.length > 0 && !ReadAll(peer, bytes.data(), bytes.size()))
            return;
        // The leading colons are needed because inside the class Answer is the member function.
        const ::Answer answer{Handle(header, bytes)};
        WriteAll(peer, &answer, sizeof answer);
    }

    std::int64_t Handle(const RequestHeader& header, std::vector<std::uint8_t>& bytes)
    {
        // Find names no window yet, so it comes before the check that every other request has to
        // pass.
        if (header.request == Request::Find)
            return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(FindLocal(mClassName.c_str(), nullptr)));
        const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(header.window));
        if (!Reachable(window, mClassName))
            return 0;
        switch (header.request)
        {
        case Request::LastActivePopup:
            return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(GetLastActivePopup(window)));
        case Request::BringToTop:
            return BringWindowToTop(window);
        case Request::IsIconic:
            return IsIconic(window);
        case Request::Show:
            return ShowWindow(window, static_cast<int>(header.first));
        case Request::CopyData: {
            // A pointer means nothing in another process, so the structure is built anew around
            // the bytes received here, with null for an empty copy.
            COPYDATASTRUCT data{static_cast<ULONG_PTR>(header.second), header.length,
                                bytes.empty() ? nullptr : bytes.data()};
            // Sent to the window's own thread, which answers while this one waits.
            return SendMessageW(window, WM_COPYDATA, static_cast<WPARAM>(header.first),
                                reinterpret_cast<LPARAM>(&data));
        }
        // The number was read from a socket and need not be one of the known requests.
        default:
            return 0;
        }
    }

    const std::u16string mClassName;
    const int mFd;
    std::thread mThread;
};

std::vector<std::unique_ptr<Offer>>& OffersLocked()
{
    // An Offer owns a running thread and cannot be copied or moved, so the list holds pointers.
    // Nothing takes an offer back before the static objects are destroyed.
    static std::vector<std::unique_ptr<Offer>> offers;
    return offers;
}

// Answers 0 for a handle that is not remote, for a copy that is gone or refuses, and for a true
// result of 0; callers cannot tell these apart.
std::int64_t AskRemote(HWND window, Request request, std::uint64_t first = 0, std::uint64_t second = 0,
                       const void* bytes = nullptr, std::uint32_t length = 0)
{
    std::string endpoint;
    RequestHeader header{request, length, 0, first, second};
    {
        // What is needed is copied and the lock let go before asking. The thread that serves this
        // copy's offers can need the same lock in IsRemoteWindow, so two copies asking each other
        // with it held would wait for ever.
        std::lock_guard hold(gInstancesLock);
        const RemoteWindow* remote = FindRemoteLocked(window);
        if (remote == nullptr)
            return 0;
        endpoint = remote->endpoint;
        header.window = remote->window;
    }
    std::int64_t result = 0;
    return Ask(endpoint, header, bytes, result) ? result : 0;
}
} // namespace

HANDLE CreateMutexW(SECURITY_ATTRIBUTES*, BOOL, LPCWSTR name)
{
    // Never waited on or handed on: the handle only has to be a live, distinct value.
    static int unnamed = 0;
    std::lock_guard hold(gInstancesLock);
    if (name == nullptr || *name == 0)
    {
        // Callers learn whether they are first from the last error, even on success, so it has to
        // be written here too and not left at an older value.
        SetLastError(ERROR_SUCCESS);
        return reinterpret_cast<HANDLE>(&unnamed);
    }
    const std::string endpoint = EndpointLocked("mutex", name);
    auto& held = HeldLocked();
    if (const auto found = held.find(endpoint); found != held.end())
    {
        SetLastError(ERROR_ALREADY_EXISTS);
        return reinterpret_cast<HANDLE>(&found->second);
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    // Binding is the test and the claim in one step: the kernel lets one socket have the name, so
    // two copies starting together cannot both be first. It frees the name when the process ends,
    // however that happens.
    const int error = Bind(fd, endpoint);
    if (error == EADDRINUSE)
    {
        // Another copy holds it; this handle names the same mutex and holds nothing.
        close(fd);
        // Stored under a changed key so that the lookup above does not find it. The next call for
        // the name tries to bind again, and succeeds if the other copy has ended by then. Asking
        // repeatedly reuses the one entry.
        const auto [entry, added] = held.emplace(endpoint + "\x01other", -1);
        SetLastError(ERROR_ALREADY_EXISTS);
        return reinterpret_cast<HANDLE>(&entry->second);
    }
    if (error != 0)
    {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The socket is left open on purpose, since closing it would give the name up.
    const auto [entry, added] = held.emplace(endpoint, fd);
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(&entry->second);
}

BOOL ReleaseMutex(HANDLE mutex)
{
    // Gives nothing up: the name stays bound, so later copies still find it taken after the first
    // has released its mutex.
    return mutex != nullptr ? TRUE : FALSE;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR title)
{
    // A window of this process comes before one of another copy.
    if (const HWND local = FindLocal(className, title))
        return local;
    // Other copies can be asked by class alone, because the endpoint is named after the class and
    // the request carries no title.
    if (className == nullptr || title != nullptr)
        return nullptr;
    std::string endpoint;
    {
        std::lock_guard hold(gInstancesLock);
        endpoint = EndpointLocked("window", className);
    }
    std::int64_t found = 0;
    // Asked without the lock, which is taken again only to enter the handle.
    if (!Ask(endpoint, RequestHeader{Request::Find, 0, 0, 0, 0}, nullptr, found) || found == 0)
        return nullptr;
    std::lock_guard hold(gInstancesLock);
    return RemoteHandleLocked(endpoint, static_cast<std::uint64_t>(found));
}

HWND GetLastActivePopup(HWND window)
{
    if (::window::IsRemoteWindow(window))
    {
        const auto popup = static_cast<std::uint64_t>(AskRemote(window, Request::LastActivePopup));
        if (popup == 0)
            return nullptr;
        std::lock_guard hold(gInstancesLock);
        // Looked up again because the lock was free during the request. The popup gets a handle at
        // the same endpoint, so calls on it go to the copy that owns it.
        const RemoteWindow* remote = FindRemoteLocked(window);
        return remote != nullptr ? RemoteHandleLocked(remote->endpoint, popup) : nullptr;
    }
    std::lock_guard hold(window::detail::WindowLock());
    if (window::detail::FindLocked(window) == nullptr)
        return nullptr;
    // The stand-in keeps no activation history: the topmost visible popup the window owns.
    for (HWND h : window::detail::TopLevelLocked())
    {
        const HWND__* w = window::detail::FindLocked(h);
        if (w != nullptr && h != window && w->parent == window && (w->style & WS_VISIBLE) != 0)
            return h;
    }
    // With no popup the answer is the window itself, as in Win32.
    return window;
}

BOOL IsIconic(HWND window)
{
    if (::window::IsRemoteWindow(window))
        return AskRemote(window, Request::IsIconic) != 0 ? TRUE : FALSE;
    std::lock_guard hold(window::detail::WindowLock());
    const HWND__* w = window::detail::FindLocked(window);
    return w != nullptr && w->minimized ? TRUE : FALSE;
}

namespace window
{
bool OfferWindowClass(LPCWSTR className)
{
    if (className == nullptr || *className == 0)
        return false;
    std::lock_guard hold(gInstancesLock);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Binding fails when another copy already offers the class, so only one copy at a time can be
    // found under it.
    if (Bind(fd, EndpointLocked("window", className)) != 0 || listen(fd, 8) != 0)
    {
        close(fd);
        return false;
    }
    // From here the Offer owns the socket and closes it; up to this point each failure had to.
    OffersLocked().push_back(std::make_unique<Offer>(std::u16string(className), fd));
    return true;
}

void SetInstanceScope(const std::u16string& scope)
{
    std::lock_guard hold(gInstancesLock);
    // Affects only names made from now on. Mutexes already held and classes already offered keep
    // their old endpoints, so the scope belongs before both.
    ScopeLocked() = Utf8(scope);
}

bool IsRemoteWindow(HWND window)
{
    // Until a remote handle exists this answers without the lock, which spares programs that only
    // use their own windows.
    if (window == nullptr || !gAnyRemote)
        return false;
    std::lock_guard hold(gInstancesLock);
    return FindRemoteLocked(window) != nullptr;
}
} // namespace window

namespace window::detail
{
BOOL RemoteBringToTop(HWND window)
{
    return AskRemote(window, Request::BringToTop) != 0 ? TRUE : FALSE;
}

BOOL RemoteShow(HWND window, int command)
{
    // A negative command survives the trip: it is widened with its sign and cut back to int by
    // Handle.
    return AskRemote(window, Request::Show, static_cast<std::uint64_t>(command)) != 0 ? TRUE : FALSE;
}

LRESULT RemoteSend(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    // Only WM_COPYDATA can cross, as other messages may carry pointers that mean nothing in the
    // other process. The message is tested first because only then is lParam known to point to
    // this structure. Data over the limit is stopped here, since the other copy would drop it
    // unanswered.
    if (message != WM_COPYDATA || data == nullptr || data->cbData > MaxCopyDataBytes ||
        (data->cbData > 0 && data->lpData == nullptr))
        return 0;
    return static_cast<LRESULT>(
        AskRemote(window, Request::CopyData, wParam, data->dwData, data->lpData, data->cbData));
}
} // namespace window::detail
