/*
 * Gives each thread a message queue and builds posting, sending, painting and timers on it. Calls
 * that queue something for a window look up its owner thread, release the window lock and then
 * lock that thread's queue. Posted messages are stored, while WM_QUIT, WM_PAINT and WM_TIMER are
 * made on demand from a flag, the update regions and the timer list. A message sent across threads
 * is run by the owning thread when it next looks at its queue, and the sender waits until it is
 * marked done. Window procedures are called with no queue locked, so they can call back in.
 */
#include "Platform/Window/Messages.h"

#include "Platform/Win32/Clock.h"
#include "Platform/Win32/Synchronization.h"
#include "Platform/Win32/Threads.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/Instances.h"
#include "Platform/Window/WindowInternal.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace
{
// Shared by sender and receiver, so it lasts until both have let go of it. The result starts at 0,
// so marking it done without running a procedure is itself an answer of 0.
struct SentMessage
{
    MSG message{};
    LRESULT result = 0;
    // Set under the receiving queue's lock once the answer is in.
    bool done = false;
};

// Identified by window and id together; the window is null for a thread timer. The due time is an
// absolute tick that may wrap, so it is compared through Due.
struct Timer
{
    HWND window;
    UINT_PTR id;
    UINT interval;
    DWORD due;
    TIMERPROC callback;
};

struct UpdateRegion
{
    HWND window;
    RECT bounds;
};

struct Posted
{
    MSG message;
    // Input carries the key state of its moment, which becomes the thread's when it is taken.
    std::shared_ptr<const window::detail::KeyTable> keys;
};

// Every member is guarded by lock.
struct Queue
{
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Posted> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    // In the order the windows were first invalidated.
    std::vector<UpdateRegion> dirty;
    std::vector<Timer> timers;
    // A flag rather than a queued message, so that WM_QUIT comes after everything posted, even
    // what is posted later.
    bool quit = false;
    int exitCode = 0;
    bool woken = false;
    // The thread is gone: nothing sent to it will ever be answered.
    bool ended = false;
};

// Guards the table of queues; taken under WindowLock, never around it or a queue's lock.
std::mutex gQueuesLock;
// Thread ids are never reused, so a queue stays with its thread id for the life of the process.
std::map<DWORD, std::shared_ptr<Queue>> gQueues;

// Entries are not removed from the table and the caller shares ownership, so the queue can be
// locked after gQueuesLock is released. With create set, a queue may exist before its thread first
// uses it.
std::shared_ptr<Queue> QueueOf(DWORD threadId, bool create)
{
    std::lock_guard hold(gQueuesLock);
    auto found = gQueues.find(threadId);
    if (found != gQueues.end())
        return found->second;
    if (!create)
        return nullptr;
    return gQueues.emplace(threadId, std::make_shared<Queue>()).first->second;
}

// Marks the thread's queue ended when the thread goes, answering whoever still waits on it.
struct QueueLifetime
{
    std::shared_ptr<Queue> queue;

    ~QueueLifetime()
    {
        std::lock_guard hold(queue->lock);
        queue->ended = true;
        for (const auto& sent : queue->sent)
            sent->done = true;
        queue->sent.clear();
        queue->changed.notify_all();
    }
};

// The thread_local is built on a thread's first call here, which ties the QueueLifetime destructor
// to that thread's exit.
std::shared_ptr<Queue> OwnQueue()
{
    thread_local QueueLifetime lifetime{QueueOf(GetCurrentThreadId(), true)};
    return lifetime.queue;
}

struct Owner
{
    DWORD threadId = 0;
    WNDPROC procedure = nullptr;
    LONG width = 0;
    LONG height = 0;
};

// Copies what callers need and releases WindowLock, so that a queue can be locked or a procedure
// called afterwards without holding it. A window without a procedure gets DefWindowProcW.
bool FindOwner(HWND window, Owner& owner)
{
    std::lock_guard hold(window::detail::WindowLock());
    const HWND__* w = window::detail::FindLocked(window);
    if (w == nullptr)
        return false;
    owner = Owner{w->threadId, w->procedure != nullptr ? w->procedure : DefWindowProcW, w->width, w->height};
    return true;
}

// The signed difference keeps the order right when the tick wraps: with due 0xFFFFFFF0 and now
// 0x10 it is 32, so the time has come. This holds for times less than 2^31 ms apart.
bool Due(DWORD now, DWORD due)
{
    return static_cast<std::int32_t>(now - due) >= 0;
}

// A finite wait looks at the tick every real millisecond, so that a test's manual clock ends it.
template <class Ready>
void WaitOnTick(std::unique_lock<std::mutex>& guard, std::condition_variable& changed, DWORD milliseconds,
                Ready ready)
{
    if (milliseconds == INFINITE)
    {
        changed.wait(guard, ready);
        return;
    }
    // The wait ends when ready or at the deadline, so callers must look at the queue again.
    // INFINITE is handled above because adding it to the tick would give a deadline already past.
    const DWORD deadline = GetTickCount() + milliseconds;
    while (!ready() && !Due(GetTickCount(), deadline))
        changed.wait_for(guard, std::chrono::milliseconds(1));
}

bool Matches(HWND window, UINT message, HWND filter, UINT first, UINT last)
{
    if (filter != nullptr && window != filter)
        return false;
    return (first == 0 && last == 0) || (message >= first && message <= last);
}

bool Empty(const RECT& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

// The result is a bounding box: {0,0,10,10} and {20,20,30,30} give {0,0,30,30}, including area
// that neither covers.
RECT Union(const RECT& a, const RECT& b)
{
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

MSG Make(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return MSG{window, message, wParam, lParam, timeGetTime(), POINT{0, 0}};
}

// Answers the messages other threads have sent to this one; the lock is given up while each runs.
void AnswerSent(Queue& queue, std::unique_lock<std::mutex>& guard)
{
    while (!queue.sent.empty())
    {
        std::shared_ptr<SentMessage> sent = queue.sent.front();
        // Removed before the lock is given up, because the procedure may itself look at this queue
        // and would otherwise answer the same message again.
        queue.sent.pop_front();
        guard.unlock();
        Owner owner;
        const LRESULT result = FindOwner(sent->message.hwnd, owner)
                                   ? owner.procedure(sent->message.hwnd, sent->message.message,
                                                     sent->message.wParam, sent->message.lParam)
                                   : 0;
        guard.lock();
        sent->result = result;
        sent->done = true;
        queue.changed.notify_all();
    }
}

// The next message by the queue's order of kinds, under the queue's lock; false when none.
bool TakeNext(Queue& queue, MSG& out, HWND filter, UINT first, UINT last, bool remove)
{
    const auto posted = std::find_if(queue.posted.begin(), queue.posted.end(), [&](const Posted& p) {
        return Matches(p.message.hwnd, p.message.message, filter, first, last);
    });
    if (posted != queue.posted.end())
    {
        out = posted->message;
        if (remove)
        {
            // The key state is applied only on removal, so a peek that leaves the message does not
            // change it.
            if (posted->keys != nullptr)
                window::detail::ApplyKeyState(*posted->keys);
            queue.posted.erase(posted);
        }
        return true;
    }
    // A call filtered by window does not see the quit, which stays pending. The message range is
    // not applied to it.
    if (queue.quit && filter == nullptr)
    {
        out = Make(nullptr, WM_QUIT, static_cast<WPARAM>(queue.exitCode), 0);
        if (remove)
            queue.quit = false;
        return true;
    }
    // A window that does not validate itself is reported again on the next call, and as this comes
    // before the timers it also holds WM_TIMER back.
    for (const UpdateRegion& region : queue.dirty)
        if (Matches(region.window, WM_PAINT, filter, first, last))
        {
            // Stays until the window is validated, as painting is what takes it.
            out = Make(region.window, WM_PAINT, 0, 0);
            return true;
        }
    const DWORD now = timeGetTime();
    for (Timer& timer : queue.timers)
        if (Due(now, timer.due) && Matches(timer.window, WM_TIMER, filter, first, last))
        {
            out = Make(timer.window, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.callback));
            if (remove)
            {
                // Counted from now and not from the old due time: a 33 ms timer due at 100 and
                // taken at 250 is next due at 283.
                timer.due = now + timer.interval;
                // The ticked timer goes last, so that two timers due together take turns.
                Timer ticked = timer;
                // Erasing shifts the elements under the loop's reference, so the copy is what is
                // searched for and put back, and the function returns without continuing the loop.
                queue.timers.erase(std::find_if(queue.timers.begin(), queue.timers.end(), [&](const Timer& t) {
                    return t.window == ticked.window && t.id == ticked.id;
                }));
                queue.timers.push_back(ticked);
            }
            return true;
        }
    return false;
}

// Gives 0 for a timer already due and INFINITE without timers. The unsigned subtraction stays
// right across a tick wrap, since Due has ruled out a past time.
DWORD NextDueLocked(const Queue& queue)
{
    DWORD wait = INFINITE;
    const DWORD now = timeGetTime();
    for (const Timer& timer : queue.timers)
    {
        const DWORD left = Due(now, timer.due) ? 0 : timer.due - now;
        wait = std::min(wait, left);
    }
    return wait;
}

// Timers are left out, since they limit the length of the wait through NextDueLocked instead.
bool HasWorkLocked(const Queue& queue)
{
    return !queue.sent.empty() || !queue.posted.empty() || queue.quit || !queue.dirty.empty();
}

// Takes the window's update region out of its queue; an empty rectangle when it had none.
RECT TakeUpdateRegion(HWND window, bool erase)
{
    Owner owner;
    if (!FindOwner(window, owner))
        return RECT{0, 0, 0, 0};
    const auto queue = QueueOf(owner.threadId, true);
    std::lock_guard hold(queue->lock);
    const auto found = std::find_if(queue->dirty.begin(), queue->dirty.end(),
                                    [&](const UpdateRegion& r) { return r.window == window; });
    if (found == queue->dirty.end())
        return RECT{0, 0, 0, 0};
    const RECT bounds = found->bounds;
    if (erase)
        queue->dirty.erase(found);
    return bounds;
}
// An activated window keeps the focus it gave one of its children; the focus of a window it owns
// is not its own, and goes with that window.
bool FocusWithin(HWND window)
{
    // From a focused child the walk climbs to its parent; from a focused popup it checks that
    // popup and stops, so the popup's owner does not count as holding the focus.
    for (HWND at = GetFocus(); at != nullptr;
         at = (GetWindowLongPtrW(at, GWL_STYLE) & WS_CHILD) != 0 ? GetParent(at) : nullptr)
        if (at == window)
            return true;
    return false;
}
} // namespace

namespace window::detail
{
void AttachQueue()
{
    // Called for its side effect: once the queue exists, PostThreadMessageW from other threads can
    // find it.
    OwnQueue();
}

bool PostInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam, POINT screen,
               std::shared_ptr<const KeyTable> keys)
{
    Owner owner;
    if (!FindOwner(window, owner))
        return false;
    const auto queue = QueueOf(owner.threadId, true);
    std::lock_guard hold(queue->lock);
    MSG made = Make(window, message, wParam, lParam);
    made.pt = screen;
    queue->posted.push_back({made, std::move(keys)});
    queue->changed.notify_all();
    return true;
}

// Puts the message ahead of everything posted, so two calls in a row come out reversed: A then B
// is taken as B, A.
bool PostNext(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Owner owner;
    if (!FindOwner(window, owner))
        return false;
    const auto queue = QueueOf(owner.threadId, true);
    std::lock_guard hold(queue->lock);
    queue->posted.push_front({Make(window, message, wParam, lParam), nullptr});
    queue->changed.notify_all();
    return true;
}

void ForgetWindow(DWORD threadId, HWND window)
{
    const auto queue = QueueOf(threadId, false);
    if (queue == nullptr)
        return;
    std::lock_guard hold(queue->lock);
    std::erase_if(queue->posted, [&](const Posted& p) { return p.message.hwnd == window; });
    std::erase_if(queue->dirty, [&](const UpdateRegion& r) { return r.window == window; });
    std::erase_if(queue->timers, [&](const Timer& t) { return t.window == window; });
    for (auto sent = queue->sent.begin(); sent != queue->sent.end();)
        if ((*sent)->message.hwnd == window)
        {
            // The sender waits on this queue and gets 0, as for a window that is gone.
            (*sent)->done = true;
            sent = queue->sent.erase(sent);
        }
        else
            ++sent;
    queue->changed.notify_all();
}
} // namespace window::detail

