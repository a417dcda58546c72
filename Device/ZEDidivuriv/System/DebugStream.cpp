/*
 * Collects diagnostic text in stream buffers and delivers it at a flush to the standard error
 * stream, the debugger or a UDP socket. Writes reach xsputn or overflow, which append under the
 * buffer's own lock; SyncLocked then takes the text out and picks the target. The buffers share
 * one datagram state with a second lock, which is taken while a buffer's lock is held and never
 * the other way round. Changing the destination closes the socket, and the next flush opens a new
 * one and announces itself.
 */
#include "Device/ZEDidivuriv/System/DebugStream.h"

#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Platform/Win32/Console.h"
#include "Platform/Win32/Debug.h"
#include "Platform/Win32/Sockets.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace QV
{
namespace
{
constexpr std::int16_t kConsoleLines = 500;
constexpr int kHostNameBytes = 64;

// The datagram side: destination and socket, made by the first flush that needs them.
struct DatagramState
{
    Mutex lock; // guards every field
    std::string host;
    // Either -1 or 1 to 65535; with -1, flushes go to the debugger.
    LONG port = -1;
    SOCKET socket = INVALID_SOCKET;
    sockaddr_in destination{};
    // Stays set when the socket is closed, so WSAStartup is not repeated for a new destination.
    bool started = false; // sockets started
};

DatagramState& Datagrams()
{
    static DatagramState* state = new DatagramState; // lives until exit, after the streams flush
    return *state;
}

// The output record: the two streams and where diagnostics go now.
struct DebugOutputRecord
{
    basic_dostream<char> narrow;
    basic_dostream<WCHAR> wide;
    basic_dostream<WCHAR> wideConsole{DebugTarget::Console};
    // Atomic because OpenDebugConsole may switch the streams while other threads call DebugOut. A
    // reference fetched earlier stays valid, as the old stream lives on in this record.
    std::atomic<std::basic_ostream<char>*> currentNarrow{&narrow};
    std::atomic<std::basic_ostream<WCHAR>*> currentWide{&wide};
};

DebugOutputRecord& Record()
{
    static DebugOutputRecord record;
    return record;
}

LONG CurrentPort()
{
    DatagramState& state = Datagrams();
    Mutex::ScopedLock guard(state.lock);
    return state.port;
}

// Returns a copy, so the caller can use the name after the lock is released.
std::string CurrentHost()
{
    DatagramState& state = Datagrams();
    Mutex::ScopedLock guard(state.lock);
    return state.host;
}

// The caller holds the lock. INVALID_SOCKET is what makes SendDebugDatagram resolve the host and
// send the banner again.
void CloseSocket(DatagramState& state)
{
    if (state.socket != INVALID_SOCKET)
        closesocket(state.socket);
    state.socket = INVALID_SOCKET;
}

// The caller holds the lock and has an open socket; each call makes one datagram.
void Send(DatagramState& state, const char* text, std::size_t length)
{
    if (sendto(state.socket, text, static_cast<int>(length), 0, reinterpret_cast<const sockaddr*>(&state.destination),
               sizeof state.destination) == SOCKET_ERROR)
        WSAGetLastError(); // a lost diagnostic is not worth more
}

template <class C> std::string Narrow(const std::basic_string<C>& text)
{
    if constexpr (std::is_same_v<C, char>)
        return text;
    else
        return text.empty() ? std::string() : std::string(WideString(text.c_str()).ToNarrow().GetBuffer());
}
} // namespace

template <class C> basic_debugbuf<C>::~basic_debugbuf()
{
    Mutex::ScopedLock guard(mLock);
    // Without this test a stream with nothing left would still pass an empty string to the
    // debugger.
    if (!mText.empty())
        SyncLocked();
}

template <class C> std::streamsize basic_debugbuf<C>::xsputn(const C* text, std::streamsize count)
{
    Mutex::ScopedLock guard(mLock);
    std::streamsize taken = 0;
    // A full buffer is flushed only when more text arrives. For 3000 characters the passes take
    // 1023, 0, 1023, 0 and 954, with a flush in each pass that takes 0; the last 954 wait for the
    // next flush.
    while (taken < count)
    {
        const std::size_t fill = mText.size();
        if (fill > Capacity - 1)
            SyncLocked();
        // Room as it was before the flush: a full buffer takes nothing in this pass.
        const std::size_t room = fill < Capacity ? Capacity - fill : 0;
        const auto n = static_cast<std::size_t>(std::min<std::streamsize>(count - taken, static_cast<std::streamsize>(room)));
        mText.append(text + taken, n);
        taken += static_cast<std::streamsize>(n);
    }
    return taken;
}

template <class C>
typename std::basic_streambuf<C>::int_type basic_debugbuf<C>::overflow(typename std::basic_streambuf<C>::int_type c)
{
    using Traits = typename std::basic_streambuf<C>::traits_type;
    // End-of-file means there is no character to store; not_eof returns a value that does not
    // signal failure.
    if (Traits::eq_int_type(c, Traits::eof()))
        return Traits::not_eof(c);
    Mutex::ScopedLock guard(mLock);
    // The buffer sets up no put area, so single characters arrive here one by one. Nothing checks
    // Capacity here, so the text can grow past 1023 until a flush or the next bulk write.
    mText.push_back(Traits::to_char_type(c));
    return c;
}

template <class C> int basic_debugbuf<C>::sync()
{
    // xsputn and the destructor already hold this lock, which is why they call SyncLocked and not
    // sync.
    Mutex::ScopedLock guard(mLock);
    return SyncLocked();
}

template <class C> int basic_debugbuf<C>::SyncLocked()
{
    std::basic_string<C> text;
    // The buffer is emptied before delivery, so text that fails to go out is not sent again later.
    text.swap(mText);
    if (mTarget == DebugTarget::Console)
    {
        const std::string narrow = Narrow(text);
        std::fwrite(narrow.data(), 1, narrow.size(), stderr);
        std::fflush(stderr);
        return 0;
    }
    // Read at each flush, so a new destination also applies to streams that already exist.
    const LONG port = CurrentPort();
    if (port <= 0)
    {
        if constexpr (std::is_same_v<C, char>)
            OutputDebugStringA(text.c_str());
        else
            OutputDebugStringW(text.c_str());
        return 0;
    }
    const std::string host = CurrentHost();
    // Takes the datagram lock itself; CurrentPort and CurrentHost have released it by now.
    SendDebugDatagram(host.empty() ? nullptr : host.c_str(), port, Narrow(text).c_str());
    return 0;
}

// The header declares these two as extern templates, so their members are generated here.
template class basic_debugbuf<char>;
template class basic_debugbuf<WCHAR>;

std::basic_ostream<char>& DebugOut() { return *Record().currentNarrow.load(); }
std::basic_ostream<WCHAR>& DebugOutW() { return *Record().currentWide.load(); }

void SetDebugDatagramDestination(const char* host, LONG port)
{
    DatagramState& state = Datagrams();
    Mutex::ScopedLock guard(state.lock);
    const std::string newHost = host != nullptr ? host : "";
    if (port < 1 || port > 65535)
        port = -1;
    // Compares the port after it was normalised. Setting the same destination twice keeps the
    // socket and sends no second banner.
    if (newHost != state.host || port != state.port)
        CloseSocket(state); // the next flush announces itself to the new destination
    state.host = newHost;
    state.port = port;
}

void OpenDebugConsole()
{
    // Fails when the process already has a console; the current streams then stay as they are.
    if (!AllocConsole())
        return;
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(output, &info))
    {
        // Only the height changes; the width just read is passed back.
        info.dwSize.Y = kConsoleLines;
        SetConsoleScreenBufferSize(output, info.dwSize);
    }
    // Narrow text goes straight to std::cerr, wide text through a buffer that narrows it first;
    // both end in the standard error stream.
    Record().currentNarrow.store(&std::cerr);
    Record().currentWide.store(&Record().wideConsole);
}

