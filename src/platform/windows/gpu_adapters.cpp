#include "platform/windows/gpu_adapters.h"

#include <windows.h>

#include <dxgi.h>

#include <algorithm>
#include <set>

#include "base/text.h"
#include "platform/windows/win_util.h"

namespace veltra::platform::windows {

namespace {

constexpr std::uint32_t kSoftwareAdapterFlag = 2;  // DXGI_ADAPTER_FLAG_SOFTWARE
constexpr std::size_t kDescriptionUnits = 128;

// The kernel graphics interface's records, which mingw-w64's headers lack: declared from
// their documented layouts. A D3DKMT_HANDLE is a 32-bit number.
using KernelHandle = UINT;
struct OpenAdapterFromLuid {
    LUID AdapterLuid;
    KernelHandle hAdapter;
};
struct QueryAdapterInfo {
    KernelHandle hAdapter;
    UINT Type;
    void* pPrivateDriverData;
    UINT PrivateDriverDataSize;
};
struct CloseAdapter {
    KernelHandle hAdapter;
};
struct AdapterPerfData {
    UINT32 PhysicalAdapterIndex;
    ULONGLONG MemoryFrequency;
    ULONGLONG MaxMemoryFrequency;
    ULONGLONG MaxMemoryFrequencyOC;
    ULONGLONG MemoryBandwidth;
    ULONGLONG PCIEBandwidth;
    ULONG FanRPM;
    ULONG Power;
    ULONG Temperature;  // tenths of a degree Celsius
    UCHAR PowerStateOverride;
};
static_assert(sizeof(AdapterPerfData) == 64);
constexpr UINT kQueryAdapterPerfData = 62;  // KMTQAITYPE_ADAPTERPERFDATA

struct KernelGraphics {
    LONG(APIENTRY* open)(OpenAdapterFromLuid*) = nullptr;
    LONG(APIENTRY* query)(const QueryAdapterInfo*) = nullptr;
    LONG(APIENTRY* close)(const CloseAdapter*) = nullptr;

    static const KernelGraphics& system() {
        static const KernelGraphics api = [] {
            KernelGraphics out;
            HMODULE gdi = ::LoadLibraryExW(L"gdi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
            if (!gdi)
                return out;
            auto lookup = [&](const char* name) {
                return reinterpret_cast<void*>(::GetProcAddress(gdi, name));
            };
            out.open = reinterpret_cast<decltype(out.open)>(lookup("D3DKMTOpenAdapterFromLuid"));
            out.query = reinterpret_cast<decltype(out.query)>(lookup("D3DKMTQueryAdapterInfo"));
            out.close = reinterpret_cast<decltype(out.close)>(lookup("D3DKMTCloseAdapter"));
            return out;
        }();
        return api;
    }
    bool complete() const { return open && query && close; }
};

template <class T>
void release(T*& object) {
    if (object)
        object->Release();
    object = nullptr;
}

}  // namespace

std::vector<monitoring::GpuAdapter> hardware_adapters(const std::vector<AdapterDescription>& listed) {
    std::vector<monitoring::GpuAdapter> out;
    std::set<std::string> seen;
    for (const auto& item : listed) {
        if (item.flags & kSoftwareAdapterFlag)
            continue;
        // The same physical adapter can be listed more than once.
        if (!seen.insert(monitoring::luid_text(item.luid_high, item.luid_low)).second)
            continue;
        std::wstring_view units(item.description);
        units = units.substr(0, std::min(units.find(L'\0'), kDescriptionUnits));
        out.push_back({.name = std::string(trim_ascii_space(from_wide(units))),
                       .luid_high = item.luid_high,
                       .luid_low = item.luid_low,
                       .dedicated_video_memory = item.dedicated_video_memory});
    }
    return out;
}

std::vector<AdapterDescription> enumerate_dxgi_adapters() {
    using CreateFactory = HRESULT(WINAPI*)(REFIID, void**);
    static const CreateFactory create = [] {
        HMODULE dxgi = ::LoadLibraryExW(L"dxgi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return dxgi ? reinterpret_cast<CreateFactory>(
                          reinterpret_cast<void*>(::GetProcAddress(dxgi, "CreateDXGIFactory1")))
                    : nullptr;
    }();
    std::vector<AdapterDescription> out;
    IDXGIFactory1* factory = nullptr;
    if (!create || FAILED(create(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory))) || !factory)
        return out;
    for (UINT index = 0;; ++index) {
        IDXGIAdapter1* adapter = nullptr;
        // DXGI_ERROR_NOT_FOUND ends the list; any other failure ends it as well.
        if (FAILED(factory->EnumAdapters1(index, &adapter)) || !adapter)
            break;
        DXGI_ADAPTER_DESC1 desc{};
        if (SUCCEEDED(adapter->GetDesc1(&desc))) {
            out.push_back({.description = std::wstring(desc.Description, kDescriptionUnits),
                           .luid_high = desc.AdapterLuid.HighPart,
                           .luid_low = desc.AdapterLuid.LowPart,
                           .dedicated_video_memory = desc.DedicatedVideoMemory,
                           .flags = desc.Flags});
        }
        release(adapter);
    }
    release(factory);
    return out;
}

bool kernel_graphics_available() {
    return KernelGraphics::system().complete();
}

std::optional<float> kernel_adapter_temperature(const monitoring::GpuAdapter& adapter) {
    const KernelGraphics& api = KernelGraphics::system();
    if (!api.complete())
        return std::nullopt;
    OpenAdapterFromLuid opened{};
    opened.AdapterLuid.HighPart = adapter.luid_high;
    opened.AdapterLuid.LowPart = adapter.luid_low;
    if (api.open(&opened) != 0)
        return std::nullopt;
    AdapterPerfData data{};
    data.PhysicalAdapterIndex = 0;
    QueryAdapterInfo query{.hAdapter = opened.hAdapter,
                           .Type = kQueryAdapterPerfData,
                           .pPrivateDriverData = &data,
                           .PrivateDriverDataSize = sizeof(data)};
    const LONG status = api.query(&query);
    const CloseAdapter close{opened.hAdapter};
    (void)api.close(&close);
    if (status != 0)
        return std::nullopt;
    // The monitor drops implausible readings.
    return static_cast<float>(data.Temperature) / 10.0f;
}

}  // namespace veltra::platform::windows