namespace
{
// The window system's move by the caption, for the windows of this thread.
thread_local std::function<bool(HWND)> tSystemMove;
} // namespace

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_SETICON:
    case WM_GETICON:
    {
        if (wParam != ICON_SMALL && wParam != ICON_BIG)
            return 0;
        std::lock_guard hold(window::detail::WindowLock());
        HWND__* found = window::detail::FindLocked(window);
        if (found == nullptr)
            return 0;
        HICON& icon = found->icons[wParam];
        const HICON before = icon;
        if (message == WM_SETICON)
            icon = reinterpret_cast<HICON>(lParam);
        return reinterpret_cast<LRESULT>(before);
    }
    case WM_PAINT:
    {
        PAINTSTRUCT paint{};
        // BeginPaint takes the update region; without that the same WM_PAINT would be made again
        // at every look.
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_NCLBUTTONDOWN:
        // A press on the caption moves the window.
        if (wParam == HTCAPTION)
            SendMessageW(window, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits are masked off, as they can carry a hit-test code: SC_MOVE | HTCAPTION
        // is 0xF012 and masks to 0xF010, which is SC_MOVE.
        if ((wParam & 0xFFF0) == SC_CLOSE)
            SendMessageW(window, WM_CLOSE, 0, 0);
        else if ((wParam & 0xFFF0) == SC_MOVE && tSystemMove)
            tSystemMove(window);
        return 0;
    case WM_ACTIVATE:
        // Only the low word holds the activation state. Focus already inside the window is left
        // alone, so that activation does not take it from a child.
        if ((wParam & 0xFFFF) != WA_INACTIVE && !FocusWithin(window))
            SetFocus(window);
        return 0;
    default:
        return 0;
    }
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Owner owner;
    if (window == nullptr)
        return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
    if (!FindOwner(window, owner))
        return FALSE;
    const auto queue = QueueOf(owner.threadId, true);
    std::lock_guard hold(queue->lock);
    queue->posted.push_back({Make(window, message, wParam, lParam), nullptr});
    queue->changed.notify_all();
    return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto queue = threadId == GetCurrentThreadId() ? OwnQueue() : QueueOf(threadId, false);
    if (queue == nullptr)
        return FALSE;
    std::lock_guard hold(queue->lock);
    queue->posted.push_back({Make(nullptr, message, wParam, lParam), nullptr});
    queue->changed.notify_all();
    return TRUE;
}