void SendDebugDatagram(const char* host, LONG port, const char* text)
{
    DatagramState& state = Datagrams();
    Mutex::ScopedLock guard(state.lock);
    if (port < 1 || port > 65535)
        return;
    // Host and port matter only while no socket is open. After that the text goes to the stored
    // destination until SetDebugDatagramDestination closes the socket.
    if (state.socket == INVALID_SOCKET)
    {
        if (!state.started)
        {
            WSADATA data;
            state.started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
            if (!state.started)
                return;
        }
        // The named host, else this computer by its own name, else the loopback address.
        const hostent* found = host != nullptr && *host != 0 ? gethostbyname(host) : nullptr;
        if (found == nullptr || found->h_addr_list[0] == nullptr)
        {
            char ownName[kHostNameBytes] = {};
            found = gethostname(ownName, sizeof ownName) == 0 ? gethostbyname(ownName) : nullptr;
        }
        in_addr address{htonl(INADDR_LOOPBACK)};
        if (found != nullptr && found->h_addr_list[0] != nullptr)
            std::memcpy(&address, found->h_addr_list[0], sizeof address);
        // Copied at once, because inet_ntoa returns a buffer that a later call reuses.
        const std::string dotted = inet_ntoa(address);
        state.destination = sockaddr_in{};
        state.destination.sin_family = AF_INET;
        state.destination.sin_addr = address;
        state.destination.sin_port = htons(static_cast<std::uint16_t>(port));
        state.socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (state.socket == INVALID_SOCKET)
            return; // tried again at the next flush
        const char banner[] = "*** APPLICATION Launched on ";
        const char end[] = "***\n";
        // The size less one leaves out the terminating zero.
        Send(state, banner, sizeof banner - 1);
        Send(state, dotted.c_str(), dotted.size());
        Send(state, end, sizeof end - 1);
    }
    if (text != nullptr && *text != 0)
        Send(state, text, std::strlen(text));
}
} // namespace QV
