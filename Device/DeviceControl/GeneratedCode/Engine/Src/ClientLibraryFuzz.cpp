// The device-control client library's side as the model meets it: where the library is, from
// the package key's two values (any type, any bytes, terminated or not), and then, with the
// recording library loaded from there, the results its exports answer and the value lists it
// reports on its own thread, handed through the communication layer's device-data thread to the
// root module, the parameter cache and the generated modules. Between the lists the model writes
// and reads values, connects again and asks the layer for devices and the connection.
//
// Checked: the location is each value's text up to its first terminator, or nothing when the
// value is missing or no string, and no registry key stays open; the path is the two joined or
// empty; a value the library reports for a parameter is the one the model then answers; a write
// the library refuses leaves the model with the value it had; the cache keeps its size.
#include "Device/DeviceControl/Communication/TestLibrary/FakeVelnor.h"
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModule.h"
#include "Platform/Kernel/Registry.h"
#include "Platform/Kernel/RegistryView.h"
#include "Platform/Loader/Loader.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/Registry.h"
#include "Platform/Win32/Synchronization.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace QV;

namespace
{
class LibraryBytes
{
public:
    LibraryBytes(const uint8_t* data, size_t size) : mData(data), mLeft(size) {}
    bool Empty() const { return mLeft == 0; }
    uint8_t U8()
    {
        if (mLeft == 0)
            return 0;
        --mLeft;
        return *mData++;
    }
    uint16_t U16()
    {
        const uint16_t low = U8();
        return static_cast<uint16_t>(low | U8() << 8);
    }
    uint32_t U32()
    {
        const uint32_t low = U16();
        return low | static_cast<uint32_t>(U16()) << 16;
    }
    uint64_t U64()
    {
        const uint64_t low = U32();
        return low | static_cast<uint64_t>(U32()) << 32;
    }
    std::vector<uint8_t> Take(size_t n)
    {
        n = std::min(n, mLeft);
        std::vector<uint8_t> out(mData, mData + n);
        mData += n;
        mLeft -= n;
        return out;
    }

private:
    const uint8_t* mData;
    size_t mLeft;
};

// CLIENT_LIBRARY_FUZZ_TRACE set: every reported entry and the model's answer on stderr.
const bool gLibraryTrace = std::getenv("CLIENT_LIBRARY_FUZZ_TRACE") != nullptr;

void LibraryTrace(const char* what, LONG id, const VariantFast& value)
{
    if (gLibraryTrace)
        std::fprintf(stderr, "%s %d: %s\n", what, id, value.ToNarrowString().GetBuffer());
}

[[noreturn]] void LibraryFail(const char* what)
{
    std::fprintf(stderr, "client library fuzz: %s\n", what);
    std::abort();
}

const std::u16string kPackageKey =
    u"\\Registry\\Machine\\Software\\Quenmark\\Audio\\Drivers\\{cbd765d0-3e45-4fce-807f-207e980055d5}";
constexpr LONG kFirstID = 1000;
// The parameter the harness marks to learn that the device-data thread has caught up.
constexpr LONG kMarkID = kFirstID + ModelParamCount - 1;
constexpr unsigned kMaxOperations = 40;
constexpr ULONG kRegistryTypes[] = {REG_SZ, REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY, REG_DWORD};
constexpr LONG kResults[] = {0, 0, 1, -1, -3, 100, INT32_MIN, INT32_MAX};
constexpr LONG kSpecialIDs[] = {-2, -3, -4, -8, -9, -10, -11, -1};

std::u16string Wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// One of the package key's values: missing, the built library's own, that with bytes after its
// terminator, or bytes of the input of any registry type. Answers what the reader must find.
std::optional<std::u16string> WriteLocationValue(LibraryBytes& in, const char16_t* name, const std::u16string& real)
{
    const std::u16string path = platform::ViewPath(kPackageKey, platform::Bitness::Bits32);
    const uint8_t shape = in.U8();
    std::vector<uint8_t> bytes;
    ULONG type = REG_SZ;
    switch (shape % 4)
    {
    case 0:
        return std::nullopt;
    case 1:
    case 2:
        bytes.resize(real.size() * 2);
        std::memcpy(bytes.data(), real.data(), bytes.size());
        if (shape % 4 == 2)
        {
            const std::vector<uint8_t> tail = in.Take(in.U8() % 16);
            bytes.insert(bytes.end(), {0, 0});
            bytes.insert(bytes.end(), tail.begin(), tail.end());
        }
        break;
    default:
        type = kRegistryTypes[(shape >> 2) % std::size(kRegistryTypes)];
        bytes = in.Take(shape & 0x80 ? in.U16() % 1200 : in.U8() % 48);
        break;
    }
    if (!platform::Registry::SetValue(path, name, type, bytes.data(), static_cast<ULONG>(bytes.size())))
        return std::nullopt;
    if (type != REG_SZ)
        return std::nullopt;
    if (bytes.size() % 2)
        bytes.push_back(0);
    std::u16string text(bytes.size() / 2, u'\0');
    if (!bytes.empty())
        std::memcpy(text.data(), bytes.data(), bytes.size());
    text.resize(std::min(text.size(), text.find(u'\0')));
    return text;
}

VariantFast MakeValue(LibraryBytes& in, unsigned depth);

LONG MakeID(LibraryBytes& in)
{
    const uint8_t pick = in.U8();
    switch (pick % 4)
    {
    case 0:
    case 1:
        return kFirstID + static_cast<LONG>(pick >> 2) % (ModelParamCount + 2) - 1;
    case 2:
        return kSpecialIDs[(pick >> 2) % std::size(kSpecialIDs)];
    default:
        return static_cast<LONG>(in.U32());
    }
}

VariantFast MakeValue(LibraryBytes& in, unsigned depth)
{
    VariantFast v;
    const uint8_t kind = in.U8();
    switch (kind % 10)
    {
    case 0:
        break;
    case 1:
        v.SetInt32(static_cast<LONG>(in.U32()));
        break;
    case 2:
        v.SetUInt32(in.U8());
        break;
    case 3:
        v.SetInt64(static_cast<LONGLONG>(in.U64()));
        break;
    case 4:
    {
        const uint64_t bits = in.U64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        v.SetDouble(d);
        break;
    }
    case 5:
        v.SetBool(kind & 0x10);
        break;
    case 6:
    {
        std::vector<uint8_t> text = in.Take(in.U8() % 24);
        std::replace(text.begin(), text.end(), uint8_t{0}, uint8_t{'?'});
        v.SetString(std::string(text.begin(), text.end()).c_str());
        break;
    }
    case 7:
    {
        const std::vector<uint8_t> bytes = in.Take(in.U8() % 32);
        v.SetBuffer(bytes.data(), static_cast<ULONG>(bytes.size()));
        break;
    }
    default:
    {
        // A list, or a [value, index, descriptor] entry of the cache's kind.
        if (depth == 0)
        {
            v.SetInt32(kind);
            break;
        }
        std::vector<VariantFast> items;
        if (kind % 10 == 8)
            items = {MakeValue(in, depth - 1), VariantFast(static_cast<LONG>(in.U8() % 8)), MakeValue(in, depth - 1)};
        else
            for (unsigned n = in.U8() % 5; n; --n)
                items.push_back(MakeValue(in, depth - 1));
        v.SetArray(items.data(), static_cast<ULONG>(items.size()));
        break;
    }
    }
    return v;
}

ParamDescriptor Plain(LONG id)
{
    ParamDescriptor d;
    d.ParamID = id;
    return d;
}

bool InModel(LONG id)
{
    return id >= kFirstID && id < kFirstID + ModelParamCount;
}

LONG CountChanges(void* userData, const IArray<ParamValueT<VariantFast>>& changes, LONG)
{
    *static_cast<ULONG*>(userData) += changes.GetCount();
    return 0;
}

class LibrarySession
{
public:
    explicit LibrarySession(fake_velnor::State& state) : mState(state) {}