// A second call before the quit is taken replaces the exit code.
void PostQuitMessage(int exitCode)
{
    const auto queue = OwnQueue();
    std::lock_guard hold(queue->lock);
    queue->quit = true;
    queue->exitCode = exitCode;
    queue->changed.notify_all();
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (::window::IsRemoteWindow(window))
        return ::window::detail::RemoteSend(window, message, wParam, lParam);
    Owner owner;
    if (!FindOwner(window, owner))
        return 0;
    const DWORD self = GetCurrentThreadId();
    // On the window's own thread this is a direct call that passes over everything queued.
    if (owner.threadId == self)
        return owner.procedure(window, message, wParam, lParam);
    auto sent = std::make_shared<SentMessage>();
    sent->message = Make(window, message, wParam, lParam);
    const auto target = QueueOf(owner.threadId, true);
    const auto own = OwnQueue();
    std::unique_lock guard(target->lock);
    // Checked under the lock that the ending thread also takes, since a message added after that
    // point would leave the sender waiting for ever.
    if (target->ended)
        return 0;
    target->sent.push_back(sent);
    target->changed.notify_all();
    while (!sent->done)
    {
        // Messages sent to this thread meanwhile are answered, so two threads sending to each
        // other do not wait for ever.
        guard.unlock();
        {
            std::unique_lock ownGuard(own->lock);
            AnswerSent(*own, ownGuard);
        }
        // This function holds only one queue's lock at a time, so two threads sending to each
        // other do not block on the locks.
        guard.lock();
        // The wait is short because a message sent to this thread signals its own queue's
        // condition and not the target's.
        if (!sent->done)
            target->changed.wait_for(guard, std::chrono::milliseconds(1));
    }
    return sent->result;
}

