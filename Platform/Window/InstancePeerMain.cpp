// A second copy of a program, for the tests of Instances.h: it does what a program does when it
// starts while another copy runs, and says by its exit code how far it got.
//   instance_peer <class name> <text to hand over>
// 0 handed over; 2 the mutex was free (a first copy); 3 no window found; 4 the hand-over failed.
#include "Platform/Window/Instances.h"

#include "Platform/Win32/Errors.h"

#include <string>

namespace
{
std::u16string Wide(const char* text)
{
    std::u16string out;
    for (; *text != 0; ++text)
        out += static_cast<char16_t>(static_cast<unsigned char>(*text));
    return out;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 64;
    const std::u16string className = Wide(argv[1]);
    const std::string text = argv[2];
    const HANDLE mutex = CreateMutexW(nullptr, TRUE, (className + u"Prevent").c_str());
    const bool first = GetLastError() != ERROR_ALREADY_EXISTS;
    ReleaseMutex(mutex);
    if (first)
        return 2;
    const HWND main = FindWindowW(className.c_str(), nullptr);
    if (main == nullptr)
        return 3;
    const HWND popup = GetLastActivePopup(main);
    BringWindowToTop(main);
    if (IsIconic(main))
        ShowWindow(main, SW_RESTORE);
    if (popup != nullptr && popup != main)
        BringWindowToTop(popup);
    std::string bytes = text;
    COPYDATASTRUCT data{1125, static_cast<DWORD>(bytes.size() + 1), bytes.data()};
    return SendMessageW(main, WM_COPYDATA, 1125, reinterpret_cast<LPARAM>(&data)) == TRUE ? 0 : 4;
}