    void Run(LibraryBytes& in)
    {
        mRoot->Initialize(CountChanges, &mChanges, mCache, mCommunication, kFirstID);
        mCommunication->Open();
        SetResults(in);
        Connect(in);
        for (unsigned op = 0; op < kMaxOperations && !in.Empty(); ++op)
        {
            const uint8_t what = in.U8();
            switch (what % 8)
            {
            case 0:
            case 1:
            case 2:
                Report(in);
                break;
            case 3:
                Write(in);
                break;
            case 4:
                mRoot->GetParamValue(Plain(MakeID(in)));
                break;
            case 5:
                SetResults(in);
                break;
            case 6:
                Connect(in);
                break;
            default:
                AskTheLayer(in, what);
                break;
            }
            if (mCache->GetCount() != ModelParamCount)
                LibraryFail("the cache changed its size");
        }
    }

    ~LibrarySession()
    {
        mRoot->Shutdown();
        mRoot = nullptr;
        mCommunication = nullptr;
        mCache = nullptr;
    }
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

private:
    void SetResults(LibraryBytes& in)
    {
        for (int i = 0; i < fake_velnor::kExports; ++i)
            mState.results[i] = kResults[in.U8() % std::size(kResults)];
    }

    void Connect(LibraryBytes& in)
    {
        VariantBase device;
        device.Assign(MakeValue(in, 1));
        mRoot->SwitchDevice(device);
    }