// The calling thread's hook, run before it waits for its queue.
thread_local std::function<void()> tWaitHook;

// Runs the hook with the queue unlocked; true when it ran, so that the caller looks again at what
// it may have queued. A wake that comes while it runs still ends the wait that follows.
bool RunWaitHook(std::unique_lock<std::mutex>& guard)
{
    if (!tWaitHook)
        return false;
    // The hook may post or invalidate, which locks this same non-recursive mutex.
    guard.unlock();
    tWaitHook();
    guard.lock();
    return true;
}

BOOL PeekMessageW(MSG* message, HWND window, UINT first, UINT last, UINT remove)
{
    if (message == nullptr)
        return FALSE;
    const auto queue = OwnQueue();
    std::unique_lock guard(queue->lock);
    // Done even when no message is returned: peeking is one of the points where sends from other
    // threads get answered.
    AnswerSent(*queue, guard);
    return TakeNext(*queue, *message, window, first, last, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageW(MSG* message, HWND window, UINT first, UINT last)
{
    if (message == nullptr)
        return FALSE;
    const auto queue = OwnQueue();
    std::unique_lock guard(queue->lock);
    bool hooked = false;
    for (;;)
    {
        AnswerSent(*queue, guard);
        if (TakeNext(*queue, *message, window, first, last, true))
            return message->message == WM_QUIT ? FALSE : TRUE;
        // After the hook has run the queue is searched again, and only if that also finds nothing
        // does the thread wait.
        if (!hooked)
        {
            // Must be cleared before the hook and not after it, or a wake during the hook would be
            // lost.
            queue->woken = false;
            hooked = RunWaitHook(guard);
            if (hooked)
                continue;
        }
        hooked = false;
        WaitOnTick(guard, queue->changed, NextDueLocked(*queue),
                                      [&] { return HasWorkLocked(*queue) || queue->woken; });
    }
}

BOOL WaitMessage()
{
    const auto queue = OwnQueue();
    std::unique_lock guard(queue->lock);
    if (!HasWorkLocked(*queue) && !queue->woken)
        RunWaitHook(guard);
    // Checked afresh, as the hook may have queued work. A timer already due gives 0, and the call
    // returns without waiting.
    if (!HasWorkLocked(*queue) && !queue->woken && NextDueLocked(*queue) != 0)
        WaitOnTick(guard, queue->changed, NextDueLocked(*queue),
                                      [&] { return HasWorkLocked(*queue) || queue->woken; });
    queue->woken = false;
    return TRUE;
}

LRESULT DispatchMessageW(const MSG* message)
{
    if (message == nullptr)
        return 0;
    // TakeNext puts the timer's callback in lParam. It is called in place of the window procedure,
    // which also serves timers without a window.
    if (message->message == WM_TIMER && message->lParam != 0)
    {
        reinterpret_cast<TIMERPROC>(message->lParam)(message->hwnd, WM_TIMER, message->wParam, timeGetTime());
        return 0;
    }
    Owner owner;
    // The window may have been destroyed since the message was taken, and a thread message has no
    // procedure to go to.
    if (message->hwnd == nullptr || !FindOwner(message->hwnd, owner))
        return 0;
    return owner.procedure(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL)
{
    Owner owner;
    if (!FindOwner(window, owner))
        return FALSE;
    RECT area{0, 0, owner.width, owner.height};
    // Clipped to the client area: in a 100 by 50 window {-5,10,200,60} becomes {0,10,100,50}. A
    // rectangle wholly outside ends up empty and leads to no WM_PAINT.
    if (rect != nullptr)
        area = RECT{std::max<LONG>(rect->left, 0), std::max<LONG>(rect->top, 0), std::min(rect->right, owner.width),
                    std::min(rect->bottom, owner.height)};
    if (Empty(area))
        return TRUE;
    const auto queue = QueueOf(owner.threadId, true);
    std::lock_guard hold(queue->lock);
    const auto found = std::find_if(queue->dirty.begin(), queue->dirty.end(),
                                    [&](const UpdateRegion& r) { return r.window == window; });
    if (found != queue->dirty.end())
        found->bounds = Union(found->bounds, area);
    else
        queue->dirty.push_back({window, area});
    queue->changed.notify_all();
    return TRUE;
}

BOOL ValidateRect(HWND window, const RECT* rect)
{
    Owner owner;
    if (!FindOwner(window, owner))
        return FALSE;
    const auto queue = QueueOf(owner.threadId, true);
    std::lock_guard hold(queue->lock);
    const auto found = std::find_if(queue->dirty.begin(), queue->dirty.end(),
                                    [&](const UpdateRegion& r) { return r.window == window; });
    if (found == queue->dirty.end())
        return TRUE;
    // The region is kept as its bounding box: only a rectangle covering it validates the window.
    const RECT& b = found->bounds;
    // For a region {0,0,10,10}, validating {0,0,10,5} changes nothing, while {0,0,20,20} removes
    // it.
    if (rect == nullptr || (rect->left <= b.left && rect->top <= b.top && rect->right >= b.right && rect->bottom >= b.bottom))
        queue->dirty.erase(found);
    return TRUE;
}

BOOL GetUpdateRect(HWND window, RECT* rect, BOOL)
{
    const RECT bounds = TakeUpdateRegion(window, false);
    if (rect != nullptr)
        *rect = bounds;
    return Empty(bounds) ? FALSE : TRUE;
}

BOOL UpdateWindow(HWND window)
{
    Owner owner;
    if (!FindOwner(window, owner))
        return FALSE;
    RECT bounds{};
    // Sent and not posted, so the procedure runs before this returns and ahead of posted messages.
    // A window with no update region gets no WM_PAINT.
    if (GetUpdateRect(window, &bounds, FALSE))
        SendMessageW(window, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL RedrawWindow(HWND window, const RECT* rect, void*, UINT flags)
{
    Owner owner;
    if (!FindOwner(window, owner))
        return FALSE;
    if ((flags & RDW_INVALIDATE) != 0)
        InvalidateRect(window, rect, (flags & RDW_ERASE) != 0 ? TRUE : FALSE);
    if ((flags & RDW_UPDATENOW) != 0)
        UpdateWindow(window);
    return TRUE;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint)
{
    if (paint == nullptr)
        return nullptr;
    Owner owner;
    if (!FindOwner(window, owner))
        return nullptr;
    // Taken before drawing starts, so an invalidation made while painting begins a new region and
    // leads to another WM_PAINT.
    paint->rcPaint = TakeUpdateRegion(window, true);
    paint->fErase = FALSE;
    paint->hdc = GetDC(window);
    return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint)
{
    if (paint != nullptr && paint->hdc != nullptr)
        ReleaseDC(window, paint->hdc);
    return TRUE;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC callback)
{
    DWORD threadId = GetCurrentThreadId();
    if (window != nullptr)
    {
        Owner owner;
        if (!FindOwner(window, owner))
            return 0;
        threadId = owner.threadId;
    }
    const auto queue = QueueOf(threadId, true);
    std::lock_guard hold(queue->lock);
    if (window == nullptr && id == 0)
    {
        // A thread timer without an id gets one of its own.
        UINT_PTR next = 1;
        // One above the highest thread timer id in use: with 1 and 4 taken it is 5.
        for (const Timer& t : queue->timers)
            if (t.window == nullptr)
                next = std::max(next, t.id + 1);
        id = next;
    }
    // Replacing keeps each pair of window and id unique, which TakeNext relies on when it moves a
    // ticked timer to the end.
    std::erase_if(queue->timers, [&](const Timer& t) { return t.window == window && t.id == id; });
    queue->timers.push_back({window, id, elapse, timeGetTime() + elapse, callback});
    queue->changed.notify_all();
    return window != nullptr ? (id != 0 ? id : 1) : id;
}

BOOL KillTimer(HWND window, UINT_PTR id)
{
    DWORD threadId = GetCurrentThreadId();
    if (window != nullptr)
    {
        Owner owner;
        if (!FindOwner(window, owner))
            return FALSE;
        threadId = owner.threadId;
    }
    const auto queue = QueueOf(threadId, true);
    std::lock_guard hold(queue->lock);
    // WM_TIMER is made only when a message is taken, so no pending tick of the timer is left
    // behind in the queue.
    return std::erase_if(queue->timers, [&](const Timer& t) { return t.window == window && t.id == id; }) > 0
               ? TRUE
               : FALSE;
}

DWORD timeGetTime()
{
    return GetTickCount();
}

namespace window
{
void WakeThread(DWORD threadId)
{
    // Created if needed, so a wake that comes before the thread first uses its queue is kept.
    const auto queue = QueueOf(threadId, true);
    std::lock_guard hold(queue->lock);
    queue->woken = true;
    queue->changed.notify_all();
}

void SetSystemMoveHandler(std::function<bool(HWND)> handler)
{
    tSystemMove = std::move(handler);
}

void SetMessageWaitHook(std::function<void()> hook)
{
    tWaitHook = std::move(hook);
}

DWORD NextTimerDue()
{
    const auto queue = OwnQueue();
    std::lock_guard hold(queue->lock);
    return NextDueLocked(*queue);
}
} // namespace window