    // A list the library reports on its own thread, and the model once the device-data thread
    // has handed it over.
    void Report(LibraryBytes& in)
    {
        const fake_velnor::Callback callback = mState.callback;
        void* const context = mState.callbackContext;
        std::vector<VariantFast> entries;
        // The last plain value reported for each parameter, unless the same list also reaches
        // into that parameter's entries.
        std::map<LONG, std::optional<VariantFast>> expected;
        for (unsigned n = 1 + in.U8() % 6; n; --n)
        {
            const uint8_t shape = in.U8();
            if (shape % 8 == 7)
            {
                entries.push_back(MakeValue(in, 2)); // no entry at all
                continue;
            }
            const VariantFast value = MakeValue(in, 2);
            const LONG id = MakeID(in);
            const VariantFast descriptor = shape & 0x10 ? MakeValue(in, 2) : VariantFast();
            LibraryTrace(descriptor.IsEmpty() ? "report" : "report with a descriptor", id, value);
            const VariantFast entry[3] = {value, VariantFast(id), descriptor};
            entries.push_back(VariantFast(entry, 3));
            if (!InModel(id))
                continue;
            if (descriptor.IsEmpty() && !value.IsEmpty() && (!expected.count(id) || expected[id]))
                expected[id] = value;
            else
                expected[id] = std::nullopt;
        }
        const VariantFast list(entries.data(), static_cast<ULONG>(entries.size()));
        if (!callback)
            return;
        callback(context, nullptr, &list);
        WaitForHandOver(callback, context);
        expected.erase(kMarkID);
        for (const auto& [id, value] : expected)
        {
            const VariantFast answer = mRoot->GetParamValue(Plain(id));
            LibraryTrace("model", id, answer);
            if (value && !answer.Equals(*value))
                LibraryFail("a value the library reported is not the one the model answers");
        }
    }

    // Returns once the device-data thread has handed over every list reported so far: it hands
    // them over in order, so a last list of its own, which marks the model's last parameter, has
    // come through when the model answers that mark.
    void WaitForHandOver(fake_velnor::Callback callback, void* context)
    {
        VariantFast mark;
        mark.SetString(("hand-over " + std::to_string(++mHandOvers)).c_str());
        const VariantFast entry[3] = {mark, VariantFast(kMarkID), VariantFast()};
        const VariantFast list(entry, 3);
        const VariantFast lists(&list, 1);
        callback(context, nullptr, &lists);
        const DWORD start = GetTickCount();
        while (!mRoot->GetParamValue(Plain(kMarkID)).Equals(mark))
        {
            if (GetTickCount() - start > 20000)
                LibraryFail("the device-data thread never handed the reported values over");
            Sleep(0);
        }
    }

    void Write(LibraryBytes& in)
    {
        const uint8_t shape = in.U8();
        const LONG id = MakeID(in);
        const VariantFast value = MakeValue(in, 2);
        const bool localOnly = shape & 1;
        const VariantFast before = mRoot->GetParamValue(Plain(id));
        const LONG sent = mRoot->SetParamValue(Plain(id), value, localOnly);
        if (!localOnly && sent < 0 && InModel(id) && !mRoot->GetParamValue(Plain(id)).Equals(before))
            LibraryFail("a write the library refused changed the model");
    }

    void AskTheLayer(LibraryBytes& in, uint8_t what)
    {
        switch ((what >> 3) % 6)
        {
        case 0:
        {
            Array<GUID> filter;
            Array<VariantFast> devices;
            mCommunication->FindDevices(filter, devices);
            break;
        }
        case 1:
        {
            VariantBase device;
            mCommunication->GetConnectedDevice(device);
            break;
        }
        case 2:
        {
            // The record the library fills, with guard bytes after it.
            std::vector<uint8_t> record(velnor::kDeviceInfoBytes + 16, 0x6B);
            const VariantBase device;
            mCommunication->GetDeviceInfo(&device, record.data());
            for (size_t i = velnor::kDeviceInfoBytes; i < record.size(); ++i)
                if (record[i] != 0x6B)
                    LibraryFail("the device record was written past its end");
            break;
        }
        case 3:
            mCommunication->PostLocalValue(static_cast<LONGLONG>(in.U64()));
            break;
        case 4:
        {
            VariantFast value;
            mCommunication->GetParamValue(Plain(MakeID(in)), value);
            break;
        }
        default:
            mCommunication->IsDeviceConnected(LDeviceCommunicationBase::kConnectedQueryA,
                                              LDeviceCommunicationBase::kConnectedQueryB);
            break;
        }
    }

    fake_velnor::State& mState;
    ULONG mChanges = 0;
    unsigned mHandOvers = 0;
    RCPtr<DeviceCommunication> mCommunication{new DeviceCommunication()};
    LParamCacheRCPtr mCache{new LParamCache(ModelParamCount)};
    RCPtr<LRootModule> mRoot = LRootModule::Create(LRootModule::Connected);
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LibraryBytes in(data, size);
    platform::Registry::DeleteKey(platform::ViewPath(kPackageKey, platform::Bitness::Bits32));
    platform::Registry::DeleteKey(platform::ViewPath(kPackageKey, platform::Bitness::Bits64));

    // The recording library stays loaded for the whole run, so that its state can be read and set
    // and the coverage counters it carries stay mapped.
    const std::string library = FAKE_VELNOR;
    const size_t slash = library.rfind('/');
    static const HMODULE module = LoadLibraryW(Wide(library).c_str());
    auto stateOf = reinterpret_cast<fake_velnor::StateFn>(GetProcAddress(module, "FakeVelnor_State"));
    if (!stateOf)
        LibraryFail("the recording library did not load");
    fake_velnor::State& state = *stateOf();
    state = {};

    const std::optional<std::u16string> folder =
        WriteLocationValue(in, u"SoftwarePath", Wide(library.substr(0, slash)));
    const std::optional<std::u16string> file =
        WriteLocationValue(in, u"DeviceInterfaceLib", Wide(library.substr(slash + 1)));
    const size_t keysOpen = win32::OpenRegistryKeyCount();
    const LibraryLocation location = ReadLibraryLocation();
    if (win32::OpenRegistryKeyCount() != keysOpen)
        LibraryFail("reading the location left a registry key open");
    if (location.softwarePath != folder || location.libraryName != file)
        LibraryFail("the location is not the values' texts");
    const std::u16string path = ResolveLibraryPath(location);
    const bool both = folder && file && !folder->empty() && !file->empty();
    if (path != (both ? *folder + u"\\" + *file : std::u16string()))
        LibraryFail("the library's path is not the folder and file joined");

    {
        LibrarySession session(state);
        session.Run(in);
    }
    state = {};
    return 0;
}
